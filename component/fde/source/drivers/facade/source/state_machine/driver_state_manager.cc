/*
 * Builds the state machine that each holder owns and forwards the holders' SetState calls to it.
 * Construct must succeed before SetState does anything. Construct creates a
 * DriverStateManagerImpl, lets that impl register its processors through its own Construct, and
 * only then moves it into impl_. The template bodies live here and are instantiated for both
 * holder classes at the end.
 */
#include "drivers/facade/source/state_machine/driver_state_manager.h"

#include <new>
#include <string>

#include "component/ulo/util/trace/operation.h"

namespace fde::drivers::state_machine {

template <class Holder>
ulo::ResultCode DriverStateMachineHolder<Holder>::CreateImpl(ulo::ITracer* tracer,
                                                             std::unique_ptr<DriverStateManagerImpl>& slot) noexcept {
  // Built once per instantiation, on first call, from the holder's kName, giving for example
  // "fde::drivers::state_machine::DriverStateManager::CreateImpl".
  static const std::string kName = std::string(Holder::kName) + "::CreateImpl";
  const ulo::trace::Function fn(kName, tracer);
  // The nothrow new yields null instead of throwing, which keeps the function noexcept.
  std::unique_ptr<DriverStateManagerImpl> made(new (std::nothrow) DriverStateManagerImpl(tracer));
  ULO_FAIL_IF(fn, made == nullptr, ulo::result::kOutOfMemory) << "failed to construct DriverStateManagerImpl";
  ULO_RETURN_IF_FAILED(fn, made->Construct()) << "failed to construct impl";
  // Only a fully constructed machine reaches the slot; on failure `made` destroys it and the slot
  // keeps its old value.
  slot = std::move(made);
  return 0;
}

template <class Holder>
ulo::ResultCode DriverStateMachineHolder<Holder>::Construct() noexcept {
  static const std::string kName = std::string(Holder::kName) + "::Construct";
  const ulo::trace::Function fn(kName, tracer_);
  // A repeated Construct builds a fresh machine and replaces the current one, dropping its state.
  ULO_RETURN_IF_FAILED(fn, CreateImpl(tracer_.get(), impl_)) << "failed to create impl";
  return 0;
}

ulo::ResultCode DriverStateManager::SetState(std::uint32_t base) noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverStateManager::SetState", tracer_);
  // Guards every call made before a successful Construct.
  ULO_FAIL_IF(fn, impl_ == nullptr, ulo::result::kNotInitialized) << "impl is not costructed";
  return impl_->SetState(base);
}

// Sets the base state first, then the runtime state, on this holder's machine.
ulo::ResultCode DriverScenarioValidator::SetState(std::uint32_t base, std::uint32_t runtime) noexcept {
  const ulo::trace::Function fn("fde::drivers::state_machine::DriverScenarioValidator::SetState", tracer_);
  ULO_FAIL_IF(fn, impl_ == nullptr, ulo::result::kNotInitialized) << "impl is not costructed";
  return impl_->SetState(base, runtime);
}

// The template's member definitions exist only in this file, so both holders link against these
// explicit instantiations.
template class DriverStateMachineHolder<DriverStateManager>;
template class DriverStateMachineHolder<DriverScenarioValidator>;

}  // namespace fde::drivers::state_machine
