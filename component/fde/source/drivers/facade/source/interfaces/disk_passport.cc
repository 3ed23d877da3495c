/*
 * Renders a DiskPassport and a runtime id as one-line trace text. PrintDiskPassport starts from
 * the passport's shared state machine, printing N/A when there is none, then the identity fields.
 * Then comes a fixed table of counters and flags, the encrypted area as byte counts, and the
 * creator's version and UTF-16 text. The key order is fixed by the code, and the tests compare the
 * whole string.
 */
#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/brick_map_params.h"
#include "drivers/facade/source/interfaces/driver_records.h"

namespace fde::drivers {
namespace {

// Plain decimal digits: a fresh passport's all-ones runtimeId prints as 18446744073709551615.
ulo::TraceRecord& Decimal(ulo::TraceRecord& record, std::uint64_t value) noexcept {
  return record.AppendNumber(value, 10, 1, 0);
}

}  // namespace

ulo::TraceRecord& PrintDiskRuntimeId(ulo::TraceRecord& record, std::uint64_t runtimeId) noexcept {
  record.AppendString("{runtimeId:");
  return Decimal(record, runtimeId).AppendString("}");
}

const state_machine::IDriverStateProcessor* CurrentStateProcessor(const DiskPassport& passport) noexcept {
  // Both the state object and its impl must exist; a passport without either gets null rather than
  // a dereference.
  return passport.state && passport.state->impl() ? passport.state->impl()->GetCurrentProcessor() : nullptr;
}

ulo::TraceRecord& PrintDiskPassport(ulo::TraceRecord& record, const DiskPassport& passport) noexcept {
  record.AppendString("{");
  const state_machine::IDriverStateProcessor* current = CurrentStateProcessor(passport);
  // Without a current processor both states print as N/A, so the output still has the same keys in
  // the same positions.
  if (current != nullptr) {
    Decimal(record.AppendString("baseState:"), current->GetBaseState());
    Decimal(record.AppendString(",runtimeState:"), current->GetRuntimeState()).AppendString(",");
  } else {
    record.AppendString("baseState:N/A,runtimeState:N/A,");
  }
  Decimal(record.AppendString("fmtCompat:"), passport.fmtCompat);
  // The result code is printed as an unsigned 32-bit value, which shows kManagedBootDiskNotFound
  // as 0xA0220004 instead of a negative number.
  record.AppendString(",lastError:").AppendResult(static_cast<std::uint32_t>(passport.lastError));
  record.AppendString(",diskId:").AppendGuid(passport.diskId.data());
  // The runtime id is nested under its own key, e.g. "runtimeId:{runtimeId:3}".
  PrintDiskRuntimeId(record.AppendString(",runtimeId:"), passport.runtimeId);
  Decimal(record.AppendString(",storageId:"), passport.storageId);
  // Every value is widened to 64 bits so one loop can print them all. The table's order, not the
  // struct's declaration order, decides the output: removed comes after autounlock here, and
  // reordering it changes the text the tests expect.
  const struct {
    const char* key;
    std::uint64_t value;
  } fields[] = {
      {",unlocked:", passport.unlocked},
      {",autounlock:", passport.autounlock},
      {",removed:", passport.removed},
      {",removable:", passport.removable},
      {",convRunning:", passport.convRunning},
      {",convPolicy:", passport.convPolicy},
      {",bootdisk:", passport.bootdisk},
      {",recovery:", passport.recovery},
      {",outstandIRPcnt:", passport.outstandIRPcnt},
      {",incomingIRPcnt:", passport.incomingIRPcnt},
      {",converterRunCnt:", passport.converterRunCnt},
      {",totalSRCount:", passport.totalSRCount},
      {",currentSRCount:", passport.currentSRCount},
      {",totalFRCount:", passport.totalFRCount},
  };
  for (const auto& field : fields) Decimal(record.AppendString(field.key), field.value);
  // The area prints as "{offset:length}" in byte counts, e.g. "{1048576 bytes:4096 bytes}".
  disk_access_layer::PrintByteCount(record.AppendString(",encArea:{"), passport.encArea.offset);
  disk_access_layer::PrintByteCount(record.AppendString(":"), passport.encArea.length);
  disk_access_layer::PrintByteCount(record.AppendString("},encSize:"), passport.encSize);
  const ulo::Version& v = passport.creator.version;
  record.AppendString(",creator:{{");
  Decimal(record, v.major).AppendString(".");
  Decimal(record, v.minor).AppendString(".");
  Decimal(record, v.build).AppendString(".");
  Decimal(record, v.revision).AppendString("},[");
  record.AppendUtf16(passport.creator.text.data(), passport.creator.text.size());
  return record.AppendString("]}}");
}

}  // namespace fde::drivers
