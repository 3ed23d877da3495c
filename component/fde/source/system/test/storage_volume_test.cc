// Volumes of the machine maker's UEFI profile: names, mount points, file system, extents,
// the drive-letter guard, locking and dismounting, the mount manager and free-space TRIM.

#include <gtest/gtest.h>

#include <memory>

#include "platform/volume.h"
#include "storage_machine_fixture.h"
#include "system/storage/disk_object.h"
#include "system/storage/volume_mount_manager.h"
#include "system/storage/volume_object.h"

namespace fde::system::testing {
namespace {

using storage::String;
using storage::VolumeObject;

// Copies the String's code units into a std::u16string, so that EXPECT_EQ can compare them with
// literals.
std::u16string Text(const String& s) { return std::u16string(s.data(), s.size()); }

// A plain TEST with no fixture, so no simulated machine is loaded. Create is given a null tracer.
TEST(VolumeNames, TrailingBackslashIsDropped) {
  std::shared_ptr<VolumeObject> volume;
  ASSERT_EQ(VolumeObject::Create(nullptr, String(u"\\\\?\\Volume{x}\\"), volume), 0);
  EXPECT_EQ(Text(volume->GetName()), u"\\\\?\\Volume{x}");
  EXPECT_EQ(Text(volume->GetRootPath()), u"\\\\?\\Volume{x}\\");
  // A device path such as \\.\C: keeps its name as given. Asking it for its single disk extent
  // fails with kUnspecifiedError.
  ASSERT_EQ(VolumeObject::Create(nullptr, String(u"\\\\.\\C:"), volume), 0);
  EXPECT_EQ(Text(volume->GetName()), u"\\\\.\\C:");
  fde::Extent extent;
  EXPECT_EQ(volume->GetSingleDiskExtent(extent), ulo::result::kUnspecifiedError);
}

// The BIOS profile: its disk has the one volume C:.
TEST_F(BiosStorageMachineTest, VolumeOperations) {
  ulo::types::vector_t<std::shared_ptr<VolumeObject>> volumes;
  // On failure, the streamed AllBodies() prints every trace body collected so far.
  ASSERT_EQ(VolumeObject::Enumerate(tracer(), volumes), 0) << AllBodies();
  ASSERT_EQ(volumes.size(), 1u);
  auto& system = volumes[0];
  ulo::types::vector_t<String> points;
  ASSERT_EQ(system->GetMountPoints(points), 0);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(Text(points[0]), u"C:\\");
  EXPECT_TRUE(system->IsMounted());

  storage::FileSystemId id{};
  ASSERT_EQ(system->GetFileSystem(id), 0);
  EXPECT_EQ(id, storage::FileSystemId::Fat);
  // The file system is also checked through the trace line that GetFileSystemName writes.
  EXPECT_TRUE(HasBody("fde::system::storage::VolumeObject::GetFileSystemName()\tEND: 0x00000000 Filesystem: FAT32"));
  storage::VolumeInfo info;
  ASSERT_EQ(system->GetVolumeInfo(info), 0) << AllBodies();
  EXPECT_EQ(Text(info.fileSystemName), u"FAT32");
  EXPECT_EQ(info.sectorSize, 512u);
  EXPECT_GT(info.totalSize, info.freeSize);
  EXPECT_GT(info.firstDataSectorOffset, 0u);
  std::uint32_t bytesPerSector = 0, clusterSize = 0;
  // GetInfo accepts a null pointer for either output, so each of these two calls fills one value.
  ASSERT_EQ(system->GetInfo(&bytesPerSector, nullptr), 0);
  ASSERT_EQ(system->GetInfo(nullptr, &clusterSize), 0);
  EXPECT_EQ(clusterSize, info.clusterSize);

  fde::Extent extent;
  ASSERT_EQ(system->GetSingleDiskExtent(extent), 0);
  EXPECT_EQ(system->GetDiskNumbers().size(), 1u);
  storage::ExtentList extents;
  EXPECT_EQ(system->GetExtents(3, extents), ulo::result::kNotFound);

  fde::ft::Bitmap bitmap;
  ASSERT_EQ(system->GetUnusedSpaceMap(bitmap), 0) << AllBodies();
  // The unused-space map has one bit per cluster, so bit_count × clusterSize must equal the
  // volume's total size.
  EXPECT_EQ(static_cast<std::uint64_t>(bitmap.bit_count()) * info.clusterSize, info.totalSize);
  EXPECT_TRUE(bitmap.IsSet(0));  // the root directory's cluster

  bool belongs = false;
  ASSERT_EQ(system->IsPathBelongsToVolume(String(u"C:\\Windows"), belongs), 0) << AllBodies();
  EXPECT_TRUE(belongs);
  std::shared_ptr<VolumeObject> other;
  ASSERT_EQ(storage::helpers::OpenVolume(tracer(), String(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}"), other), 0);
  ASSERT_EQ(other->IsPathBelongsToVolume(String(u"C:\\Windows"), belongs), 0);
  EXPECT_FALSE(belongs);
  bool isVirtual = true;
  ASSERT_EQ(system->CheckIfVirtual(isVirtual), 0) << AllBodies();
  EXPECT_FALSE(isVirtual);
  EXPECT_EQ(system->CreateSystemVolumeInformationFolder(), 1);

  // A second letter, the first free one, for as long as the guard lives.
  {
    std::shared_ptr<storage::MountGuard> guard;
    // C: is the only letter the machine has in use, so the first free letter is D:.
    ASSERT_EQ(system->MountToFreeDriveLetter(guard), 0) << AllBodies();
    EXPECT_EQ(Text(guard->GetMountPoint()), u"D:\\");
    ASSERT_EQ(system->GetMountPoints(points), 0);
    EXPECT_EQ(points.size(), 2u);
  }
  // The guard's scope has ended, so the extra mount point is gone again.
  ASSERT_EQ(system->GetMountPoints(points), 0);
  EXPECT_EQ(points.size(), 1u);

  std::shared_ptr<storage::VolumeFsLock> lock;
  // LockAndDismount runs last, after every query on the volume. The lock object lives until the
  // test returns.
  ASSERT_EQ(system->LockAndDismount(lock), 0) << AllBodies();
  EXPECT_NE(lock, nullptr);
}

TEST_F(BiosStorageMachineTest, MountManagerHoldsEveryVolumeUntilTryMount) {
  std::shared_ptr<storage::DiskObject> disk;
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), 0u, disk), 0);
  std::shared_ptr<storage::VolumeMountManager> manager;
  ASSERT_EQ(disk->GetMountManager(manager), 0);
  // Dismount keeps one handle for each volume of the disk.
  ASSERT_EQ(manager->Dismount(), 0) << AllBodies();
  EXPECT_EQ(manager->HeldHandleCount(), disk->GetVolumes().size());
  // A second Dismount while the handles are held is refused with kInvalidState.
  EXPECT_EQ(manager->Dismount(), ulo::result::kInvalidState);
  // TryMount gives back every held handle. A second TryMount with nothing held still returns 0.
  EXPECT_EQ(manager->TryMount(), 0);
  EXPECT_EQ(manager->HeldHandleCount(), 0u);
  EXPECT_EQ(manager->TryMount(), 0);
}

// The system volume is FAT32: TRIM passes it over without failing.
TEST_F(StorageMachineTest, TrimSkipsVolumesThatDoNotTrim) {
  std::shared_ptr<storage::DiskObject> disk;
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), 0u, disk), 0);
  // The disk-level TRIM succeeds even though its only non-trimmable volume is passed over. The
  // trace lines below show the attempt and the skip.
  EXPECT_EQ(disk->TrimFreeSpaceIfPossible(), 0) << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::storage::`anonymous-namespace'::IsVolumeTrimmable() returned 0x00000000 code, "
                      "message: Volume has FS that doesn't generate TRIM: FAT32"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::storage::DiskObject::TrimFreeSpaceIfPossible()\tBEGIN Attempting to trim disk "
                      "\\\\.\\PhysicalDrive0"));
  // The stale TRIM file cleanup also returns 0 on this machine.
  EXPECT_EQ(disk->CleanupStaleTrimFilesIfNeeded(), 0);
}

}  // namespace
}  // namespace fde::system::testing
