/*
 * Maps each endpoint operation to one yes-or-no member of the disk's current state processor,
 * using a single shared helper. The helper calls the chosen member through a pointer-to-member and
 * turns a refusal into kDiskStateDoesNotAllow, with the passport printed into the trace. The
 * public predicates differ only in the name they trace and the member they ask.
 */
#include "endpoint/deployment/passport_predicates.h"

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/state_machine/idriver_state_processor.h"

namespace fde::endpoint {
namespace {

using Question = bool (drivers::state_machine::IDriverStateProcessor::*)() const noexcept;

// A passport without a state machine answers no question.
ulo::ResultCode Ask(const char* name, const drivers::DiskPassport& passport, Question question) noexcept {
  const ulo::trace::Function fn(name);
  const drivers::state_machine::IDriverStateProcessor* processor = drivers::CurrentStateProcessor(passport);
  // `(processor->*question)()` calls the chosen const member on this processor; the null test
  // comes first, so an absent processor is never dereferenced and counts as a refusal.
  if (processor != nullptr && (processor->*question)()) return 0;
  // The failure line is held in `line` so that PrintDiskPassport can add the passport to the same
  // trace record after the message text.
  auto line = fn.Fail(kDiskStateDoesNotAllow);
  line << "Driver is in incorrect state ";
  drivers::PrintDiskPassport(line.record(), passport);
  return kDiskStateDoesNotAllow;
}

}  // namespace

// Each predicate passes its own qualified name, which the trace then shows as the failing
// function.
ulo::ResultCode IsDiskPassportSuitableForDeployPrebootTest(const drivers::DiskPassport& passport) noexcept {
  return Ask("fde::endpoint::IsDiskPassportSuitableForDeployPrebootTest", passport,
             &drivers::state_machine::IDriverStateProcessor::IsSuitableForDeployPrebootTest);
}
ulo::ResultCode IsDiskPassportSuitableForRemovePrebootTest(const drivers::DiskPassport& passport) noexcept {
  return Ask("fde::endpoint::IsDiskPassportSuitableForRemovePrebootTest", passport,
             &drivers::state_machine::IDriverStateProcessor::IsSuitableForRemovePrebootTest);
}
ulo::ResultCode IsDiskPassportSuitableForDecryptionFinalization(const drivers::DiskPassport& passport) noexcept {
  return Ask("fde::endpoint::IsDiskPassportSuitableForDecryptionFinalization", passport,
             &drivers::state_machine::IDriverStateProcessor::IsSuitableForDecryptionFinalization);
}
ulo::ResultCode IsDiskPassportSuitableForGetPrebootTestStatus(const drivers::DiskPassport& passport) noexcept {
  return Ask("fde::endpoint::IsDiskPassportSuitableForGetPrebootTestStatus", passport,
             &drivers::state_machine::IDriverStateProcessor::IsSuitableForGetPrebootTestStatus);
}
ulo::ResultCode IsDiskSuitableForCopyingBootLogToUloLog(const drivers::DiskPassport& passport) noexcept {
  return Ask("fde::endpoint::IsDiskSuitableForCopyingBootLogToUloLog", passport,
             &drivers::state_machine::IDriverStateProcessor::IsSuitableForCopyingBootLog);
}

}  // namespace fde::endpoint
