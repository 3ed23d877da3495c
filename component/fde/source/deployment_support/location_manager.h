#pragma once
// Where the protected files live and how those already there are found again: every file of
// the default identifier at the location, or only the current instance (its name holds the
// current version) or only the older ones.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "system/storage/disk_object.h"
#include "system/storage/volume_object.h"

namespace fde::deployment_support::protected_file {

using String = ulo::types::wstring_t;
using PathList = ulo::types::vector_t<String>;

// Which protected files an enumeration keeps.
enum EnumerationMode : std::uint32_t {
  kAllFiles = 0,
  kNewInstance = 1,  // the name holds the current version
  kOldInstance = 2,  // the name does not hold it
};

class LocationManagerBase {
 public:
  virtual ~LocationManagerBase() = default;
  // The volume of `disk` that holds the location, and the location.
  virtual ulo::ResultCode SearchLocationForNewProtectedFiles(system::storage::IDiskObject& disk,
                                                             std::shared_ptr<system::storage::VolumeObject>& volume,
                                                             String& location) = 0;
  // Appends the paths of the protected files at the location that `mode` keeps.
  virtual ulo::ResultCode EnumerateExistingProtectedFiles(system::storage::IDiskObject& disk, std::uint32_t mode,
                                                          PathList& paths) = 0;

 protected:
  // A missing or empty location finds nothing and succeeds.
  static ulo::ResultCode EnumerateFdeFiles(const String& location, std::uint32_t mode, PathList& paths);
};

class FixedLocationBasedLocationManager final : public LocationManagerBase {
 public:
  explicit FixedLocationBasedLocationManager(String location) : location_(std::move(location)) {}

  ulo::ResultCode SearchLocationForNewProtectedFiles(system::storage::IDiskObject& disk,
                                                     std::shared_ptr<system::storage::VolumeObject>& volume,
                                                     String& location) override;
  ulo::ResultCode EnumerateExistingProtectedFiles(system::storage::IDiskObject& disk, std::uint32_t mode,
                                                  PathList& paths) override;

 private:
  // `volume` null: only whether one of the disk's volumes holds the location.
  ulo::ResultCode FindVolumeForLocation(system::storage::IDiskObject& disk,
                                        std::shared_ptr<system::storage::VolumeObject>* volume);

  String location_;
};

}  // namespace fde::deployment_support::protected_file
