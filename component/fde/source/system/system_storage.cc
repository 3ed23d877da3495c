// The storage face of the System: forwards to the disk and volume functions with the
// System's tracer and returns their codes unchanged.

#include "system/storage/disk_object.h"
#include "system/storage/volume_object.h"
#include "system/system.h"

namespace fde::system {

ulo::ResultCode System::EnumerateDisks(ulo::types::vector_t<std::shared_ptr<storage::DiskObject>>& disks) noexcept {
  return storage::helpers::Enumerate(tracer_.get(), disks);
}

ulo::ResultCode System::EnumerateVolumes(
    ulo::types::vector_t<std::shared_ptr<storage::VolumeObject>>& volumes) noexcept {
  return storage::VolumeObject::Enumerate(tracer_.get(), volumes);
}

ulo::ResultCode System::OpenDiskByName(const ulo::types::wstring_t& diskName,
                                       std::shared_ptr<storage::DiskObject>& disk) noexcept {
  return storage::helpers::OpenDisk(tracer_.get(), diskName, disk);
}

ulo::ResultCode System::OpenDiskByNumber(std::uint32_t diskNumber, std::shared_ptr<storage::DiskObject>& disk) noexcept {
  return storage::helpers::OpenDisk(tracer_.get(), diskNumber, disk);
}

ulo::ResultCode System::OpenVolume(const ulo::types::wstring_t& volumeName,
                                   std::shared_ptr<storage::VolumeObject>& volume) noexcept {
  return storage::helpers::OpenVolume(tracer_.get(), volumeName, volume);
}

}  // namespace fde::system
