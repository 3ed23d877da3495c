#pragma once
// Builds one set of protected areas on a disk: a contiguous file per area on the volume of
// the protected-file location, the metadata and brick-map journal copies spread across the
// volume, every file protected against defragmentation, their disk offsets turned into the
// disk's unencrypted areas (with the partition layout's own regions appended) and installed
// on the drivers-facade disk, and every file checked again before the set is final. Up to
// five attempts; a failed attempt's files are deleted with it.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/vector.h"
#include "deployment_support/area_records/protected_areas_sizes.h"
#include "deployment_support/host_interfaces.h"
#include "deployment_support/location_manager.h"
#include "deployment_support/protected_area.h"
#include "deployment_support/protected_area_map.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "drivers/facade/source/interfaces/idriver.h"
#include "metadata/unencrypted_areas.h"
#include "system/storage/disk_object.h"

namespace fde::deployment_support {

class ProtectedAreasConstructor {
 public:
  static constexpr int kAttempts = 5;

  // The protection object and the mapper are borrowed; the caller keeps them alive.
  ProtectedAreasConstructor(const ProtectedAreasSizes& sizes, const std::shared_ptr<drivers::IDisk>& disk,
                            const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                            IFdeProtection* protection, IFileNameMapper* mapper,
                            std::shared_ptr<drivers::IDriver> driver);

  // `oldAreas` null: a primary set, its custom areas from the disk layout; else a secondary
  // set beside the current one, its custom areas copied from `oldAreas`.
  ulo::ResultCode Create(std::uint32_t diskType, const String& version,
                         protected_file::LocationManagerBase& locationManager,
                         const metadata::UnencryptedAreas* oldAreas, metadata::UnencryptedAreas& areas);

  ulo::ResultCode GetCustomUnencryptedAreas(std::uint32_t diskType, system::storage::IDiskObject* disk,
                                            metadata::UnencryptedAreasList& customAreas);
  ulo::ResultCode CreateProtectedAreasAttempt(const std::shared_ptr<system::storage::VolumeObject>& volume,
                                              const String& location, const String& version, bool primary,
                                              const metadata::UnencryptedAreasList& customAreas,
                                              metadata::UnencryptedAreas& areas);
  // Copies of one area, all of one size, moved to evenly spread places of the volume.
  static ulo::ResultCode SpreadProtectedAreas(system::storage::VolumeObject* volume,
                                              const ulo::types::vector_t<std::shared_ptr<ProtectedArea>>& areas,
                                              std::uint64_t minDiskOffset);
  ulo::ResultCode VerifyAndFinalizeAreas(ProtectedAreaMap& map, std::uint64_t minDiskOffset, bool primary,
                                         const metadata::UnencryptedAreasList& list,
                                         metadata::UnencryptedAreas& areas);

 private:
  ProtectedAreasSizes sizes_;
  std::shared_ptr<drivers::IDisk> disk_;
  std::shared_ptr<system::storage::IDiskObject> storageDisk_;
  IFdeProtection* protection_;
  IFileNameMapper* mapper_;
  std::shared_ptr<drivers::IDriver> driver_;
};

}  // namespace fde::deployment_support
