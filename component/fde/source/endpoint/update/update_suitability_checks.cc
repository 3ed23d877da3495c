/*
 * Decides, for one disk passport and the update's target creator info, whether each phase takes,
 * skips or refuses the disk. Every phase check first runs the common check through
 * PassesCommonCheck, which stops on a creator mismatch, a downgrade or a manually unlocked disk.
 * It then asks the disk's current state processor that phase's question, folded into a PhaseAnswer
 * by AskProcessor. When the processor reports nothing left to do, the version comparison tells a
 * finished phase from a refused one. Refusals are traced with the passport, and skips are traced
 * at info level with result 0.
 */
#include "endpoint/update/update_suitability_checks.h"

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/state_machine/idriver_state_processor.h"
#include "endpoint/deployment/passport_predicates.h"

namespace fde::endpoint::update {
namespace {

using ulo::trace::Function;
using Processor = drivers::state_machine::IDriverStateProcessor;
using PhaseQuestion = bool (Processor::*)(bool&) const noexcept;

// kDone means the processor accepts the state but reports nothing left to do for the phase.
enum class PhaseAnswer { kNotSuitable, kSuitable, kDone };

// A passport without a state machine is not suitable for any phase.
PhaseAnswer AskProcessor(const drivers::DiskPassport& passport, PhaseQuestion question) noexcept {
  const Processor* processor = drivers::CurrentStateProcessor(passport);
  if (processor == nullptr) return PhaseAnswer::kNotSuitable;
  bool nothingToDo = false;
  // The pointer-to-member lets this one helper ask any of the three phase questions.
  if (!(processor->*question)(nothingToDo)) return PhaseAnswer::kNotSuitable;
  return nothingToDo ? PhaseAnswer::kDone : PhaseAnswer::kSuitable;
}

template <class LineT>
LineT& AppendVersion(LineT& line, const ulo::Version& version) noexcept {
  line << version.major << "." << version.minor << "." << version.build << "." << version.revision;
  return line;
}

template <class LineT>
LineT& AppendPassport(LineT& line, const drivers::DiskPassport& passport) noexcept {
  // The passport is formatted only when line tests true.
  if (line) drivers::PrintDiskPassport(line.record(), passport);
  return line;
}

// 0xA0220004 with `text` and the passport.
ulo::ResultCode RefuseState(const Function& fn, const char* text, const drivers::DiskPassport& passport) noexcept {
  auto line = fn.Fail(kDiskStateDoesNotAllow);
  line << text;
  AppendPassport(line, passport);
  return line;
}

// Runs the common check for a phase: true when the phase rule is to run next. Otherwise
// `result` is what the phase check returns.
bool PassesCommonCheck(const Function& fn, const drivers::DiskPassport& passport, const TargetCreatorInfo& target,
                       bool& skip, ulo::ResultCode& result, const char* failureText) noexcept {
  // The common check writes skip itself, setting it true before any test.
  result = IsDiskSuitableForAllUpdateOperations(passport, target, skip);
  if (ulo::Failed(result)) {
    // Only initiate passes failure text; the other phases return the common check's failure
    // without a message of their own.
    if (failureText != nullptr) fn.Failed(result) << failureText;
    return false;
  }
  if (skip) {
    fn.Failed(0, ulo::trace_level::kInfo) << "skipping disk because of disk common state";
    result = 0;
    return false;
  }
  // Reset to true, so a phase rule must clear it explicitly; every path that does not reach skip =
  // false leaves the disk skipped.
  skip = true;
  return true;
}

}  // namespace

int CompareVersions(const ulo::Version& left, const ulo::Version& right) noexcept {
  // Parts are compared major first. Example: {11,18,1,0} against {11,18,0,9} ties at major and
  // minor, then build 1 > 0 gives 1 and the revision is never read.
  const std::uint16_t l[] = {left.major, left.minor, left.build, left.revision};
  const std::uint16_t r[] = {right.major, right.minor, right.build, right.revision};
  for (int i = 0; i < 4; ++i) {
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  }
  return 0;
}

ulo::ResultCode IsDiskSuitableForAllUpdateOperations(const drivers::DiskPassport& passport,
                                                     const TargetCreatorInfo& target, bool& skip) noexcept {
  const Function fn("fde::endpoint::update::IsDiskSuitableForAllUpdateOperations");
  // Starts true, so both refusals and the manual-unlock case leave it true; only a nonzero
  // autounlock clears it.
  skip = true;
  if (passport.creator.text != target.text) {
    return fn.Fail(kCreatorDoesNotAllowUpdate) << "expected metadata tag [" << target.text << "], got ["
                                               << passport.creator.text << "], tags should be same";
  }
  // Only a strictly greater version is refused; equal versions pass and are handled by each phase.
  if (CompareVersions(passport.creator.version, target.version) > 0) {
    auto line = fn.Fail(kCreatorDoesNotAllowUpdate);
    line << "cannot update (downgrade) to previous version, current version is [";
    AppendVersion(line, passport.creator.version) << "], requested update to version [";
    AppendVersion(line, target.version) << "]";
    return line;
  }
  // Zero autounlock is not a failure: result 0 with skip still true.
  if (passport.autounlock != 0) {
    skip = false;
  } else {
    fn.Failed(0, ulo::trace_level::kInfo) << "disk is not unlocked automatically, skipping from update";
  }
  return 0;
}

ulo::ResultCode IsDiskSuitableForInitiateUpdate(const drivers::DiskPassport& passport, const TargetCreatorInfo& target,
                                                bool& skip) noexcept {
  const Function fn("fde::endpoint::update::IsDiskSuitableForInitiateUpdate");
  ulo::ResultCode result = 0;
  if (!PassesCommonCheck(fn, passport, target, skip, result, "disk common state is not suitable for initiate update"))
    return result;
  // Checked before the state, so a disk already at the target version is skipped even in a state
  // initiate would refuse.
  if (CompareVersions(passport.creator.version, target.version) == 0) {
    auto line = fn.Failed(0, ulo::trace_level::kInfo);
    line << "skipping disk, because it already has same version: ";
    AppendVersion(line, passport.creator.version);
    return 0;
  }
  switch (AskProcessor(passport, &Processor::IsSuitableForInitiateUpdate)) {
    case PhaseAnswer::kNotSuitable:
      return RefuseState(fn, "disk has invalid state: ", passport);
    // skip is still true from PassesCommonCheck.
    case PhaseAnswer::kDone:
      fn.Failed(0, ulo::trace_level::kInfo) << "disk is prepared for update, skipping";
      return 0;
    case PhaseAnswer::kSuitable:
      break;
  }
  skip = false;
  return 0;
}

ulo::ResultCode IsDiskSuitableForUpdateCompletion(const drivers::DiskPassport& passport,
                                                  const TargetCreatorInfo& target, bool& skip) noexcept {
  const Function fn("fde::endpoint::update::IsDiskSuitableForUpdateCompletion");
  ulo::ResultCode result = 0;
  if (!PassesCommonCheck(fn, passport, target, skip, result, nullptr)) return result;
  switch (AskProcessor(passport, &Processor::IsSuitableForUpdateCompletion)) {
    case PhaseAnswer::kNotSuitable:
      return RefuseState(fn, "disk has incorrect state: ", passport);
    case PhaseAnswer::kSuitable:
      skip = false;
      return 0;
    case PhaseAnswer::kDone:
      break;
  }
  // Nothing to do while the version is older means initiate never ran for this disk, so it is
  // refused. At the target version the completion is taken as already done and the disk is
  // skipped.
  if (CompareVersions(passport.creator.version, target.version) < 0) {
    return fn.Fail(kDiskStateDoesNotAllow)
           << "cannot complete update for disk with old version, Initiate was not called for this disk";
  }
  fn.Failed(0, ulo::trace_level::kInfo) << "update for this disk already completed (or not started), skipping";
  return 0;
}

ulo::ResultCode IsDiskSuitableForRollbackUpdate(const drivers::DiskPassport& passport, const TargetCreatorInfo& target,
                                                bool& skip) noexcept {
  const Function fn("fde::endpoint::update::IsDiskSuitableForRollbackUpdate");
  ulo::ResultCode result = 0;
  if (!PassesCommonCheck(fn, passport, target, skip, result, nullptr)) return result;
  switch (AskProcessor(passport, &Processor::IsSuitableForRollbackUpdate)) {
    case PhaseAnswer::kNotSuitable:
      return RefuseState(fn, "The disk state is not suitable for update rollback: ", passport);
    case PhaseAnswer::kSuitable:
      skip = false;
      return 0;
    case PhaseAnswer::kDone:
      break;
  }
  // Nothing to do while still at the target version is refused. Since downgrades were already
  // refused, any other version here is older and counts as already rolled back.
  if (CompareVersions(passport.creator.version, target.version) == 0) {
    return fn.Fail(kDiskStateDoesNotAllow) << "cannot rollback disk with current version";
  }
  fn.Failed(0, ulo::trace_level::kInfo) << "rollback for this disk already performed, skipping";
  return 0;
}

}  // namespace fde::endpoint::update
