#pragma once
// One physical disk, "\\.\PhysicalDrive" and its number. Wrapping a number touches no
// device; only the operations that open the disk notice a missing one.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"
#include "streams/sector_stream.h"
#include "system/storage/volume_object.h"

namespace fde::system {
class ComInitializationGuard;
}

namespace fde::system::storage {

class DiskProperties;
class VolumeMountManager;
using VolumeList = ulo::types::vector_t<std::shared_ptr<VolumeObject>>;

enum class StreamAccess { ReadOnly, ReadWrite };

class IDiskObject {
 public:
  virtual ~IDiskObject() = default;
  virtual ulo::ResultCode GetDiskProperties(std::shared_ptr<DiskProperties>& properties) noexcept = 0;
  virtual ulo::ResultCode GetMountManager(std::shared_ptr<VolumeMountManager>& manager) noexcept = 0;
  virtual std::uint32_t GetDiskNumber() const noexcept = 0;
  virtual String GetName() const = 0;
  virtual const VolumeList& GetVolumes() const noexcept = 0;
  virtual bool FindMountedVolume(std::shared_ptr<VolumeObject>& volume) noexcept = 0;
  virtual ulo::ResultCode GetExtents(const String& volumeName, ExtentList& extents) noexcept = 0;
  virtual ulo::ResultCode TrimFreeSpaceIfPossible() noexcept = 0;
  virtual ulo::ResultCode CleanupStaleTrimFilesIfNeeded() noexcept = 0;
  virtual ulo::ResultCode OpenStream(std::shared_ptr<fde::streams::ISectorStream>& stream,
                                     StreamAccess access = StreamAccess::ReadOnly) noexcept = 0;
};

class DiskObject final : public IDiskObject, public std::enable_shared_from_this<DiskObject> {
 public:
  static ulo::ResultCode Create(ulo::ITracer* tracer, std::uint32_t diskNumber,
                                std::shared_ptr<DiskObject>& out) noexcept;
  // All disks: those the volumes' extents name, completed by the present disk interfaces,
  // in ascending disk number.
  static ulo::ResultCode Enumerate(ulo::ITracer* tracer, ulo::types::vector_t<std::shared_ptr<DiskObject>>& out) noexcept;

  DiskObject(ulo::ITracer* tracer, std::uint32_t diskNumber) noexcept;

  ulo::ResultCode GetDiskProperties(std::shared_ptr<DiskProperties>& properties) noexcept override;
  ulo::ResultCode GetMountManager(std::shared_ptr<VolumeMountManager>& manager) noexcept override;
  std::uint32_t GetDiskNumber() const noexcept override { return diskNumber_; }
  String GetName() const override;
  const VolumeList& GetVolumes() const noexcept override { return volumes_; }
  bool FindMountedVolume(std::shared_ptr<VolumeObject>& volume) noexcept override;
  ulo::ResultCode GetExtents(const String& volumeName, ExtentList& extents) noexcept override;
  ulo::ResultCode TrimFreeSpaceIfPossible() noexcept override;
  ulo::ResultCode CleanupStaleTrimFilesIfNeeded() noexcept override;
  ulo::ResultCode OpenStream(std::shared_ptr<fde::streams::ISectorStream>& stream,
                             StreamAccess access = StreamAccess::ReadOnly) noexcept override;

  // Refreshes the volumes list from a new enumeration of all disks.
  ulo::ResultCode EnumerateVolumes() noexcept;

  ulo::ITracer* tracer() const noexcept { return tracer_.get(); }
  void SetVolumes(VolumeList volumes) noexcept { volumes_ = std::move(volumes); }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::uint32_t diskNumber_;
  VolumeList volumes_;
};

namespace helpers {
ulo::ResultCode Enumerate(ulo::ITracer* tracer, ulo::types::vector_t<std::shared_ptr<DiskObject>>& disks) noexcept;
ulo::ResultCode OpenDisk(ulo::ITracer* tracer, std::uint32_t diskNumber, std::shared_ptr<DiskObject>& disk) noexcept;
ulo::ResultCode OpenDisk(ulo::ITracer* tracer, const String& diskName, std::shared_ptr<DiskObject>& disk) noexcept;
// "\\.\PhysicalDriveN" (any letter case) to N; a sign, leading zeros or anything but a
// plain decimal number is refused with 0x80000040.
ulo::ResultCode GetDiskNumberFromName(const String& diskName, ulo::ITracer* tracer, std::uint32_t& diskNumber) noexcept;
String MakePhysicalDriveName(std::uint32_t diskNumber);
}  // namespace helpers

// The disk that holds the Windows directory.
ulo::ResultCode GetSystemDiskName(ulo::ITracer* tracer, String& name) noexcept;
// The disk that holds the volume WMI reports as the boot device. COM must be initialised
// on the calling thread; the guard is the proof and is not read.
ulo::ResultCode GetBootDiskName(ulo::ITracer* tracer, const ComInitializationGuard& comGuard, String& name) noexcept;

}  // namespace fde::system::storage
