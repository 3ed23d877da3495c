// Machines made by the maker: their tables and volumes pass the Debian tools before and
// after files are created, filled, fragmented, moved and deleted through the seam.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/disk.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_placement.h"
#include "platform/machine.h"
#include "platform/volume.h"
#include "tools/machine_maker/maker.h"
#include "tools/machine_maker/run_tool.h"

namespace tools::machine_maker {
namespace {

using namespace platform;

// Gives each test a folder of its own under the temp directory. The destructor also runs after a
// failed ASSERT, so the machine is unloaded and the folder removed on every exit path.
class TempFolder {
 public:
  TempFolder() {
    // The counter is shared by every TempFolder in the process, and the pid is added to it. This
    // keeps names apart within one process and between processes running at the same time.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("machine_maker_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  }
  ~TempFolder() {
    // Called unconditionally, also when the test never loaded a machine, and before remove_all so
    // the folder is deleted only after the simulated machine is let go.
    platform::sim::UnloadMachine();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// fsck.fat -n over a copy of the partition's bytes (fsck.fat takes no offset).
ToolResult CheckFat(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t length) {
  // The copy sits beside the image under a fixed name and is truncated on each call, then removed.
  // Two checks must not run at once on the same folder.
  const auto copy = image.parent_path() / "check.img";
  {
    std::ifstream in(image, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> chunk(1 << 20);
    // Copies length bytes in chunks of 1 MiB; 100 MiB takes 100 passes. If the image ends early,
    // gcount writes fewer bytes, but left still falls by n, so the loop ends anyway.
    for (std::uint64_t left = length; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
      in.read(chunk.data(), n);
      out.write(chunk.data(), in.gcount());
      left -= static_cast<std::uint64_t>(n);
    }
  }
  ToolResult result = RunTool({"fsck.fat", "-n", copy.string()});
  std::filesystem::remove(copy);
  return result;
}

struct Extent {
  std::uint64_t offset, length;
};

// On GPT, sgdisk -v must exit 0 and report no problems. Both layouts must dump through sfdisk, and
// each listed extent must pass fsck.fat. EXPECT rather than ASSERT lets every check report.
void ExpectToolsAgree(const std::filesystem::path& image, bool gpt, const std::vector<Extent>& volumes) {
  if (gpt) {
    ToolResult verify = RunTool({"sgdisk", "-v", image.string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
  }
  ToolResult dump = RunTool({"sfdisk", "--dump", image.string()});
  EXPECT_EQ(dump.exit_code, 0) << dump.output;
  for (const Extent& volume : volumes) {
    ToolResult check = CheckFat(image, volume.offset, volume.length);
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }
}

HANDLE Open(const char16_t* path, std::uint32_t disposition) {
  // Opens read/write with no sharing, so a second open of the same file fails until this handle
  // closes.
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
}

// Creates, fills, fragments, moves and deletes files on C: through the seam.
void ExerciseSystemVolume() {
  // Creates or truncates the file and sets its end at size bytes. The handle stays open, with its
  // pointer left at size.
  auto sized = [](const char16_t* path, std::int64_t size) {
    HANDLE file = Open(path, CREATE_ALWAYS);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    return file;
  };
  ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData\\Probe", nullptr));
  // a, b and c are 16 sectors of 512 bytes each, allocated one after another.
  HANDLE a = sized(u"C:\\ProgramData\\Probe\\a.bin", 16 * 512);
  HANDLE b = sized(u"C:\\ProgramData\\Probe\\b.bin", 16 * 512);
  HANDLE c = sized(u"C:\\ProgramData\\Probe\\c.bin", 16 * 512);
  // b is closed before its delete because it was opened with no sharing. Deleting it leaves a
  // 16-sector hole between a and c that d, at 40 sectors, cannot fill alone.
  CloseHandle(b);
  ASSERT_TRUE(DeleteFileW(u"C:\\ProgramData\\Probe\\b.bin"));
  HANDLE d = sized(u"C:\\ProgramData\\Probe\\d.bin", 40 * 512);
  std::vector<std::uint8_t> data(40 * 512, 0x5A);
  std::uint32_t done = 0;
  // The pointer goes back to 0 because sized left it at the file's end.
  ASSERT_TRUE(SetFilePointerEx(d, 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(d, data.data(), static_cast<std::uint32_t>(data.size()), &done, nullptr));

  // The file took the hole first: it has more than one run.
  std::uint8_t in[8] = {}, out[32] = {};
  std::uint32_t returned = 0;
  // in is eight zero bytes: a starting VCN of 0. The 32-byte output holds the header and exactly
  // one extent, so ERROR_MORE_DATA means the file has at least two.
  EXPECT_FALSE(DeviceIoControl(d, FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 32, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);

  // Move it whole into the first free run that holds it.
  HANDLE volume = CreateFileW(u"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> bitmap(1 << 20);
  // Asks for the bitmap from LCN 0. The answer's bytes 8 to 15 hold the bitmap size in clusters,
  // and its bits start at byte 16, one per cluster, with set bits in use.
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_VOLUME_BITMAP, in, 8, bitmap.data(),
                              static_cast<std::uint32_t>(bitmap.size()), &returned, nullptr));
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bitmap[8 + i];
  std::uint64_t target = 0, run = 0;
  // A used cluster resets run to 0, and target always marks where the current free run began. If
  // LCN 99 is used and 100 to 139 are free, the loop stops at 139 with run 40 and target 139 + 1 -
  // 40 = 100.
  for (std::uint64_t lcn = 0; lcn < bits && run < 40; ++lcn) {
    run = ((bitmap[16 + lcn / 8] >> (lcn % 8)) & 1) ? 0 : run + 1;
    target = lcn + 1 - run;
  }
  // Fails when the bitmap ends before 40 free clusters in a row are found.
  ASSERT_EQ(run, 40u);
  // The bytes are laid out as MOVE_FILE_DATA for a 64-bit handle. Bytes 0 to 7 hold the file
  // handle, 8 to 15 the starting VCN (left 0), 16 to 23 the target LCN and 24 onward the cluster
  // count.
  std::uint8_t move[32] = {};
  const auto handle_value = reinterpret_cast<std::uintptr_t>(d);
  for (int i = 0; i < 8; ++i) move[i] = static_cast<std::uint8_t>(std::uint64_t(handle_value) >> (8 * i));
  for (int i = 0; i < 8; ++i) move[16 + i] = static_cast<std::uint8_t>(target >> (8 * i));
  move[24] = 40;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_MOVE_FILE, move, 32, nullptr, 0, &returned, nullptr));
  // After the move, a single extent fits the 32-byte output, so the call now succeeds.
  EXPECT_TRUE(DeviceIoControl(d, FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 32, &returned, nullptr));
  std::vector<std::uint8_t> back(data.size());
  ASSERT_TRUE(SetFilePointerEx(d, 0, nullptr, FILE_BEGIN));
  // Reading the data back shows the move kept the file's contents.
  ASSERT_TRUE(ReadFile(d, back.data(), static_cast<std::uint32_t>(back.size()), &done, nullptr));
  EXPECT_EQ(back, data);
  // Handles are closed before the deletes below, as none were opened for sharing.
  for (HANDLE h : {a, c, d, volume}) CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(u"C:\\ProgramData\\Probe\\a.bin"));
  EXPECT_TRUE(DeleteFileW(u"C:\\ProgramData\\Probe\\c.bin"));
  // kept.txt stays on the volume so the tools run after unload see a live file. CREATE_NEW fails
  // if it already exists.
  HANDLE kept = Open(u"C:\\ProgramData\\Probe\\kept.txt", CREATE_NEW);
  EXPECT_TRUE(WriteFile(kept, "kept", 4, &done, nullptr));
  CloseHandle(kept);
}

TEST(MachineMakerTest, UefiGptMachine) {
  TempFolder folder;
  ASSERT_EQ(MakeMachine({Profile::kUefiGpt, folder.path(), 256ull << 20}), "");
  const auto image = folder.path() / "disks" / "disk0.img";
  // C: starts after a 1 MiB gap, a 100 MiB EFI system partition and 16 MiB reserved, at 117 MiB.
  const std::uint64_t c_offset = (1 + 100 + 16) << 20;
  // The EFI volume runs from 1 MiB for 100 MiB. C: runs from 117 MiB to 1 MiB before the end,
  // leaving room for the backup table: 256 - 117 - 1 = 138 MiB. The reserved partition is not
  // FAT-checked.
  const std::vector<Extent> volumes = {{1 << 20, 100 << 20}, {c_offset, (256ull << 20) - c_offset - (1 << 20)}};
  // The tools check the image before it is loaded and again after unloading at the end. This shows
  // the seam's changes keep tables and volumes valid.
  ExpectToolsAgree(image, true, volumes);

  ASSERT_EQ(platform::sim::LoadMachine(folder.path()), "");
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\Boot\\EFI\\bootmgfw.efi"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"C:\\System Volume Information"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // The first partition's files are reached by its device path because the EFI partition has no
  // drive letter here.
  EXPECT_EQ(GetFileAttributesW(u"\\\\.\\Harddisk0Partition1\\EFI\\Microsoft\\Boot\\bootmgfw.efi"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"\\\\.\\Harddisk0Partition1\\EFI\\Boot\\bootx64.efi"), FILE_ATTRIBUTE_ARCHIVE);
  // 50 units hold the expected name exactly: 49 characters plus the NUL.
  char16_t name[50];
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", name, 50));
  EXPECT_EQ(std::u16string(name), u"\\\\?\\Volume{3f1a9c52-0000-0000-0000-100000000000}\\");
  ExerciseSystemVolume();
  platform::sim::UnloadMachine();
  ExpectToolsAgree(image, true, volumes);
}

TEST(MachineMakerTest, BiosMbrMachine) {
  TempFolder folder;
  ASSERT_EQ(MakeMachine({Profile::kBiosMbr, folder.path(), 256ull << 20}), "");
  const auto image = folder.path() / "disks" / "disk0.img";
  // One volume, from 1 MiB to the end of the disk: 255 MiB.
  const std::vector<Extent> volumes = {{1 << 20, (256ull << 20) - (1 << 20)}};
  ExpectToolsAgree(image, false, volumes);
  ToolResult dump = RunTool({"sfdisk", "--dump", image.string()});
  // The dump must show the single partition as type c with the bootable flag.
  EXPECT_NE(dump.output.find("type=c, bootable"), std::string::npos) << dump.output;

  ASSERT_EQ(platform::sim::LoadMachine(folder.path()), "");
  EXPECT_EQ(GetFileAttributesW(u"C:\\bootmgr"), FILE_ATTRIBUTE_ARCHIVE);
  {
    // The boot device the description names is the system volume of disk 0.
    const auto tree = platform::sim::AcquireMachine()->Tree();
    std::string boot_device;
    for (const auto& [k, space] : tree.get_child("wmi.namespaces"))
      for (const auto& [k2, cls] : space.get_child("classes"))
        if (cls.get<std::string>("name") == "Win32_OperatingSystem")
          for (const auto& [k3, property] : cls.get_child("instances").front().second.get_child("properties"))
            if (property.get<std::string>("name") == "BootDevice") boot_device = property.get<std::string>("value");
    ASSERT_EQ(boot_device.rfind("\\Device\\", 0), 0u);
    // Drops the 8-character "\Device\" prefix and adds "\\.\", so "\Device\X" becomes "\\.\X".
    const std::string device = "\\\\.\\" + boot_device.substr(8);
    // Widens char by char, which is only right for ASCII device names.
    HANDLE volume = CreateFileW(std::u16string(device.begin(), device.end()).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    std::uint8_t extents[32];
    std::uint32_t returned = 0;
    // The 32-byte buffer holds the extent count, padding and one DISK_EXTENT: disk number at 8,
    // start offset at 16, length at 24.
    EXPECT_TRUE(DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents, 32, &returned, nullptr));
    // Byte 8 is the low byte of the disk number. Byte 18 is the third byte of the start offset, so
    // 0x10 there with zeros around it gives 0x100000.
    EXPECT_EQ(extents[8], 0);
    EXPECT_EQ(extents[18], 0x10);  // 1 MiB: the C: partition
    CloseHandle(volume);
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  ExerciseSystemVolume();
  platform::sim::UnloadMachine();
  ExpectToolsAgree(image, false, volumes);
}

TEST(MachineMakerTest, RefusesBadRequests) {
  TempFolder folder;
  // 64 MiB cannot hold GPT's fixed 117 MiB of gap and partitions, plus 1 MiB for the backup table.
  EXPECT_NE(MakeMachine({Profile::kUefiGpt, folder.path(), 64ull << 20}), "");
  std::filesystem::create_directories(folder.path());
  // A file makes the folder non-empty, and MakeMachine must refuse it. Only a non-empty error text
  // is checked, not its wording.
  std::ofstream(folder.path() / "occupied") << "x";
  EXPECT_NE(MakeMachine({Profile::kBiosMbr, folder.path(), 256ull << 20}), "");
}

// The system volume's clusters grow with it as a formatter's table has them, up to the
// largest disk each profile's FAT32 volume allows: on 2 TiB, 4 KiB clusters would be more
// than FAT32 can count. A disk beyond that is refused before anything is made.
TEST(MachineMakerTest, ClusterSizeGrowsWithTheVolume) {
  struct Case {
    Profile profile;
    std::uint64_t size;
    std::uint32_t sectors_per_cluster;
  };
  // 2 TiB is 2^32 sectors of 512 bytes. Taking away the 117 MiB offset and the 1 MiB backup leaves
  // C: at 2 TiB - 1 MiB, which is 2^32 - 2048 sectors.
  constexpr std::uint64_t kGpt2TiBLimit = (2ull << 40) + (117ull << 20);  // the volume at 2^32 - 2048 sectors
  const Case cases[] = {
      {Profile::kBiosMbr, 8ull << 30, 8},  // the default size keeps its 4 KiB clusters
      {Profile::kUefiGpt, 12ull << 30, 16},
      {Profile::kBiosMbr, 24ull << 30, 32},
      {Profile::kUefiGpt, kGpt2TiBLimit, 64},
      {Profile::kBiosMbr, 2ull << 40, 64},  // the largest MBR partition
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size >> 20) + " MiB");
    const bool gpt = c.profile == Profile::kUefiGpt;
    TempFolder folder;
    // The MBR case of 2 TiB gives C: 2 TiB - 1 MiB, which is also 2^32 - 2048 sectors and fits
    // MBR's 32-bit sector count.
    ASSERT_EQ(MakeMachine({c.profile, folder.path(), c.size}), "");
    const auto image = folder.path() / "disks" / "disk0.img";
    if (gpt) {
      ToolResult verify = RunTool({"sgdisk", "-v", image.string()});
      EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
    }
    ASSERT_EQ(platform::sim::LoadMachine(folder.path()), "");
    std::uint32_t sectors_per_cluster = 0, sector_bytes = 0, free_clusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors_per_cluster, &sector_bytes, &free_clusters, &clusters));
    EXPECT_EQ(sectors_per_cluster, c.sectors_per_cluster);
    // FAT32 needs at least 65525 clusters and fewer than 0x0FFFFFF5, so the count must fall in
    // that range at every size.
    EXPECT_GE(clusters, 65525u);
    EXPECT_LT(clusters, 0x0FFFFFF5u);
    HANDLE kept = Open(u"C:\\kept.txt", CREATE_NEW);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    std::uint32_t done = 0;
    EXPECT_TRUE(WriteFile(kept, "kept", 4, &done, nullptr));
    CloseHandle(kept);
    platform::sim::UnloadMachine();
    // The offset is in bytes: 117 MiB on GPT, 1 MiB on MBR.
    const std::uint64_t c_offset = gpt ? (1 + 100 + 16) << 20 : 1 << 20;
    // mtype reads the file from the image at that offset through mtools, apart from the seam. Its
    // output must be exactly the four bytes written.
    ToolResult read = RunTool({"mtype", "-i", image.string() + "@@" + std::to_string(c_offset), "::/kept.txt"});
    EXPECT_EQ(read.exit_code, 0) << read.output;
    EXPECT_EQ(read.output, "kept");
  }
  // One MiB beyond each limit must be refused before any image file is written.
  for (const Case& c : {Case{Profile::kUefiGpt, kGpt2TiBLimit + (1 << 20), 0},
                        Case{Profile::kBiosMbr, (2ull << 40) + (1 << 20), 0}}) {
    TempFolder folder;
    EXPECT_NE(MakeMachine({c.profile, folder.path(), c.size}), "");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "disks" / "disk0.img"));
  }
}

// At each size the formatter's table names (8, 16 and 32 GiB) a volume of exactly that size
// keeps the smaller clusters and one just above it gets the next size. Disk sizes are whole
// MiB, so "just above" is the next MiB. Only the images' boot sectors are read.
TEST(MachineMakerTest, ClusterSizeChangesJustAboveEachEdgeOfTheTable) {
  struct Case {
    Profile profile;
    std::uint64_t volume;  // bytes
    std::uint32_t sectors_per_cluster;
  };
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr std::uint64_t kMiB = 1ull << 20;
  const Case cases[] = {
      {Profile::kBiosMbr, 8 * kGiB, 8},   {Profile::kBiosMbr, 8 * kGiB + kMiB, 16},
      {Profile::kBiosMbr, 16 * kGiB, 16}, {Profile::kBiosMbr, 16 * kGiB + kMiB, 32},
      {Profile::kBiosMbr, 32 * kGiB, 32}, {Profile::kBiosMbr, 32 * kGiB + kMiB, 64},
      {Profile::kUefiGpt, 16 * kGiB, 16}, {Profile::kUefiGpt, 16 * kGiB + kMiB, 32},
  };
  for (const Case& c : cases) {
    const bool gpt = c.profile == Profile::kUefiGpt;
    SCOPED_TRACE(std::string(gpt ? "GPT" : "MBR") + ", volume of " + std::to_string(c.volume / kMiB) + " MiB");
    // What the disk holds besides C:: 1 MiB before it, and on GPT the EFI system and
    // reserved partitions and 1 MiB after it for the backup table.
    const std::uint64_t c_offset = gpt ? (1 + 100 + 16) * kMiB : kMiB;
    TempFolder folder;
    // The disk is sized so that C: gets exactly c.volume. MBR at 8 GiB makes an 8193 MiB disk, and
    // GPT at 16 GiB makes 16384 + 118 MiB.
    ASSERT_EQ(MakeMachine({c.profile, folder.path(), c.volume + c_offset + (gpt ? kMiB : 0)}), "");
    std::ifstream image(folder.path() / "disks" / "disk0.img", std::ios::binary);
    // A short read sets the stream's fail state. The check after both reads catches an image
    // shorter than its tables claim.
    const auto read = [&image](std::uint64_t offset, std::size_t bytes) {
      std::vector<unsigned char> out(bytes);
      image.seekg(static_cast<std::streamoff>(offset));
      image.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
      return out;
    };
    // Builds the value from the highest byte down. Bytes 00 00 10 00 at 0 with size 4 give
    // 0x00100000.
    const auto little_endian = [](const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size) {
      std::uint64_t value = 0;
      for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
      return value;
    };
    // C:'s partition: the first MBR entry, or the third GPT entry (first and last LBA).
    const std::vector<unsigned char> entry = gpt ? read(2 * 512 + 2 * 128, 128) : read(446, 16);
    const std::uint64_t partition_sectors =
        gpt ? little_endian(entry, 40, 8) - little_endian(entry, 32, 8) + 1 : little_endian(entry, 12, 4);
    EXPECT_EQ(partition_sectors * 512, c.volume);
    const std::vector<unsigned char> boot = read(c_offset, 512);
    ASSERT_TRUE(image) << "the image is shorter than its tables say";
    // Byte 13 of a FAT boot sector is its sectors-per-cluster count.
    EXPECT_EQ(boot[13], c.sectors_per_cluster);
  }
}

TEST(MachineMakerTest, ParsesSizes) {
  // Suffixes are binary multiples in either case, and a bare number means bytes.
  EXPECT_EQ(ParseSize("8G"), 8ull << 30);
  EXPECT_EQ(ParseSize("256m"), 256ull << 20);
  EXPECT_EQ(ParseSize("4096"), 4096u);
  // An unknown suffix, a suffix with no number, or a value past 64 bits all give 0.
  EXPECT_EQ(ParseSize("12Q"), 0u);
  EXPECT_EQ(ParseSize("G"), 0u);
  EXPECT_EQ(ParseSize("99999999999999999999G"), 0u);
}

}  // namespace
}  // namespace tools::machine_maker
