/*
 * Builds the starting unencrypted-area list from protected-area sizes. The sizes are checked
 * first, and on failure they are printed into the failure record. Otherwise a local list is
 * reserved and filled in type order, with each length taken from the matching size field. That
 * list replaces `out` only after every append has succeeded, so any failure leaves `out` exactly
 * as the caller passed it.
 */
#include "deployment_support/unencrypted_areas_from_sizes.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::metadata {

ulo::ResultCode BuildUnencryptedAreasListFromProtectedAreasSizes(
    ulo::ITracer* tracer, const deployment_support::ProtectedAreasSizes& sizes, UnencryptedAreasList& out) {
  ulo::trace::Operation op("fde::metadata::BuildUnencryptedAreasListFromProtectedAreasSizes", tracer);
  if (!sizes.IsValid()) {
    auto line = op.Fail(ulo::result::kInvalidArgument);
    line << "protected areas sizes are not valid";
    // The sizes are formatted into the record only when the failure line is live, so a line that
    // records nothing skips the printing.
    if (line) deployment_support::PrintProtectedAreasSizes(line.record(), sizes);
    return line;
  }
  // kNames serves only the append-failure messages and is indexed by type, so it must keep the
  // same order as `lengths` below.
  static constexpr const char* kNames[] = {"MBR",
                                           "Metadata0",
                                           "Metadata1",
                                           "Metadata2",
                                           "AuditLog",
                                           "BrickMapJournal1",
                                           "BrickMapJournal2",
                                           "UserDataJournal",
                                           "DumpSectorsJournalHiber",
                                           "PrebootImage",
                                           "PrebootLog",
                                           "RemappedArea"};
  const std::uint64_t lengths[] = {sizes.mbr,
                                   sizes.metadata0,
                                   sizes.metadata1,
                                   sizes.metadata2,
                                   sizes.auditLog,
                                   sizes.brickMapJournal1,
                                   sizes.brickMapJournal2,
                                   sizes.userDataJournal,
                                   sizes.dumpSectorsJournalHiber,
                                   sizes.prebootImage,
                                   sizes.prebootLog,
                                   sizes.remappedArea};
  // Filling a local list and swapping at the end means a failed reserve or append leaves `out`
  // intact. On success, whatever `out` held before (the test's stray entry, say) leaves with
  // `local` and is not merged.
  UnencryptedAreasList local;
  ULO_RETURN_IF_FAILED(op, local.reserve(12)) << "failed to reserve memory";
  for (std::uint32_t type = 0; type < 12; ++type) {
    ULO_RETURN_IF_FAILED(op, local.append(UnencryptedArea(0, lengths[type], type)))
        << "failed to add " << kNames[type] << " field";
  }
  out.swap(local);
  return op.Return(0);
}

}  // namespace fde::metadata
