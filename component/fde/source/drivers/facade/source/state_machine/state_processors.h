/*
 * Declares the transition table accessor and, through one macro, a final processor class for each
 * base state. Each class hands itself to DriverStateProcessorBase as the template argument, so the
 * shared code reads the class's base state, default runtime, traced name and answer set as static
 * members. The answer sets are defined in the matching source file.
 */
#pragma once
// The thirteen state processors, one per base state, in base-state order.

#include <span>

#include "drivers/facade/source/state_machine/driver_state_processor_base.h"

namespace fde::drivers::state_machine {

// The transition table: every allowed (transition, from pair) and the pair it leads to, in
// the order the processors register them (grouped by from base state).
std::span<const TransitionEntry> TransitionTable() noexcept;

// kName is the class name as written, so trace names follow the class name. The constructor passes
// kDefaultRuntimeState to the base. A new processor needs its own kAnswers definition and an
// explicit template instantiation in the source file.
#define FDE_DECLARE_STATE_PROCESSOR(Class, Base, DefaultRuntime)                                  \
  class Class final : public DriverStateProcessorBase<Class> {                                    \
   public:                                                                                        \
    static constexpr std::uint32_t kBaseState = base_state::Base;                                 \
    static constexpr std::uint32_t kDefaultRuntimeState = runtime_state::DefaultRuntime;          \
    static constexpr std::string_view kName = #Class;                                             \
    static const ProcessorAnswers kAnswers;                                                       \
    Class(ulo::ITracer* tracer, DriverStateManagerImpl* manager) noexcept                         \
        : DriverStateProcessorBase<Class>(tracer, manager, kDefaultRuntimeState) {}               \
  }

// The default runtime given here must be the runtime that this state's revert rows end in, and the
// runtime that cross-base rows entering this state name; PerformTransition does not set it on
// entry.
FDE_DECLARE_STATE_PROCESSOR(NotEncryptedStateProcessor, NotEncrypted, RuntimeNoUpdate);
// The three test-boot states share a default, and it is the runtime all their rows start from.
FDE_DECLARE_STATE_PROCESSOR(TestBootDeployedStateProcessor, TestBootDeployed, RuntimePrebootCompatibilityCheckDeployed);
FDE_DECLARE_STATE_PROCESSOR(TestBootSuccesfullyPassedStateProcessor, TestBootSuccesfullyPassed,
                            RuntimePrebootCompatibilityCheckDeployed);
FDE_DECLARE_STATE_PROCESSOR(TestBootFailedStateProcessor, TestBootFailed, RuntimePrebootCompatibilityCheckDeployed);
FDE_DECLARE_STATE_PROCESSOR(EncryptionIsInProgressStateProcessor, EncryptionIsInProgress, RuntimeNoUpdate);
FDE_DECLARE_STATE_PROCESSOR(EncryptedTotallyStateProcessor, EncryptedTotally, RuntimeNoUpdate);
FDE_DECLARE_STATE_PROCESSOR(DecryptionIsInProgressStateProcessor, DecryptionIsInProgress, RuntimeNoUpdate);
// DecryptionComplete rests in RuntimeDecryptionComplete, the runtime its only row starts from.
// That row converts the disk back to NotEncrypted.
FDE_DECLARE_STATE_PROCESSOR(DecryptionCompleteStateProcessor, DecryptionComplete, RuntimeDecryptionComplete);
FDE_DECLARE_STATE_PROCESSOR(SeamlessUpdateInitiatedForSecondaryDiskStateProcessor,
                            SeamlessUpdateInitiatedForSecondaryDisk, RuntimeSeamlessUpdateForwardPending);
FDE_DECLARE_STATE_PROCESSOR(SeamlessUpdateInitiatedForBootDiskStateProcessor, SeamlessUpdateInitiatedForBootDisk,
                            RuntimeSeamlessUpdateForwardPending);
FDE_DECLARE_STATE_PROCESSOR(SeamlessUpdateTestBootPassedStateProcessor, SeamlessUpdateTestBootPassed,
                            RuntimeSeamlessUpdateForwardPending);
FDE_DECLARE_STATE_PROCESSOR(SeamlessUpdateTestBootFailedStateProcessor, SeamlessUpdateTestBootFailed,
                            RuntimeSeamlessUpdateForwardPending);
// The rollback-pending state has its own default runtime, and its single row starts from it.
FDE_DECLARE_STATE_PROCESSOR(SeamlessUpdateRollbackPendingStateProcessor, SeamlessUpdateRollbackPending,
                            RuntimeSeamlessUpdateRollbackPending);

#undef FDE_DECLARE_STATE_PROCESSOR

}  // namespace fde::drivers::state_machine
