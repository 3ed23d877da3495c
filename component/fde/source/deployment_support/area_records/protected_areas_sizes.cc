/*
 * Writes a disk's twelve protected-area byte sizes into one trace record as a brace-delimited list
 * of key and byte count, in the fixed order of a local table.
 */
#include "deployment_support/area_records/protected_areas_sizes.h"

namespace fde::deployment_support {

ulo::TraceRecord& PrintProtectedAreasSizes(ulo::TraceRecord& record, const ProtectedAreasSizes& sizes) noexcept {
  const struct {
    const char* key;
    std::uint64_t value;
  } fields[] = {
      {"{mbr:", sizes.mbr},
      {",metadata0:", sizes.metadata0},
      {",metadata1:", sizes.metadata1},
      {",metadata2:", sizes.metadata2},
      {",auditLog:", sizes.auditLog},
      {",brickMapJournal1:", sizes.brickMapJournal1},
      {",brickMapJournal2:", sizes.brickMapJournal2},
      {",userDataJournal:", sizes.userDataJournal},
      {",dumpSectorsJournalHiber:", sizes.dumpSectorsJournalHiber},
      {",prebootImage:", sizes.prebootImage},
      {",prebootLog:", sizes.prebootLog},
      {",remappedArea:", sizes.remappedArea},
  };
  // Each key after the first carries its own leading comma, so with mbr 512 the record begins
  // "{mbr:512 bytes". The closing ",}" leaves a comma after the last entry as well.
  for (const auto& field : fields) record.AppendString(field.key).AppendNumber(field.value, 10, 1, 0).AppendString(" bytes");
  return record.AppendString(",}");
}

}  // namespace fde::deployment_support
