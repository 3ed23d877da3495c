// The calls and result numbers the pre-boot volume depends on, on an in-memory volume.

#include <cstring>

#include "image_fixture.h"
#include "platform/fatfs/memory_device.h"

namespace platform::fatfs {
namespace {

using namespace testing;

// A fresh 8 MiB in-memory device is formatted and mounted into fs_ for each test. TearDown first
// checks that the test closed every file and directory it opened, then unmounts. The order
// matters: f_umount answers FR_EXIST while objects are open (see OpenObjectTableAndUnmount), so an
// unclosed object fails both checks.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.assign(8u << 20, 0);
    device_ = std::make_unique<MemoryDevice>(bytes_, 512, 512);
    // FullVolumeGivesShortWriteAndRefusedExtension treats the 4096 here as the cluster size when
    // it multiplies free clusters into bytes, so the two must change together.
    ASSERT_EQ(f_mkfs(device_->table(), FM_FDISK, 4096), FR_OK);
    ASSERT_EQ(f_mount(&fs_, device_->table()), FR_OK);
  }
  void TearDown() override {
    EXPECT_EQ(OpenObjectCount(&fs_), 0u);
    EXPECT_EQ(f_umount(&fs_), FR_OK);
  }
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<MemoryDevice> device_;
  FATFS fs_;
};

// These numbers are pinned because the pre-boot volume depends on result numbers, not only on
// names.
TEST_F(KitTest, ResultNumbersAreFixed) {
  EXPECT_EQ(int(FR_NOT_ENABLED), 12);
  EXPECT_EQ(int(FR_TOO_MANY_OPEN_FILES), 18);
  EXPECT_EQ(int(FR_INVALID_PARAMETER), 19);
  EXPECT_STREQ(ResultName(FR_LOCKED), "FR_LOCKED");
}

TEST_F(KitTest, OpenFlagsAndTheirRefusals) {
  FIL f;
  EXPECT_EQ(f_open(&fs_, &f, "MISSING.TXT", FA_READ), FR_NO_FILE);
  EXPECT_EQ(f_open(&fs_, &f, "NODIR/A.TXT", FA_READ), FR_NO_PATH);
  // The file is created as "new.txt" and then refused as "NEW.TXT", so a lookup ignores case.
  ASSERT_EQ(f_open(&fs_, &f, "new.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_open(&fs_, &f, "NEW.TXT", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
  ASSERT_EQ(WriteWholeFile(&fs_, "NEW.TXT", "abcdef"), FR_OK);
  ASSERT_EQ(f_open(&fs_, &f, "NEW.TXT", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
  EXPECT_EQ(f_size(&f), 6u);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_open(&fs_, &f, "NEW.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  EXPECT_EQ(f_size(&f), 0u);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_mkdir(&fs_, "SUB"), FR_OK);
  EXPECT_EQ(f_open(&fs_, &f, "SUB", FA_READ), FR_NO_FILE);          // a directory
  EXPECT_EQ(f_open(&fs_, &f, "NEW.TXT/X", FA_READ), FR_NO_PATH);    // below a file
  EXPECT_EQ(f_chdir(&fs_, "NEW.TXT"), FR_NO_PATH);
  EXPECT_EQ(f_open(&fs_, &f, "", FA_READ), FR_INVALID_NAME);
  // Each name breaks a short-name rule: two dots, a nine-character base, a four-character
  // extension, a leading dot, a space, or a wildcard.
  for (const char* bad : {"A.B.C", "NINECHARS.TXT", "A.TEXT", ".HIDDEN", "SP ACE", "a*b"}) {
    EXPECT_EQ(f_open(&fs_, &f, bad, FA_WRITE | FA_CREATE_NEW), FR_INVALID_NAME) << bad;
  }
  EXPECT_EQ(f_open(nullptr, &f, "X", FA_READ), FR_NOT_ENABLED);
  std::uint32_t n;
  EXPECT_EQ(f_read(&f, nullptr, 0, &n), FR_INVALID_OBJECT);  // never opened
}

TEST_F(KitTest, ReadWriteSeekTruncateAndCopiedFileObject) {
  FIL f;
  ASSERT_EQ(f_open(&fs_, &f, "DATA.BIN", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::string data = Pattern(10000, 1);
  std::uint32_t n = 0;
  ASSERT_EQ(f_write(&f, data.data(), 10000, &n), FR_OK);
  EXPECT_EQ(n, 10000u);
  // A seek past the end of a writable file extends it.
  ASSERT_EQ(f_lseek(&f, 20000), FR_OK);
  EXPECT_EQ(f_size(&f), 20000u);
  ASSERT_EQ(f_lseek(&f, 19998), FR_OK);
  ASSERT_EQ(f_write(&f, "XY", 2, &n), FR_OK);
  // Truncating at pointer 5000 also drops the "XY" written near 20000, so only the first 5000
  // bytes of data remain.
  ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);
  EXPECT_EQ(f_size(&f), 5000u);
  // The object is a value: a copy carries on, the original is dropped unclosed.
  FIL copy = f;
  f = FIL{};
  ASSERT_EQ(f_lseek(&copy, 0), FR_OK);
  std::string back(6000, '\0');
  // The read asks for 6000 bytes but gets 5000, because the size is now 5000.
  ASSERT_EQ(f_read(&copy, back.data(), 6000, &n), FR_OK);
  EXPECT_EQ(n, 5000u);
  EXPECT_EQ(back.substr(0, 5000), data.substr(0, 5000));
  ASSERT_EQ(f_close(&copy), FR_OK);
  // Once a copy is closed it is no longer a valid object, so a second close is refused.
  EXPECT_EQ(f_close(&copy), FR_INVALID_OBJECT);

  // A read-only file: writes refused, the pointer stops at the end.
  ASSERT_EQ(f_open(&fs_, &f, "DATA.BIN", FA_READ), FR_OK);
  EXPECT_EQ(f_write(&f, "z", 1, &n), FR_DENIED);
  // On a file opened only for reading, a seek past the end stops at the size (5000) instead of
  // extending the file.
  ASSERT_EQ(f_lseek(&f, 9999), FR_OK);
  EXPECT_EQ(f_tell(&f), 5000u);
  EXPECT_EQ(f_truncate(&f), FR_DENIED);
  ASSERT_EQ(f_close(&f), FR_OK);
}

TEST_F(KitTest, FullVolumeGivesShortWriteAndRefusedExtension) {
  std::uint32_t freeClusters = 0;
  ASSERT_EQ(f_getfree(&fs_, &freeClusters), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&fs_, &f, "FILL.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::uint32_t capacity = freeClusters * 4096;
  // With N free clusters, capacity is N*4096 bytes, so capacity+1 needs N+1 clusters. The
  // extension is refused and the size stays 0.
  EXPECT_EQ(f_lseek(&f, capacity + 1), FR_DENIED);
  EXPECT_EQ(f_size(&f), 0u);
  std::uint32_t after = 0;
  ASSERT_EQ(f_getfree(&fs_, &after), FR_OK);
  EXPECT_EQ(after, freeClusters);  // the failed extension gave its clusters back
  const std::string block = Pattern(capacity + 5000, 4);
  std::uint32_t n = 0;
  // Running out of room mid-write is not an error: the call answers FR_OK, and n shows that only
  // capacity bytes (all N clusters) were written.
  ASSERT_EQ(f_write(&f, block.data(), std::uint32_t(block.size()), &n), FR_OK);
  EXPECT_EQ(n, capacity);
  ASSERT_EQ(f_close(&f), FR_OK);
  // A new directory needs a cluster of its own, and none is left.
  EXPECT_EQ(f_mkdir(&fs_, "NOROOM"), FR_DENIED);
  EXPECT_EQ(f_unlink(&fs_, "FILL.BIN"), FR_OK);
  ASSERT_EQ(f_getfree(&fs_, &after), FR_OK);
  EXPECT_EQ(after, freeClusters);
}

// The default table holds eight objects. Files and directories share it, so the ninth open of
// either kind is refused before anything reaches the disk.
TEST_F(KitTest, OpenObjectTableAndUnmount) {
  FIL files[8];
  for (int i = 0; i < 8; ++i) {
    const std::string name = "F" + std::to_string(i);
    ASSERT_EQ(f_open(&fs_, &files[i], name.c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
  }
  FIL ninth;
  EXPECT_EQ(f_open(&fs_, &ninth, "F8", FA_WRITE | FA_CREATE_NEW), FR_TOO_MANY_OPEN_FILES);
  FILINFO fi;
  EXPECT_EQ(f_stat(&fs_, "F8", &fi), FR_NO_FILE);  // refused before anything was created
  DIR d;
  EXPECT_EQ(f_opendir(&fs_, &d, "/"), FR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(OpenObjectCount(&fs_), 8u);
  EXPECT_EQ(f_umount(&fs_), FR_EXIST);
  EXPECT_TRUE(IsMounted(&fs_));
  // Conflicts: a second writer, a reader of a file being written, deleting an open file.
  ASSERT_EQ(f_close(&files[7]), FR_OK);
  FIL other;
  EXPECT_EQ(f_open(&fs_, &other, "F0", FA_READ), FR_LOCKED);
  EXPECT_EQ(f_unlink(&fs_, "F0"), FR_LOCKED);
  EXPECT_EQ(f_rename(&fs_, "F0", "G0"), FR_LOCKED);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(f_close(&files[i]), FR_OK);

  ASSERT_EQ(f_opendir(&fs_, &d, "/"), FR_OK);
  EXPECT_EQ(f_umount(&fs_), FR_EXIST);
  ASSERT_EQ(f_closedir(&d), FR_OK);

  // A kit instance of its own carries a different limit.
  Kit big(20);
  FATFS second;
  ASSERT_EQ(f_mount(&second, device_->table(), MountOptions{false, &big}), FR_OK);
  FIL many[12];
  for (int i = 0; i < 12; ++i) {
    const std::string name = "M" + std::to_string(i);
    ASSERT_EQ(f_open(&second, &many[i], name.c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
  }
  for (auto& f : many) ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_umount(&second), FR_OK);
  // fs_ stays mounted after this refusal, and TearDown still needs to unmount it.
  EXPECT_EQ(f_mount(&fs_, device_->table()), FR_INVALID_PARAMETER);  // already mounted
}

TEST_F(KitTest, DirectoriesDotsChdirUnlinkRenameAttributes) {
  ASSERT_EQ(f_mkdir(&fs_, "a"), FR_OK);
  ASSERT_EQ(f_mkdir(&fs_, "A/B"), FR_OK);
  EXPECT_EQ(f_mkdir(&fs_, "A"), FR_EXIST);
  ASSERT_EQ(WriteWholeFile(&fs_, "A/B/FILE.TXT", "x"), FR_OK);

  DIR d;
  FILINFO fi;
  // A directory of many clusters reads to its end, entry by entry.
  ASSERT_EQ(f_mkdir(&fs_, "MANY"), FR_OK);
  // 300 files plus "." and ".." make 302 entries. At 32 bytes per entry and 4096-byte clusters
  // (128 entries each), they span three clusters.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(WriteWholeFile(&fs_, ("MANY/F" + std::to_string(i)).c_str(), ""), FR_OK);
  }
  ASSERT_EQ(f_opendir(&fs_, &d, "MANY"), FR_OK);
  int count = 0;
  while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) ++count;
  EXPECT_EQ(count, 302);
  // A null FILINFO rewinds the directory, so the next read returns "." again.
  ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, ".");
  ASSERT_EQ(f_closedir(&d), FR_OK);

  ASSERT_EQ(f_opendir(&fs_, &d, "A/B"), FR_OK);
  std::vector<std::string> names;
  while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
  ASSERT_EQ(f_closedir(&d), FR_OK);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "FILE.TXT"}));
  EXPECT_EQ(f_opendir(&fs_, &d, "A/B/FILE.TXT"), FR_NO_PATH);

  // A current directory per volume; relative paths and ".." start there.
  ASSERT_EQ(f_chdir(&fs_, "A/B"), FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs_, "FILE.TXT"), "x");
  ASSERT_EQ(f_chdir(&fs_, ".."), FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs_, "B/../B/./FILE.TXT"), "x");
  // B still holds FILE.TXT here; it only moves out at the rename below.
  EXPECT_EQ(f_unlink(&fs_, "B"), FR_DENIED);  // not empty
  // A backslash names the root just as "/" does.
  ASSERT_EQ(f_chdir(&fs_, "\\"), FR_OK);

  ASSERT_EQ(f_rename(&fs_, "A/B/FILE.TXT", "MOVED.TXT"), FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs_, "MOVED.TXT"), "x");
  ASSERT_EQ(WriteWholeFile(&fs_, "OTHER.TXT", "o"), FR_OK);
  EXPECT_EQ(f_rename(&fs_, "OTHER.TXT", "MOVED.TXT"), FR_EXIST);
  // A directory cannot be moved inside its own subtree.
  EXPECT_EQ(f_rename(&fs_, "A", "A/B/INSIDE"), FR_INVALID_NAME);
  // A directory moved elsewhere keeps a right "..".
  ASSERT_EQ(f_mkdir(&fs_, "C"), FR_OK);
  // The chdir to C/B2 and then ".." must land in C for "B2" to resolve. The unlink then succeeds
  // because FILE.TXT left B earlier, so B2 is empty.
  ASSERT_EQ(f_rename(&fs_, "A/B", "C/B2"), FR_OK);
  ASSERT_EQ(f_chdir(&fs_, "C/B2"), FR_OK);
  ASSERT_EQ(f_chdir(&fs_, ".."), FR_OK);
  EXPECT_EQ(f_stat(&fs_, "B2", &fi), FR_OK);
  EXPECT_EQ(f_unlink(&fs_, "B2"), FR_OK);
  ASSERT_EQ(f_chdir(&fs_, "/"), FR_OK);

  // Attributes.
  ASSERT_EQ(f_chmod(&fs_, "MOVED.TXT", AM_RDO | AM_HID | AM_SYS, AM_RDO | AM_HID | AM_SYS | AM_DIR), FR_OK);
  ASSERT_EQ(f_stat(&fs_, "MOVED.TXT", &fi), FR_OK);
  EXPECT_EQ(fi.fattrib, AM_RDO | AM_HID | AM_SYS | AM_ARC);
  FIL f;
  EXPECT_EQ(f_open(&fs_, &f, "MOVED.TXT", FA_WRITE), FR_DENIED);
  EXPECT_EQ(f_unlink(&fs_, "MOVED.TXT"), FR_DENIED);
  // Clearing only AM_RDO is enough to allow the delete; hidden and system stay set.
  ASSERT_EQ(f_chmod(&fs_, "MOVED.TXT", 0, AM_RDO), FR_OK);
  EXPECT_EQ(f_unlink(&fs_, "MOVED.TXT"), FR_OK);
  ASSERT_EQ(f_stat(&fs_, "C", &fi), FR_OK);
  EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
  EXPECT_EQ(fi.fdate, 0x0021);  // 1980-01-01
  EXPECT_EQ(fi.ftime, 0);
  // The root itself has no entry to report, so stat of "/" is refused.
  EXPECT_EQ(f_stat(&fs_, "/", &fi), FR_INVALID_NAME);
}

// A kit with a limit of two objects shows that destroying a mounted FATFS gives its open files'
// table entries back to the kit.
TEST(MountRules, DestroyedVolumeGivesBackItsTableEntries) {
  std::vector<std::uint8_t> bytes(4u << 20);
  MemoryDevice dev(bytes, 512);
  ASSERT_EQ(FormatVolume(dev.table(), FormatOptions{}), FR_OK);
  Kit kit(2);
  {
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, dev.table(), MountOptions{false, &kit}), FR_OK);
    FIL a, b;
    ASSERT_EQ(f_open(&fs, &a, "A", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_open(&fs, &b, "B", FA_WRITE | FA_CREATE_NEW), FR_OK);
    EXPECT_EQ(kit.OpenObjects(), 2u);
  }  // destroyed with both files open
  EXPECT_EQ(kit.OpenObjects(), 0u);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, dev.table(), MountOptions{false, &kit}), FR_OK);
  FIL a;
  // Reopening A for writing succeeds, so no lock outlived the destroyed mount.
  EXPECT_EQ(f_open(&fs, &a, "A", FA_WRITE), FR_OK);
  EXPECT_EQ(f_close(&a), FR_OK);
}

TEST(MountRules, FindsVolumeInAnyPartitionAndAtAByteOffset) {
  // A disk image: two partitions, the FAT volume in the second one, 1 MiB in.
  std::vector<std::uint8_t> disk(6u << 20, 0);
  std::vector<std::uint8_t> part(4u << 20, 0);
  {
    MemoryDevice dev(part, 512);
    ASSERT_EQ(FormatVolume(dev.table(), FormatOptions{false, 4096, 2048}), FR_OK);
  }
  // 2 MiB at 512-byte sectors is sector 4096, the start given in the second entry. Its count of
  // 8192 sectors is the 4 MiB partition.
  std::memcpy(disk.data() + (2u << 20), part.data(), part.size());
  // This writes one MBR partition entry: the table starts at byte 446 with 16 bytes per entry, the
  // type at offset 4, and the start sector and sector count little-endian at offsets 8 and 12.
  auto entry = [&](int i, std::uint32_t start, std::uint32_t count, std::uint8_t type) {
    std::uint8_t* e = disk.data() + 446 + 16 * i;
    e[4] = type;
    for (int k = 0; k < 4; ++k) {
      e[8 + k] = std::uint8_t(start >> (8 * k));
      e[12 + k] = std::uint8_t(count >> (8 * k));
    }
  };
  // The first partition is skipped for its type, so mounting must go on to the second one.
  entry(0, 2048, 2048, 0x83);  // not FAT
  entry(1, 4096, 8192, 0x0C);
  // This is the MBR signature; without it the partition table would not be read.
  disk[510] = 0x55;
  disk[511] = 0xAA;
  MemoryDevice whole(disk, 512);
  FATFS fs;
  ASSERT_EQ(f_mount(&fs, whole.table()), FR_OK);
  VolumeInfo info;
  ASSERT_EQ(GetVolumeInfo(&fs, &info), FR_OK);
  EXPECT_EQ(info.volumeStartSector, 4096u);
  ASSERT_EQ(WriteWholeFile(&fs, "IN.TXT", "inside"), FR_OK);
  ASSERT_EQ(f_umount(&fs), FR_OK);

  // The same partition through a host image at a byte offset.
  ScopedTempDir dir;
  const std::string image = dir.File("disk.img");
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
  HostImageDevice::Options o;
  // The offset points straight at the partition's bytes, so the volume is found without reading
  // the partition table.
  o.byteOffset = 2u << 20;
  o.byteLength = 4u << 20;
  auto dev = HostImageDevice::Open(image, o);
  ASSERT_TRUE(dev);
  ASSERT_EQ(f_mount(&fs, dev->table()), FR_OK);
  EXPECT_EQ(ReadWholeFile(&fs, "IN.TXT"), "inside");
  ASSERT_EQ(f_umount(&fs), FR_OK);
  // The offset and length together reach 7 MiB, past the 6 MiB file, so Open refuses the range.
  o.byteLength = 5u << 20;  // beyond the file
  EXPECT_FALSE(HostImageDevice::Open(image, o));
}

}  // namespace
}  // namespace platform::fatfs
