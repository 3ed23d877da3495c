/*
 * Implements one disk's state machine. Construct fills a fixed array with one processor per base
 * state, and SetState picks the current processor. StartTransition hands out a
 * DriverStateTransition that keeps the machine busy until that object is completed or destroyed.
 * While it is busy, SetState and further StartTransition calls fail. Complete asks the current
 * processor to perform the transition, which may switch processors through MakeCurrent, and then
 * clears the busy flag.
 */
#include "drivers/facade/source/state_machine/driver_state_manager_impl.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/state_machine/state_processors.h"

namespace fde::drivers::state_machine {
namespace {

template <class P>
ulo::ResultCode Register(const ulo::trace::Function& fn, ulo::ITracer* tracer, DriverStateManagerImpl* owner,
                         std::unique_ptr<IDriverStateProcessor>& slot) noexcept {
  std::unique_ptr<P> processor(new (std::nothrow) P(tracer, owner));
  // An allocation failure is reported with kInvalidArgument and the processor's kName.
  ULO_FAIL_IF(fn, processor == nullptr, ulo::result::kInvalidArgument) << "cannot create state processor " << P::kName;
  // The processor is stored before Init, so a processor whose Init fails stays in its slot.
  slot = std::move(processor);
  ULO_RETURN_IF_FAILED(fn, slot->Init()) << "failed to initialize " << P::kName;
  return 0;
}

}  // namespace

// True only when every one of the kCount slots holds a processor. It serves as the "constructed"
// test in SetState and as the duplicate guard in Construct.
bool DriverStateManagerImpl::AllRegistered() const noexcept {
  for (const auto& processor : processors_)
    if (processor == nullptr) return false;
  return true;
}

ulo::ResultCode DriverStateManagerImpl::RegisterAllDriverStateProcessors() noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverStateManagerImpl::RegisterAllDriverStateProcessors",
                                tracer_);
  ulo::ITracer* tracer = tracer_.get();
  ulo::ResultCode rc = 0;
  // The null tag pointer only carries the processor type to the lambda. After the first failure
  // every later call does nothing, so that failure's code is returned and later slots stay empty.
  auto next = [&](auto* tag, std::uint32_t base) {
    using P = std::remove_pointer_t<decltype(tag)>;
    // A non-negative rc counts as success here.
    if (rc >= 0) rc = Register<P>(fn, tracer, this, processors_[base]);
  };
  // Each processor goes into the slot indexed by its base state, so processors_[b] serves base
  // state b.
  next(static_cast<NotEncryptedStateProcessor*>(nullptr), base_state::NotEncrypted);
  next(static_cast<TestBootDeployedStateProcessor*>(nullptr), base_state::TestBootDeployed);
  next(static_cast<TestBootSuccesfullyPassedStateProcessor*>(nullptr), base_state::TestBootSuccesfullyPassed);
  next(static_cast<TestBootFailedStateProcessor*>(nullptr), base_state::TestBootFailed);
  next(static_cast<EncryptionIsInProgressStateProcessor*>(nullptr), base_state::EncryptionIsInProgress);
  next(static_cast<EncryptedTotallyStateProcessor*>(nullptr), base_state::EncryptedTotally);
  next(static_cast<DecryptionIsInProgressStateProcessor*>(nullptr), base_state::DecryptionIsInProgress);
  next(static_cast<DecryptionCompleteStateProcessor*>(nullptr), base_state::DecryptionComplete);
  next(static_cast<SeamlessUpdateInitiatedForSecondaryDiskStateProcessor*>(nullptr),
       base_state::SeamlessUpdateInitiatedForSecondaryDisk);
  next(static_cast<SeamlessUpdateInitiatedForBootDiskStateProcessor*>(nullptr),
       base_state::SeamlessUpdateInitiatedForBootDisk);
  next(static_cast<SeamlessUpdateTestBootPassedStateProcessor*>(nullptr), base_state::SeamlessUpdateTestBootPassed);
  next(static_cast<SeamlessUpdateTestBootFailedStateProcessor*>(nullptr), base_state::SeamlessUpdateTestBootFailed);
  next(static_cast<SeamlessUpdateRollbackPendingStateProcessor*>(nullptr), base_state::SeamlessUpdateRollbackPending);
  return rc;
}

ulo::ResultCode DriverStateManagerImpl::Construct() noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverStateManagerImpl::Construct", tracer_);
  // A second Construct after full registration fails here instead of rebuilding the processors.
  ULO_FAIL_IF(fn, AllRegistered(), ulo::result::kAlreadyDone) << "duplicate construction detected";
  ULO_RETURN_IF_FAILED(fn, RegisterAllDriverStateProcessors()) << "failed to register state processors";
  return 0;
}

ulo::ResultCode DriverStateManagerImpl::SetState(std::uint32_t base) noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverStateManagerImpl::SetState", tracer_);
  // Before construction there is no processor to make current.
  ULO_FAIL_IF(fn, !AllRegistered(), ulo::result::kNotInitialized) << "state processors are not registered";
  // The active transition must end, through Complete or the transition object's destructor, before
  // the state can be replaced.
  ULO_FAIL_IF(fn, transitionActive_, ulo::result::kInvalidState) << "cannot change state if transition is active";
  // The base state may come from disk or from the driver: never an index past the table.
  ULO_FAIL_IF(fn, base >= base_state::kCount, ulo::result::kInvalidArgument)
      << "unknown base state: " << ulo::trace::Code(base);
  // The processor being left goes back to its default runtime state, so re-entering that base
  // state starts fresh. A failed reset is ignored.
  if (current_ != nullptr) (void)current_->ResetRuntimeState();
  current_ = processors_[base].get();
  return 0;
}

// If the base step fails, the runtime state is untouched. If the runtime step fails, the base
// state has already changed.
ulo::ResultCode DriverStateManagerImpl::SetState(std::uint32_t base, std::uint32_t runtime) noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverStateManagerImpl::SetState", tracer_);
  ULO_RETURN_IF_FAILED(fn, SetState(base)) << "failed to set base state: " << ulo::trace::Code(base);
  ULO_RETURN_IF_FAILED(fn, current_->SetRuntimeState(runtime))
      << "failed to set runtime state: " << ulo::trace::Code(runtime);
  return 0;
}

ulo::ResultCode DriverStateManagerImpl::StartTransition(std::uint32_t transition, DriverStateTransition& out) noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverStateManagerImpl::StartTransition", tracer_);
  // Only one transition may run at a time; EndTransition clears the flag.
  ULO_FAIL_IF(fn, transitionActive_, ulo::result::kAlreadyDone) << "another transition is active";
  ULO_FAIL_IF(fn, current_ == nullptr, ulo::result::kInvalidState) << "state is not set";
  TransitionInfo info;
  // The current processor's table decides whether this transition exists from its base and runtime
  // pair. If it does not, nothing is marked active and `out` is left as it was.
  ULO_RETURN_IF_FAILED(fn, current_->GetTransitionInfo(transition, info))
      << "cannot get transition info for transition " << ulo::trace::Code(transition);
  // The flag is set only after the lookup succeeds, so any `out` that holds a machine has a flag
  // to clear.
  transitionActive_ = true;
  out.machine_ = this;
  out.info_ = info;
  out.transition_ = transition;
  return 0;
}

// Reports the current processor's base state, or kNoBaseState before any SetState succeeds.
std::uint32_t DriverStateManagerImpl::GetBaseState() const noexcept {
  return current_ != nullptr ? current_->GetBaseState() : kNoBaseState;
}

DriverStateTransition::~DriverStateTransition() {
  // This is the abandon path: the flag is cleared so new transitions are accepted, and no
  // processor is asked to perform anything.
  if (machine_ != nullptr && machine_->IsTransitionActive()) machine_->EndTransition();
}

void DriverStateTransition::Complete() noexcept {
  if (machine_ == nullptr) return;
  // The result of PerformTransition is discarded; the flag is cleared either way.
  if (IDriverStateProcessor* current = machine_->GetCurrentProcessor(); current != nullptr)
    (void)current->PerformTransition(transition_);
  machine_->EndTransition();
  // Cleared so that a second Complete, or the destructor, does nothing more.
  machine_ = nullptr;
}

}  // namespace fde::drivers::state_machine
