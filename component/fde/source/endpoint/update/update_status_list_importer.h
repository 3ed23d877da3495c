#pragma once
// Hands the caller of an update phase one status entry per enumerated disk that is not
// excluded from the final status, in enumeration order.

#include <vector>

#include "endpoint/update/disk_update_status.h"
#include "endpoint/update/enumerated_disk.h"

namespace fde::endpoint::update {

class UpdateStatusListImporter {
 public:
  UpdateStatusListImporter(const std::vector<EnumeratedDisk>& disks, UpdateStatusList& statusList) noexcept
      : disks_(disks), statusList_(statusList) {}
  UpdateStatusListImporter(const UpdateStatusListImporter&) = delete;
  UpdateStatusListImporter& operator=(const UpdateStatusListImporter&) = delete;
  // Imports unless Import already ran.
  ~UpdateStatusListImporter();

  // Rebuilds the caller's list. A failure while copying leaves the list empty rather than
  // partial and is returned, so a phase never reports success over a list it cut short.
  ulo::ResultCode Import() noexcept;

 private:
  const std::vector<EnumeratedDisk>& disks_;
  UpdateStatusList& statusList_;
  bool imported_ = false;
};

}  // namespace fde::endpoint::update
