/*
 * Copies each enumerated disk not excluded from the final status into a fresh list, one entry
 * holding its initial passport, current passport and last result, and only on success moves that
 * list over the caller's. The destructor runs Import when nothing called it, so a phase that
 * returns early still rebuilds the list, and imported_ keeps it from running twice.
 */
#include "endpoint/update/update_status_list_importer.h"

#include <utility>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint::update {
namespace {

constexpr ulo::TraceLevel kLevelCollectFailure = 200;

}  // namespace

UpdateStatusListImporter::~UpdateStatusListImporter() {
  if (!imported_) Import();
}

ulo::ResultCode UpdateStatusListImporter::Import() noexcept {
  const ulo::trace::Function fn("fde::endpoint::update::UpdateStatusListImporter::Import");
  // Set before the work, so a failed import is not retried by the destructor.
  imported_ = true;
  ulo::ResultCode result = 0;
  try {
    UpdateStatusList collected;
    for (const EnumeratedDisk& disk : disks_) {
      if (disk.ShouldBeExcludedFromFinalStatus()) continue;
      result = collected.append(DiskUpdateStatus{disk.initialPassport(), disk.currentPassport(), disk.lastResult()});
      if (ulo::Failed(result)) break;
    }
    if (!ulo::Failed(result)) {
      statusList_ = std::move(collected);
      return 0;
    }
  } catch (...) {
    result = ulo::ResultFromCurrentException(
        ::GetTracer(), "fde_pdk\tfde::endpoint::update::UpdateStatusListImporter::Import caught");
  }
  // A list cut short would read as "these are all the disks": hand back none.
  statusList_.clear();
  return fn.Fail(result, kLevelCollectFailure) << "error occurred during collecting updater status";
}

}  // namespace fde::endpoint::update
