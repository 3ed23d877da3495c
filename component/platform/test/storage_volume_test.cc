// Volumes of the simulated machine: enumeration, names and mount points, information and
// free space, drive letters kept in the description, extents, locking and dismounting.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/disk.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/path_resolver.h"
#include "platform/volume.h"
#include "storage_fixture.h"

namespace platform {
namespace {

using storage_testing::Handle;
using storage_testing::StorageMachine;
using storage_testing::U;

// Little-endian 64-bit read, used for offsets and lengths in the answers below.
std::uint64_t Le64(const std::uint8_t* b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// 80 characters hold a volume GUID path of 49 characters plus its terminator.
std::vector<std::u16string> AllVolumes() {
  std::vector<std::u16string> names;
  char16_t name[80];
  HANDLE search = FindFirstVolumeW(name, 80);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.emplace_back(name);
  while (FindNextVolumeW(search, name, 80));
  // The loop ends on the first FindNextVolumeW failure, and this check makes sure it ended because
  // the list ran out and not for another reason.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindVolumeClose(search));
  return names;
}

// Returns an empty string when the call fails, so a missing mount point compares equal to u"".
std::u16string VolumeOf(const char16_t* mount_point) {
  // "\\?\Volume{", a 36-character GUID and "}\" come to 49 characters, so 50 is the exact size
  // with the terminator.
  char16_t name[50] = {};
  if (!GetVolumeNameForVolumeMountPointW(mount_point, name, 50)) return {};
  return name;
}

class StorageVolumeTest : public ::testing::Test {
 protected:
  StorageMachine machine_{storage_testing::StandardDisks()};
};

TEST_F(StorageVolumeTest, VolumesNamesAndMountPoints) {
  const auto names = AllVolumes();
  ASSERT_EQ(names.size(), 4u);  // C:, D:, the EFI system partition and E: (no reserved partition)
  // The GUID derives from the MBR signature and the partition offset (1 MiB).
  EXPECT_EQ(names[0], u"\\\\?\\Volume{3f1a9c52-0000-0000-0000-100000000000}\\");
  EXPECT_EQ(VolumeOf(u"C:\\"), names[0]);
  EXPECT_EQ(VolumeOf(u"D:\\"), names[1]);
  // The lowercase letter finds E: as well; names[3] is E:, after the EFI system partition at index
  // 2.
  EXPECT_EQ(VolumeOf(u"e:\\"), names[3]);
  EXPECT_EQ(VolumeOf(names[2].c_str()), names[2]);
  char16_t name[50];
  // A drive letter without the trailing backslash is not accepted as a mount point.
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:", name, 50));
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"Q:\\", name, 50));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // 10 characters cannot hold the 49-character name, so this fails with ERROR_FILENAME_EXCED_RANGE
  // rather than ERROR_MORE_DATA.
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:\\", name, 10));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  char16_t list[8];
  std::uint32_t needed = 0;
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(names[0].c_str(), list, 8, &needed));
  // The answer is a double-terminated list: "C:\" followed by two nulls, 5 characters in all.
  EXPECT_EQ(std::u16string(list, 5), std::u16string(u"C:\\\0\0", 5));
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(names[2].c_str(), list, 8, &needed));
  EXPECT_EQ(list[0], u'\0');  // the EFI system partition has no mount point
  // A 2-character buffer is too small; needed reports the 5 characters the full list takes.
  EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(names[0].c_str(), list, 2, &needed));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(needed, 5u);

  // Bit n stands for the n-th letter from A, so C:, D: and E: are bits 2, 3 and 4.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
  char16_t drives[32];
  // Three entries of 4 characters each, "X:\" plus a null, make 12; the count leaves out the
  // list's final terminator.
  EXPECT_EQ(GetLogicalDriveStringsW(32, drives), 12u);
  EXPECT_EQ(std::u16string(drives, 12), std::u16string(u"C:\\\0D:\\\0E:\\\0", 12));
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);

  char16_t root[MAX_PATH];
  // Gives the mount point that holds the path, here the root of C:.
  ASSERT_TRUE(GetVolumePathNameW(u"C:\\Windows\\System32\\x.dll", root, MAX_PATH));
  EXPECT_EQ(std::u16string(root), u"C:\\");
}

TEST_F(StorageVolumeTest, InformationAndFreeSpace) {
  char16_t file_system[MAX_PATH + 1];
  std::uint32_t serial = 0, length = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, &serial, &length, &flags, file_system, MAX_PATH + 1));
  EXPECT_EQ(std::u16string(file_system), u"FAT32");
  EXPECT_EQ(length, 255u);
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1));
  // FAT16 D: reports its file system as "FAT".
  EXPECT_EQ(std::u16string(file_system), u"FAT");
  // Harddisk1Partition1 is the EFI system partition, reached by device path because it has no
  // drive letter.
  ASSERT_TRUE(GetVolumeInformationW(u"\\\\.\\Harddisk1Partition1\\", nullptr, 0, nullptr, nullptr, nullptr,
                                    file_system, MAX_PATH + 1));
  EXPECT_EQ(std::u16string(file_system), u"FAT32");

  std::uint32_t sectors = 0, bytes = 0, free_clusters = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &free_clusters, &total));
  // One 512-byte sector per cluster, as the fixture's mkfs.fat options set.
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(sectors, 1u);
  // More than 65525 clusters, as a FAT32 volume needs; 40 MiB gives at most 81920 sectors before
  // the reserved area and FATs.
  EXPECT_GT(total, 65525u);
  EXPECT_LE(free_clusters, total);
  std::uint64_t available = 0, total_bytes = 0, free_bytes = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &available, &total_bytes, &free_bytes));
  // With one 512-byte sector per cluster, free bytes are free clusters × 512.
  EXPECT_EQ(free_bytes, std::uint64_t(free_clusters) * 512);
  EXPECT_FALSE(GetDiskFreeSpaceW(u"Q:\\", &sectors, &bytes, &free_clusters, &total));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(StorageVolumeTest, DriveLettersAreKeptAcrossReloads) {
  const std::u16string esp = AllVolumes()[2];
  // C: is already a mount point of another volume, so mounting the EFI system partition there
  // fails with ERROR_DIR_NOT_EMPTY.
  EXPECT_FALSE(SetVolumeMountPointW(u"C:\\", esp.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // A folder on C: is refused as well; only a drive letter succeeds below.
  EXPECT_FALSE(SetVolumeMountPointW(u"C:\\mnt\\", esp.c_str()));
  ASSERT_TRUE(SetVolumeMountPointW(u"S:\\", esp.c_str()));
  Handle file(CreateFileW(u"S:\\probe.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_TRUE(file.valid());
  file.reset();

  // Unloading and loading again rebuilds the machine from its folder, so S: surviving shows the
  // letter was written into the description.
  machine_.Unload();
  machine_.Load();
  EXPECT_EQ(VolumeOf(u"S:\\"), esp);
  EXPECT_NE(GetFileAttributesW(u"S:\\probe.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(DeleteVolumeMountPointW(u"S:\\"));
  // The second delete fails because S: no longer exists.
  EXPECT_FALSE(DeleteVolumeMountPointW(u"S:\\"));
  machine_.Unload();
  machine_.Load();
  EXPECT_EQ(VolumeOf(u"S:\\"), u"");
  // The volume is still reachable through its device paths.
  EXPECT_NE(GetFileAttributesW((esp + u"probe.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // The file written through S: is still reached by the volume GUID path and by the disk and
  // partition path.
  EXPECT_NE(GetFileAttributesW(u"\\\\.\\Harddisk1Partition1\\probe.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StorageVolumeTest, ExtentsAndFileAreaOffset) {
  Handle volume(CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(volume.valid());
  std::uint8_t extents[32];
  std::uint32_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents, 32, &returned, nullptr));
  // The extent count byte is 1, and the first extent's disk number byte is at offset 8.
  EXPECT_EQ(extents[0], 1);
  EXPECT_EQ(extents[8], 1);  // disk 1
  // E: lies at 49 MiB on disk 1 and spans 40 MiB, as StandardDisks planned.
  EXPECT_EQ(Le64(extents + 16), 49ull << 20);
  EXPECT_EQ(Le64(extents + 24), 40ull << 20);

  std::uint8_t number[12];
  // Bytes 4 and 8 are the low bytes of the disk number and the partition number; both are small
  // enough to fit in one byte.
  ASSERT_TRUE(DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12, &returned, nullptr));
  EXPECT_EQ(number[4], 1);
  EXPECT_EQ(number[8], 3);  // partition 3

  // FileAreaOffset agrees with the boot sector: reserved + FATs x FAT size.
  std::uint8_t base[8];
  ASSERT_TRUE(DeviceIoControl(volume.get(), FSCTL_GET_RETRIEVAL_POINTER_BASE, nullptr, 0, base, 8, &returned, nullptr));
  const auto boot = machine_.ReadImage(1, 49ull << 20, 512);
  // The boot sector gives reserved sectors at 14–15, the FAT count at 16 and the FAT32 sectors per
  // FAT at 36–39; 32 reserved and 2 FATs of 600 sectors give 32 + 1200 = 1232.
  const std::uint64_t expected = (boot[14] | (boot[15] << 8)) +
                                 boot[16] * (std::uint64_t(boot[36]) | (boot[37] << 8) | (boot[38] << 16) | (std::uint64_t(boot[39]) << 24));
  EXPECT_EQ(Le64(base), expected);

  // The raw volume reads the same bytes.
  alignas(512) std::uint8_t sector[512];
  // The raw volume read starts at offset 0 of the partition, so it returns the boot sector;
  // alignas(512) keeps the buffer sector-aligned for raw I/O.
  ASSERT_TRUE(ReadFile(volume.get(), sector, 512, &returned, nullptr));
  EXPECT_EQ(std::memcmp(sector, boot.data(), 512), 0);
}

TEST_F(StorageVolumeTest, LockingAndDismounting) {
  // Sharing only reads keeps the file open, which blocks the lock below.
  Handle open_file(CreateFileW(u"D:\\busy.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(open_file.valid());
  Handle volume(CreateFileW(u"\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(volume.valid());
  std::uint32_t returned = 0;
  // Open files refuse the lock; the dismount goes on and ends them.
  EXPECT_FALSE(DeviceIoControl(volume.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A raw write through the volume is refused while the file system is mounted.
  alignas(512) std::uint8_t sector[512] = {};
  // The sector read here is the one written back later, so the raw write after the dismount leaves
  // the volume's contents unchanged.
  ASSERT_TRUE(ReadFile(volume.get(), sector, 512, &returned, nullptr));
  ASSERT_TRUE(SetFilePointerEx(volume.get(), 0, nullptr, FILE_BEGIN));
  EXPECT_FALSE(WriteFile(volume.get(), sector, 512, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // The dismount goes ahead while busy.txt is still open.
  ASSERT_TRUE(DeviceIoControl(volume.get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  std::uint32_t done = 0;
  // The handle opened before the dismount no longer works and fails with ERROR_NOT_READY.
  EXPECT_FALSE(WriteFile(open_file.get(), "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  ASSERT_TRUE(SetFilePointerEx(volume.get(), 0, nullptr, FILE_BEGIN));
  // Once the file system is dismounted, the raw write that was refused before succeeds.
  EXPECT_TRUE(WriteFile(volume.get(), sector, 512, &returned, nullptr));
  open_file.reset();

  // With busy.txt closed, no files hold the volume, so the lock now succeeds.
  ASSERT_TRUE(DeviceIoControl(volume.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  // While the volume is locked, even creating a new file fails with ERROR_ACCESS_DENIED.
  EXPECT_EQ(CreateFileW(u"D:\\other.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(DeviceIoControl(volume.get(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  // Unlocking twice fails, because the first unlock already released the lock.
  EXPECT_FALSE(DeviceIoControl(volume.get(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  volume.reset();
  // The next use mounts the volume again, and what was written before is there.
  EXPECT_NE(GetFileAttributesW(u"D:\\busy.txt"), INVALID_FILE_ATTRIBUTES);
  // Disk 0 partition 1 is D:; fsck.fat finding it clean shows that the dismount and the raw write
  // left the FAT consistent.
  EXPECT_EQ(machine_.CheckVolume(0, 1).status, 0);
}

}  // namespace
}  // namespace platform
