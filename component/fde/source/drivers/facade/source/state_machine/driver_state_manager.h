#pragma once
// The two owners of a disk state machine. DriverStateManager is the machine of a precheck
// disk, which runs its steps as transitions of it; DriverScenarioValidator holds a copy of a
// disk's state inside every disk passport, read and asked but never moved.

#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/types/interface_ref.h"
#include "drivers/facade/source/state_machine/driver_state_manager_impl.h"

namespace fde::drivers::state_machine {

template <class Holder>
class DriverStateMachineHolder {
 public:
  explicit DriverStateMachineHolder(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}
  DriverStateMachineHolder(const DriverStateMachineHolder&) = delete;
  DriverStateMachineHolder& operator=(const DriverStateMachineHolder&) = delete;

  ulo::ResultCode Construct() noexcept;
  // A new constructed machine into `slot`, replacing what was there only on success:
  // 0x80000041 without memory, or the code of its Construct.
  static ulo::ResultCode CreateImpl(ulo::ITracer* tracer, std::unique_ptr<DriverStateManagerImpl>& slot) noexcept;

  // Null until Construct succeeds.
  DriverStateManagerImpl* impl() const noexcept { return impl_.get(); }

 protected:
  ~DriverStateMachineHolder() = default;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::unique_ptr<DriverStateManagerImpl> impl_;
};

class DriverStateManager final : public DriverStateMachineHolder<DriverStateManager> {
 public:
  static constexpr std::string_view kName = "fde::drivers::state_machine::DriverStateManager";
  using DriverStateMachineHolder::DriverStateMachineHolder;
  // 0x8000006b ("impl is not costructed") without a machine.
  ulo::ResultCode SetState(std::uint32_t base) noexcept;
};

class DriverScenarioValidator final : public DriverStateMachineHolder<DriverScenarioValidator> {
 public:
  static constexpr std::string_view kName = "fde::drivers::state_machine::DriverScenarioValidator";
  using DriverStateMachineHolder::DriverStateMachineHolder;
  ulo::ResultCode SetState(std::uint32_t base, std::uint32_t runtime) noexcept;
};

}  // namespace fde::drivers::state_machine
