/*
 * Defines the transition table and each base state's fixed answers, and implements the processor
 * template that every state processor shares. Init copies the table rows that start in the
 * processor's base state into its own table_, checking each one. After that, SetRuntimeState,
 * GetTransitionInfo and PerformTransition look rows up by (transition, base state, current
 * runtime_). Before Init the processor's table is empty, so every lookup fails and every runtime
 * state is refused. A row that leaves the base state resets this processor's runtime and asks the
 * manager to make the target base state's processor current.
 */
#include "drivers/facade/source/state_machine/state_processors.h"

#include <array>

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/state_machine/driver_state_manager_impl.h"

namespace fde::drivers::state_machine {
namespace {

using namespace base_state;     // NOLINT: the table reads as the driver's own
using namespace runtime_state;  // NOLINT
using namespace transitions;    // NOLINT

// Argument order follows the table's columns (from pair, transition, to pair), but the result
// stores the transition first, as TransitionEntry lays it out.
constexpr TransitionEntry Row(std::uint32_t from_base, std::uint32_t from_runtime, std::uint32_t transition,
                              std::uint32_t to_base, std::uint32_t to_runtime) noexcept {
  return TransitionEntry{transition, TransitionInfo{DriverState{from_base, from_runtime}, DriverState{to_base, to_runtime}}};
}

// Rows are grouped by from base state in enum order, and each processor registers its group in
// this order. The test checks the size 39, the per-group counts and that row 1 is DeployTestBoot,
// so adding or moving a row means updating the array bound and that test. RevertToBaseState rows
// must end in their base state's default runtime, or AddTransitionInfo rejects them at Init.
constexpr std::array<TransitionEntry, 39> kTable = {
    // NotEncrypted
    Row(NotEncrypted, RuntimeNoUpdate, SetPrimaryUnencryptedAreas, NotEncrypted, RuntimeEncryptionReady),
    Row(NotEncrypted, RuntimeEncryptionReady, DeployTestBoot, TestBootDeployed, RuntimePrebootCompatibilityCheckDeployed),
    Row(NotEncrypted, RuntimeEncryptionReady, StartEncryption, NotEncrypted, RuntimeEncryptionStarting),
    Row(NotEncrypted, RuntimeEncryptionStarting, EncryptionStartingToEncryptionIsInProgress, EncryptionIsInProgress,
        RuntimeNoUpdate),
    Row(NotEncrypted, RuntimeEncryptionReady, CollectUsedSpaceMap, NotEncrypted, RuntimeCollectingUsedSpaceMapInProgress),
    Row(NotEncrypted, RuntimeCollectingUsedSpaceMapInProgress, MergeUsedSpaceMap, NotEncrypted, RuntimeUsedSpaceMerged),
    Row(NotEncrypted, RuntimeUsedSpaceMerged, StartEncryption, NotEncrypted, RuntimeEncryptionStarting),
    Row(NotEncrypted, RuntimeNoUpdate, RevertToBaseState, NotEncrypted, RuntimeNoUpdate),
    Row(NotEncrypted, RuntimeEncryptionReady, RevertToBaseState, NotEncrypted, RuntimeNoUpdate),
    Row(NotEncrypted, RuntimeCollectingUsedSpaceMapInProgress, RevertToBaseState, NotEncrypted, RuntimeNoUpdate),
    Row(NotEncrypted, RuntimeUsedSpaceMerged, RevertToBaseState, NotEncrypted, RuntimeNoUpdate),
    // TestBootDeployed
    Row(TestBootDeployed, RuntimePrebootCompatibilityCheckDeployed, ConvertDiskToUnmanagedState, NotEncrypted,
        RuntimeNoUpdate),
    // TestBootSuccesfullyPassed
    Row(TestBootSuccesfullyPassed, RuntimePrebootCompatibilityCheckDeployed, ConvertDiskToUnmanagedState, NotEncrypted,
        RuntimeNoUpdate),
    Row(TestBootSuccesfullyPassed, RuntimePrebootCompatibilityCheckDeployed, StartEncryption, TestBootSuccesfullyPassed,
        RuntimeEncryptionStarting),
    Row(TestBootSuccesfullyPassed, RuntimeEncryptionStarting, EncryptionStartingToEncryptionIsInProgress,
        EncryptionIsInProgress, RuntimeNoUpdate),
    Row(TestBootSuccesfullyPassed, RuntimePrebootCompatibilityCheckDeployed, CollectUsedSpaceMap,
        TestBootSuccesfullyPassed, RuntimeCollectingUsedSpaceMapInProgress),
    Row(TestBootSuccesfullyPassed, RuntimeCollectingUsedSpaceMapInProgress, MergeUsedSpaceMap, TestBootSuccesfullyPassed,
        RuntimeUsedSpaceMerged),
    Row(TestBootSuccesfullyPassed, RuntimeUsedSpaceMerged, StartEncryption, TestBootSuccesfullyPassed,
        RuntimeEncryptionStarting),
    Row(TestBootSuccesfullyPassed, RuntimePrebootCompatibilityCheckDeployed, RevertToBaseState, TestBootSuccesfullyPassed,
        RuntimePrebootCompatibilityCheckDeployed),
    Row(TestBootSuccesfullyPassed, RuntimeCollectingUsedSpaceMapInProgress, RevertToBaseState, TestBootSuccesfullyPassed,
        RuntimePrebootCompatibilityCheckDeployed),
    Row(TestBootSuccesfullyPassed, RuntimeUsedSpaceMerged, RevertToBaseState, TestBootSuccesfullyPassed,
        RuntimePrebootCompatibilityCheckDeployed),
    // TestBootFailed
    Row(TestBootFailed, RuntimePrebootCompatibilityCheckDeployed, ConvertDiskToUnmanagedState, NotEncrypted,
        RuntimeNoUpdate),
    // EncryptionIsInProgress
    Row(EncryptionIsInProgress, RuntimeNoUpdate, EncryptionIsInProgressToEncryptedTotally, EncryptedTotally,
        RuntimeNoUpdate),
    // EncryptedTotally
    Row(EncryptedTotally, RuntimeNoUpdate, StartDecryption, EncryptedTotally, RuntimeDecryptionStarting),
    Row(EncryptedTotally, RuntimeDecryptionStarting, DecryptionStartingToDecryptionIsInProgress, DecryptionIsInProgress,
        RuntimeNoUpdate),
    Row(EncryptedTotally, RuntimeNoUpdate, SetSecondaryUnencryptedAreas, EncryptedTotally, RuntimeSeamlessUpdatePrepared),
    Row(EncryptedTotally, RuntimeSeamlessUpdatePrepared, InitiateSeamlessUpdateForSecondaryDisk,
        SeamlessUpdateInitiatedForSecondaryDisk, RuntimeSeamlessUpdateForwardPending),
    Row(EncryptedTotally, RuntimeSeamlessUpdatePrepared, InitiateSeamlessUpdateForBootDisk,
        SeamlessUpdateInitiatedForBootDisk, RuntimeSeamlessUpdateForwardPending),
    Row(EncryptedTotally, RuntimeNoUpdate, RevertToBaseState, EncryptedTotally, RuntimeNoUpdate),
    Row(EncryptedTotally, RuntimeSeamlessUpdatePrepared, RevertToBaseState, EncryptedTotally, RuntimeNoUpdate),
    // DecryptionIsInProgress
    Row(DecryptionIsInProgress, RuntimeNoUpdate, DecryptionIsInProgressToDecryptionComplete, DecryptionComplete,
        RuntimeDecryptionComplete),
    // DecryptionComplete
    Row(DecryptionComplete, RuntimeDecryptionComplete, ConvertDiskToUnmanagedState, NotEncrypted, RuntimeNoUpdate),
    // SeamlessUpdateInitiatedForSecondaryDisk
    Row(SeamlessUpdateInitiatedForSecondaryDisk, RuntimeSeamlessUpdateForwardPending, RollbackSeamlessUpdate,
        EncryptedTotally, RuntimeNoUpdate),
    Row(SeamlessUpdateInitiatedForSecondaryDisk, RuntimeSeamlessUpdateForwardPending, CommitSeamlessUpdate,
        EncryptedTotally, RuntimeNoUpdate),
    // SeamlessUpdateInitiatedForBootDisk
    Row(SeamlessUpdateInitiatedForBootDisk, RuntimeSeamlessUpdateForwardPending, RollbackSeamlessUpdate,
        EncryptedTotally, RuntimeNoUpdate),
    // SeamlessUpdateTestBootPassed
    Row(SeamlessUpdateTestBootPassed, RuntimeSeamlessUpdateForwardPending, RollbackSeamlessUpdate, EncryptedTotally,
        RuntimeNoUpdate),
    Row(SeamlessUpdateTestBootPassed, RuntimeSeamlessUpdateForwardPending, CommitSeamlessUpdate, EncryptedTotally,
        RuntimeNoUpdate),
    // SeamlessUpdateTestBootFailed
    Row(SeamlessUpdateTestBootFailed, RuntimeSeamlessUpdateForwardPending, RollbackSeamlessUpdate, EncryptedTotally,
        RuntimeNoUpdate),
    // SeamlessUpdateRollbackPending
    Row(SeamlessUpdateRollbackPending, RuntimeSeamlessUpdateRollbackPending, RollbackSeamlessUpdate, EncryptedTotally,
        RuntimeNoUpdate),
};

// Starts from a default ProcessorAnswers and sets each listed bool member to true; every other
// field, including the two-element arrays, keeps its default.
constexpr ProcessorAnswers Answers(std::initializer_list<bool ProcessorAnswers::*> set) {
  ProcessorAnswers answers;
  for (auto field : set) answers.*field = true;
  return answers;
}

using A = ProcessorAnswers;

// Every base state but NotEncrypted and SeamlessUpdateInitiatedForSecondaryDisk may be
// customised and have its boot log copied.
constexpr ProcessorAnswers WithBootLog(ProcessorAnswers answers) {
  answers.prebootCustomizations = true;
  answers.copyingBootLog = true;
  return answers;
}

// Marks encrypted data as present and makes rollback valid with something to do. Completion is
// either valid with work or invalid with nothing to do. For example, SeamlessUpdate(x, false)
// gives updateCompletion {false, true}, which the test reads as "not valid, nothing to do" for the
// boot-disk state.
constexpr ProcessorAnswers SeamlessUpdate(ProcessorAnswers answers, bool completion) {
  answers.encryptedDataPresent = true;
  answers.rollbackUpdate[0] = true;
  answers.rollbackUpdate[1] = false;
  answers.updateCompletion[0] = completion;
  answers.updateCompletion[1] = !completion;
  return answers;
}

// EncryptedTotally is the only state where initiating an update is valid with work to do. Rollback
// and completion are made valid, but their nothing-to-do element keeps its default, which the test
// expects to be true: valid, but nothing to do.
constexpr ProcessorAnswers EncryptedTotallyAnswers() {
  ProcessorAnswers answers =
      WithBootLog(Answers({&A::decryptionStartApplies, &A::encryptedDataPresent}));
  answers.initiateUpdate[0] = true;
  answers.initiateUpdate[1] = false;
  answers.rollbackUpdate[0] = true;
  answers.updateCompletion[0] = true;
  return answers;
}

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the program's whole run.
std::span<const TransitionEntry> TransitionTable() noexcept { return kTable; }

// NotEncrypted is one of two states without boot-log copying or customizations; it alone may
// deploy the preboot test.
const ProcessorAnswers NotEncryptedStateProcessor::kAnswers =
    Answers({&A::deployPrebootTest, &A::encryptionStartApplies});
const ProcessorAnswers TestBootDeployedStateProcessor::kAnswers =
    WithBootLog(Answers({&A::removePrebootTest, &A::getPrebootTestStatus}));
const ProcessorAnswers TestBootSuccesfullyPassedStateProcessor::kAnswers =
    WithBootLog(Answers({&A::removePrebootTest, &A::getPrebootTestStatus, &A::encryptionStartApplies}));
const ProcessorAnswers TestBootFailedStateProcessor::kAnswers =
    WithBootLog(Answers({&A::removePrebootTest, &A::getPrebootTestStatus}));
const ProcessorAnswers EncryptionIsInProgressStateProcessor::kAnswers =
    WithBootLog(Answers({&A::encryptedDataPresent}));
// Built by a helper because this state sets array elements that Answers cannot express.
const ProcessorAnswers EncryptedTotallyStateProcessor::kAnswers = EncryptedTotallyAnswers();
const ProcessorAnswers DecryptionIsInProgressStateProcessor::kAnswers =
    WithBootLog(Answers({&A::encryptedDataPresent}));
const ProcessorAnswers DecryptionCompleteStateProcessor::kAnswers =
    WithBootLog(Answers({&A::decryptionFinalization}));
// The secondary-disk update state skips WithBootLog and is the only update state whose completion
// is valid with work to do, besides TestBootPassed.
const ProcessorAnswers SeamlessUpdateInitiatedForSecondaryDiskStateProcessor::kAnswers =
    SeamlessUpdate(ProcessorAnswers{}, true);
const ProcessorAnswers SeamlessUpdateInitiatedForBootDiskStateProcessor::kAnswers =
    SeamlessUpdate(WithBootLog(ProcessorAnswers{}), false);
const ProcessorAnswers SeamlessUpdateTestBootPassedStateProcessor::kAnswers =
    SeamlessUpdate(WithBootLog(ProcessorAnswers{}), true);
const ProcessorAnswers SeamlessUpdateTestBootFailedStateProcessor::kAnswers =
    SeamlessUpdate(WithBootLog(ProcessorAnswers{}), false);
const ProcessorAnswers SeamlessUpdateRollbackPendingStateProcessor::kAnswers =
    SeamlessUpdate(WithBootLog(ProcessorAnswers{}), false);

// ---- DriverStateProcessorBase ------------------------------------------------------------

template <class P>
std::string DriverStateProcessorBase<P>::QualifiedName(std::string_view operation) {
  // The trace text must match this exact spelling; the test searches for it, followed by "::" and
  // the operation name and "(".
  std::string name = "fde::drivers::state_machine::DriverStateProcessorBase<class fde::drivers::state_machine::";
  name.append(P::kName).append(">::").append(operation);
  return name;
}

// Linear scan of this processor's own rows. It returns the first row whose key (transition, from
// base, from runtime) matches, or nullptr. AddTransitionInfo keeps keys unique, so the first match
// is the only one.
template <class P>
const TransitionEntry* DriverStateProcessorBase<P>::Find(std::uint32_t transition, std::uint32_t base,
                                                         std::uint32_t runtime) const noexcept {
  for (const TransitionEntry& entry : table_)
    if (entry.transition == transition && entry.info.from.base == base && entry.info.from.runtime == runtime)
      return &entry;
  return nullptr;
}

// The function-local static builds the traced name once per processor type, on first call. On a
// second Init the first row of the group is already registered, so Init stops there with
// kAlreadyDone and adds nothing.
template <class P>
ulo::ResultCode DriverStateProcessorBase<P>::Init() noexcept {
  static const std::string kName = QualifiedName("Init");
  const ulo::trace::Function fn(kName, tracer_);
  for (const TransitionEntry& entry : TransitionTable()) {
    // Keeps only the rows that start in this processor's base state. They are appended in table
    // order, so the processor's rows keep kTable's order.
    if (entry.info.from.base != P::kBaseState) continue;
    ULO_RETURN_IF_FAILED(fn, AddTransitionInfo(entry))
        << "Failed to add transition transitions::" << TransitionName(entry.transition)
        << ": {base_state::" << BaseStateName(entry.info.from.base)
        << ",runtime_state::" << RuntimeStateName(entry.info.from.runtime)
        << "} -> {base_state::" << BaseStateName(entry.info.to.base)
        << ",runtime_state::" << RuntimeStateName(entry.info.to.runtime) << "}";
  }
  return 0;
}

// Validates one row, then appends it. A failure leaves the table as it was.
template <class P>
ulo::ResultCode DriverStateProcessorBase<P>::AddTransitionInfo(const TransitionEntry& entry) noexcept {
  static const std::string kName = QualifiedName("AddTransitionInfo");
  const ulo::trace::Function fn(kName, tracer_);
  const TransitionInfo& info = entry.info;
  // A revert row must stay in this base state and land on the default runtime; it may equal its
  // own from pair, as in NotEncrypted/RuntimeNoUpdate reverting to itself. Any other row must
  // change the pair. For example, a TestBootDeployed revert ending in RuntimeNoUpdate fails,
  // because that state's default is RuntimePrebootCompatibilityCheckDeployed.
  const bool valid = entry.transition == transitions::RevertToBaseState
                         ? info.from.base == P::kBaseState && info.to.base == P::kBaseState &&
                               info.to.runtime == P::kDefaultRuntimeState
                         : info.from != info.to;
  ULO_FAIL_IF(fn, !valid, ulo::result::kInvalidArgument) << "invalid transition entry";
  // A second row with the same key would make lookups ambiguous, so it is refused with
  // kAlreadyDone.
  ULO_FAIL_IF(fn, Find(entry.transition, info.from.base, info.from.runtime) != nullptr, ulo::result::kAlreadyDone)
      << "transition info already registered";
  ULO_RETURN_IF_FAILED(fn, table_.append(entry)) << "failed to add transition info";
  return 0;
}

// Accepts a runtime only if at least one registered row starts from it. Runtime states that only
// appear as targets, or that no enum member has (9), are refused, and runtime_ is left as it was.
template <class P>
ulo::ResultCode DriverStateProcessorBase<P>::SetRuntimeState(std::uint32_t runtime) noexcept {
  static const std::string kName = QualifiedName("SetRuntimeState");
  const ulo::trace::Function fn(kName, tracer_);
  bool accepted = false;
  for (const TransitionEntry& entry : table_) accepted = accepted || entry.info.from.runtime == runtime;
  ULO_FAIL_IF(fn, !accepted, ulo::result::kInvalidArgument) << "unknown runtime state: " << ulo::trace::Code(runtime);
  runtime_ = runtime;
  return 0;
}

// Looks up the row for the current runtime_. On kNotFound, info is not written.
template <class P>
ulo::ResultCode DriverStateProcessorBase<P>::GetTransitionInfo(std::uint32_t transition,
                                                              TransitionInfo& info) const noexcept {
  static const std::string kName = QualifiedName("GetTransitionInfo");
  const ulo::trace::Function fn(kName, tracer_);
  const TransitionEntry* entry = Find(transition, P::kBaseState, runtime_);
  ULO_FAIL_IF(fn, entry == nullptr, ulo::result::kNotFound)
      << "cannot find transition info for " << ulo::trace::Code(transition);
  info = entry->info;
  return 0;
}

// Works from the current runtime_. A row that stays in this base state goes through
// SetRuntimeState, so its target runtime must itself start some row here, or the call fails. Every
// same-base row in kTable meets this; for example, StartEncryption leads to
// RuntimeEncryptionStarting, which starts EncryptionStartingToEncryptionIsInProgress.
template <class P>
ulo::ResultCode DriverStateProcessorBase<P>::PerformTransition(std::uint32_t transition) noexcept {
  static const std::string kName = QualifiedName("PerformTransition");
  const ulo::trace::Function fn(kName, tracer_);
  const TransitionEntry* entry = Find(transition, P::kBaseState, runtime_);
  ULO_FAIL_IF(fn, entry == nullptr, ulo::result::kNotFound)
      << "cannot find transition info for " << ulo::trace::Code(transition);
  if (entry->info.to.base == entry->info.from.base) return SetRuntimeState(entry->info.to.runtime);
  // Leaving this base state: a processor that is not current rests in its default runtime
  // state, and the target, resting in its own, is where the row leads.
  const std::uint32_t target = entry->info.to.base;
  (void)ResetRuntimeState();
  // to.runtime is not passed on, so the target keeps its current runtime state. Every cross-base
  // row in kTable names the target's default runtime, which is why the outcome matches the table.
  // The function returns success whatever MakeCurrent does.
  manager_->MakeCurrent(target);
  return 0;
}

// The member templates are defined only in this file, so each processor type is instantiated here;
// without a line for a processor, other files that use it fail to link.
template class DriverStateProcessorBase<NotEncryptedStateProcessor>;
template class DriverStateProcessorBase<TestBootDeployedStateProcessor>;
template class DriverStateProcessorBase<TestBootSuccesfullyPassedStateProcessor>;
template class DriverStateProcessorBase<TestBootFailedStateProcessor>;
template class DriverStateProcessorBase<EncryptionIsInProgressStateProcessor>;
template class DriverStateProcessorBase<EncryptedTotallyStateProcessor>;
template class DriverStateProcessorBase<DecryptionIsInProgressStateProcessor>;
template class DriverStateProcessorBase<DecryptionCompleteStateProcessor>;
template class DriverStateProcessorBase<SeamlessUpdateInitiatedForSecondaryDiskStateProcessor>;
template class DriverStateProcessorBase<SeamlessUpdateInitiatedForBootDiskStateProcessor>;
template class DriverStateProcessorBase<SeamlessUpdateTestBootPassedStateProcessor>;
template class DriverStateProcessorBase<SeamlessUpdateTestBootFailedStateProcessor>;
template class DriverStateProcessorBase<SeamlessUpdateRollbackPendingStateProcessor>;

}  // namespace fde::drivers::state_machine
