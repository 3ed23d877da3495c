#pragma once
// Registering protected areas with the precheck flavour's sector stream: once on the stream
// of one disk (IFileAreas), and addressed by disk for objects that serve several disks
// (IFileAreasListener). The operations write or delete "areas_info.json" and raise the JSON
// reader's or writer's error, or ulo::CheckResultFailedException, when that fails.

#include <memory>

#include "deployment_support/area_records/area_info.h"
#include "system/storage/disk_object.h"

namespace fde::drivers {

class IFileAreas {
 public:
  virtual ~IFileAreas() = default;
  virtual void SetAreas(const AreaInfoList& areas) = 0;
  virtual void AddAreas(const AreaInfoList& areas) = 0;
  virtual void RemoveAllAreas() = 0;
};

class IFileAreasListener {
 public:
  virtual ~IFileAreasListener() = default;
  virtual void SetAreas(const system::storage::IDiskObject& disk, const AreaInfoList& areas) = 0;
  virtual void AddAreas(const system::storage::IDiskObject& disk, const AreaInfoList& areas) = 0;
  virtual void RemoveAllAreas(const system::storage::IDiskObject& disk) = 0;
};

}  // namespace fde::drivers
