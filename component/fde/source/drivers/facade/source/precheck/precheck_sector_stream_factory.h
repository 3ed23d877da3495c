#pragma once
// The one live file-based sector stream of each disk number. The factory never owns a
// stream (the precheck disks do); it hands out the live one, or makes and initializes a new
// one, and forwards area changes to the live one. One lock serializes all of it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "drivers/facade/source/precheck/file_areas.h"
#include "drivers/facade/source/precheck/file_based_sector_stream.h"

namespace fde::drivers {

class ISectorStreamFactory {
 public:
  virtual ~ISectorStreamFactory() = default;
  virtual ulo::ResultCode Create(const std::shared_ptr<system::storage::DiskObject>& disk,
                                 std::shared_ptr<streams::ISectorStream>& stream) = 0;
};

class PrecheckSectorStreamFactory final : public ISectorStreamFactory, public IFileAreasListener {
 public:
  explicit PrecheckSectorStreamFactory(ulo::types::wstring_t dataFolder) : dataFolder_(std::move(dataFolder)) {}

  // A malformed "areas_info.json" raises the JSON reader's error after the lock is left.
  ulo::ResultCode Create(const std::shared_ptr<system::storage::DiskObject>& disk,
                         std::shared_ptr<streams::ISectorStream>& stream) override;

  void SetAreas(const system::storage::IDiskObject& disk, const AreaInfoList& areas) override;
  void AddAreas(const system::storage::IDiskObject& disk, const AreaInfoList& areas) override;
  void RemoveAllAreas(const system::storage::IDiskObject& disk) override;

 private:
  std::shared_ptr<FileBasedSectorStream> Live(std::uint32_t diskNumber);

  ulo::types::wstring_t dataFolder_;
  std::recursive_mutex lock_;
  std::map<std::uint32_t, std::weak_ptr<FileBasedSectorStream>> streams_;
};

}  // namespace fde::drivers
