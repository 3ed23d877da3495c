/*
 * Presents one sector stream as a disk object. OpenStream hands the stored stream to every caller,
 * whatever access is asked for. The volume list is always empty, and FindMountedVolume finds
 * nothing. The properties, mount-manager and extent queries fail with one shared code, while both
 * trim calls succeed without doing anything.
 */
#pragma once
// A disk that is nothing but a sector stream: for feeding images to the layout readers
// without a machine.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "system/storage/disk_object.h"

namespace fde::deployment_support::fuzzing {

class StreamDisk final : public system::storage::IDiskObject {
 public:
  explicit StreamDisk(std::shared_ptr<streams::ISectorStream> stream) : stream_(std::move(stream)) {}
  ulo::ResultCode GetDiskProperties(std::shared_ptr<system::storage::DiskProperties>&) noexcept override {
    return kNotHere;
  }
  ulo::ResultCode GetMountManager(std::shared_ptr<system::storage::VolumeMountManager>&) noexcept override {
    return kNotHere;
  }
  std::uint32_t GetDiskNumber() const noexcept override { return 0; }
  system::storage::String GetName() const override { return system::storage::String(u"image"); }
  const system::storage::VolumeList& GetVolumes() const noexcept override { return volumes_; }
  // Returns false without touching the argument, so a caller's pointer keeps whatever it held
  // before.
  bool FindMountedVolume(std::shared_ptr<system::storage::VolumeObject>&) noexcept override { return false; }
  ulo::ResultCode GetExtents(const system::storage::String&, system::storage::ExtentList&) noexcept override {
    return kNotHere;
  }
  ulo::ResultCode TrimFreeSpaceIfPossible() noexcept override { return 0; }
  ulo::ResultCode CleanupStaleTrimFilesIfNeeded() noexcept override { return 0; }
  // The access mode is ignored, and every caller gets the one stream object held here, so a fault
  // or counter on that stream is seen through every handle.
  ulo::ResultCode OpenStream(std::shared_ptr<streams::ISectorStream>& stream,
                             system::storage::StreamAccess) noexcept override {
    stream = stream_;
    return 0;
  }

 private:
  // One code for every query this disk cannot answer.
  static constexpr ulo::ResultCode kNotHere = ulo::result::kNotImplemented;
  std::shared_ptr<streams::ISectorStream> stream_;
  system::storage::VolumeList volumes_;
};

}  // namespace fde::deployment_support::fuzzing
