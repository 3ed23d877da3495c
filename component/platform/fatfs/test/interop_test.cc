// Volumes made by mkfs.fat and filled by mcopy, read by the kit (8.3 and long names),
// and long names written by the kit, read by mtools.

#include <set>

#include "image_fixture.h"

namespace platform::fatfs {
namespace {

using namespace testing;

// mkfsArgs go to mkfs.fat before the image path; sectorSize must match any -S given there, since
// the kit opens the image with that sector size.
struct ToolCase {
  const char* name;
  const char* mkfsArgs;
  std::uint64_t imageBytes;
  std::uint32_t sectorSize;
  FatType expected;
};

class ToolImageTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolImageTest, ReadsWhatMcopyWrote) {
  const ToolCase& c = GetParam();
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy") || !HaveTool("mmd")) GTEST_SKIP() << "tools missing";
  ScopedTempDir dir;
  const std::string image = dir.File("disk.img");
  MakeSparseImage(image, c.imageBytes);
  // mkfs.fat formats the whole image without a partition table, so the kit later mounts at offset
  // 0.
  ASSERT_EQ(RunCommand(Tool("mkfs.fat") + " " + c.mkfsArgs + " " + image).exitCode, 0);
  const std::string big = Pattern(200000, 3);
  {
    // The block closes the streams, so their contents reach the host files before mcopy reads
    // them.
    std::ofstream(dir.File("big.bin"), std::ios::binary) << big;
    std::ofstream(dir.File("Readme Long Name.txt"), std::ios::binary) << "long name content";
    std::ofstream(dir.File("SHORT.TXT"), std::ios::binary) << "short";
  }
  const std::string i = " -i " + image + " ";
  ASSERT_EQ(RunCommand("mmd" + i + "::/EFI").exitCode, 0);
  ASSERT_EQ(RunCommand("mmd" + i + "::/EFI/Quintavel").exitCode, 0);
  ASSERT_EQ(RunCommand("mcopy" + i + dir.File("big.bin") + " ::/EFI/Quintavel/BIG.BIN").exitCode, 0);
  // The host file name contains spaces, so it is single-quoted on the command line.
  ASSERT_EQ(RunCommand("mcopy" + i + "'" + dir.File("Readme Long Name.txt") + "' ::/").exitCode, 0);
  ASSERT_EQ(RunCommand("mcopy" + i + dir.File("SHORT.TXT") + " ::/").exitCode, 0);

  auto dev = OpenImage(image, c.sectorSize);
  ASSERT_TRUE(dev);
  {
    FATFS fs;
    // The first field of MountOptions is set here and left out at the later mount, where long
    // names no longer resolve.
    ASSERT_EQ(f_mount(&fs, dev->table(), MountOptions{true, nullptr}), FR_OK);
    VolumeInfo info;
    ASSERT_EQ(GetVolumeInfo(&fs, &info), FR_OK);
    EXPECT_EQ(info.type, c.expected);
    // mtools stored these names in upper case under forward slashes, so this lookup shows that
    // backslashes and lower case are both accepted.
    EXPECT_EQ(ReadWholeFile(&fs, "efi\\quintavel\\big.bin"), big);
    EXPECT_EQ(ReadWholeFile(&fs, "/readme long name.TXT"), "long name content");
    DIR d;
    ASSERT_EQ(f_opendir(&fs, &d, "/EFI/Quintavel"), FR_OK);
    std::set<std::string> names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.insert(fi.fname);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    // The expected set shows that reading a subdirectory also returns its dot entries.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "BIG.BIN"}));
    ASSERT_EQ(f_stat(&fs, "Readme Long Name.txt", &fi), FR_OK);
    // The returned name keeps the case stored in the long-name entries.
    EXPECT_STREQ(fi.fname, "Readme Long Name.txt");
    // Changes to a volume with two FATs keep both copies and the tools happy.
    ASSERT_EQ(WriteWholeFile(&fs, "EFI/Quintavel/Written By Kit.bin", Pattern(50000, 5)), FR_OK);
    ASSERT_EQ(f_unlink(&fs, "SHORT.TXT"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "New Folder"), FR_OK);
    EXPECT_EQ(f_umount(&fs), FR_OK);
  }
  if (HaveTool("fsck.fat")) {
    CommandResult fsck = CheckVolume(dir, image, 0);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  }
  const std::string copied = dir.File("copied.bin");
  // mtools reads back the long name and the chain the kit wrote on a two-FAT volume.
  ASSERT_EQ(RunCommand("mcopy" + i + "'::/EFI/Quintavel/Written By Kit.bin' " + copied).exitCode, 0);
  const auto back = ReadFileBytes(copied);
  EXPECT_EQ(std::string(back.begin(), back.end()), Pattern(50000, 5));
  // SHORT.TXT is put back with mcopy after the kit deleted it, so the strict mount below finds it
  // by its 8.3 name.
  ASSERT_EQ(RunCommand("mcopy" + i + dir.File("SHORT.TXT") + " ::/").exitCode, 0);
  {
    // The same volume under strict 8.3 names sees the aliases only.
    FATFS fs;
    // The same device is mounted again, this time without the long-name option.
    ASSERT_EQ(f_mount(&fs, dev->table()), FR_OK);
    EXPECT_EQ(ReadWholeFile(&fs, "short.txt"), "short");
    FRESULT r;
    ReadWholeFile(&fs, "Readme Long Name.txt", &r);
    // A name that is not valid 8.3 is refused as FR_INVALID_NAME rather than looked up and not
    // found.
    EXPECT_EQ(r, FR_INVALID_NAME);
    // QUINTA~1 is the alias that mtools gave to the mixed-case directory; the file is checked by
    // size through it.
    EXPECT_EQ(ReadWholeFile(&fs, "EFI/QUINTA~1/BIG.BIN").size(), big.size());
  }
}

// With -s 1 each cluster is one sector: 36 MiB of 512-byte sectors gives about 73000 clusters,
// enough for FAT32's minimum of 65525. Likewise, 300 MiB of 4096-byte sectors gives about 76800.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolImageTest,
    ::testing::Values(ToolCase{"Fat12", "-F 12", 4ull << 20, 512, FatType::kFat12},
                      ToolCase{"Fat16", "-F 16", 20ull << 20, 512, FatType::kFat16},
                      ToolCase{"Fat32", "-F 32 -s 1", 36ull << 20, 512, FatType::kFat32},
                      ToolCase{"Fat16_4K", "-F 16 -S 4096", 64ull << 20, 4096, FatType::kFat16},
                      ToolCase{"Fat32_4K", "-F 32 -S 4096 -s 1", 300ull << 20, 4096, FatType::kFat32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LongNames, WrittenNamesReadBackByMtoolsAndFsckClean) {
  if (!HaveTool("fsck.fat") || !HaveTool("mdir")) GTEST_SKIP() << "tools missing";
  ScopedTempDir dir;
  const std::string image = dir.File("esp.img");
  MakeSparseImage(image, 40ull << 20);
  auto dev = OpenImage(image, 512);
  FormatOptions options;
  // 512-byte clusters on 40 MiB come to about 81920 clusters, so FormatVolume produces FAT32, as
  // the format test expects for this layout.
  options.clusterBytes = 512;
  ASSERT_EQ(FormatVolume(dev->table(), options), FR_OK);
  {
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev->table(), MountOptions{true, nullptr}), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "EFI"), FR_OK);
    ASSERT_EQ(f_mkdir(&fs, "EFI\\Quintavel"), FR_OK);
    // The lower-case path reaches the directories created above under other spellings.
    ASSERT_EQ(f_mkdir(&fs, "efi\\quintavel\\FDE"), FR_OK);
    EXPECT_EQ(f_mkdir(&fs, "EFI\\QUINTAVEL"), FR_EXIST);  // case-insensitive
    ASSERT_EQ(WriteWholeFile(&fs, "EFI/Quintavel/FDE/Boot Loader Settings.json", "{}"), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "EFI/Quintavel/FDE/Boot Loader Settings.bak", "{1}"), FR_OK);
    ASSERT_EQ(WriteWholeFile(&fs, "EFI/Quintavel/FDE/a-very-long-file-name-that-needs-three-entries.efi", "x"), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat(&fs, "EFI/Quintavel/FDE/Boot Loader Settings.bak", &fi), FR_OK);
    EXPECT_STREQ(fi.altname, "BOOTLO~1.BAK");  // the extension already tells it apart
    ASSERT_EQ(f_rename(&fs, "EFI/Quintavel/FDE/Boot Loader Settings.bak", "EFI/Quintavel/Old.bak"), FR_OK);
    // A rename that changes only case must succeed rather than report the target as existing.
    ASSERT_EQ(f_rename(&fs, "EFI/Quintavel/Old.bak", "EFI/Quintavel/OLD.bak"), FR_OK);  // case only
    ASSERT_EQ(f_stat(&fs, "EFI/Quintavel/old.BAK", &fi), FR_OK);
    // The lookup in yet another case finds the entry, and fname shows the case given at the last
    // rename.
    EXPECT_STREQ(fi.fname, "OLD.bak");
    ASSERT_EQ(f_umount(&fs), FR_OK);
  }
  // The volume starts at offset 0, so fsck.fat checks the image itself, without extracting
  // anything.
  CommandResult fsck = CheckVolume(dir, image, 0);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  CommandResult ls = RunCommand("mdir -i " + image + " ::/EFI/Quintavel/FDE");
  EXPECT_NE(ls.output.find("Boot Loader Settings.json"), std::string::npos) << ls.output;
  EXPECT_NE(ls.output.find("a-very-long-file-name-that-needs-three-entries.efi"), std::string::npos) << ls.output;
  // mtools finds the renamed file by its long name and reads the content written under the old
  // name.
  EXPECT_EQ(RunCommand("mtype -i " + image + " ::/EFI/Quintavel/OLD.bak").output, "{1}");
}

}  // namespace
}  // namespace platform::fatfs
