#pragma once
// The state machine of one disk: the thirteen processors, the current one (the disk's base
// state; its runtime state is the disk's) and a flag that admits one transition at a time.

#include <array>
#include <cstdint>
#include <memory>

#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/state_machine/idriver_state_processor.h"

namespace fde::drivers::state_machine {

class DriverStateTransition;

class DriverStateManagerImpl {
 public:
  explicit DriverStateManagerImpl(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}
  DriverStateManagerImpl(const DriverStateManagerImpl&) = delete;
  DriverStateManagerImpl& operator=(const DriverStateManagerImpl&) = delete;

  // Registers the processors: 0x80000067 when all are registered already.
  ulo::ResultCode Construct() noexcept;
  // Makes `base` current, leaving it in its own (default) runtime state: 0x8000006b before
  // construction, 0x8000006a while a transition is active, 0x80000046 for no base state.
  ulo::ResultCode SetState(std::uint32_t base) noexcept;
  ulo::ResultCode SetState(std::uint32_t base, std::uint32_t runtime) noexcept;
  // Begins `transition` from the current pair into the caller's empty `out`.
  ulo::ResultCode StartTransition(std::uint32_t transition, DriverStateTransition& out) noexcept;

  // kNoBaseState until a state is set.
  static constexpr std::uint32_t kNoBaseState = 0xFFFFFFFFu;
  std::uint32_t GetBaseState() const noexcept;
  // Null until a state is set.
  IDriverStateProcessor* GetCurrentProcessor() const noexcept { return current_; }
  bool IsTransitionActive() const noexcept { return transitionActive_; }

  // For the processors' PerformTransition and the transition object only.
  void MakeCurrent(std::uint32_t base) noexcept { current_ = processors_[base].get(); }
  void EndTransition() noexcept { transitionActive_ = false; }

 private:
  ulo::ResultCode RegisterAllDriverStateProcessors() noexcept;
  bool AllRegistered() const noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::array<std::unique_ptr<IDriverStateProcessor>, base_state::kCount> processors_;
  IDriverStateProcessor* current_ = nullptr;
  bool transitionActive_ = false;
};

// One running step of a disk operation. Complete() moves the disk to the row's pair;
// destroyed without it, the transition is abandoned and the disk keeps its pair.
class DriverStateTransition {
 public:
  DriverStateTransition() noexcept = default;
  DriverStateTransition(const DriverStateTransition&) = delete;
  DriverStateTransition& operator=(const DriverStateTransition&) = delete;
  ~DriverStateTransition();

  void Complete() noexcept;

  const TransitionInfo& info() const noexcept { return info_; }
  std::uint32_t transition() const noexcept { return transition_; }

 private:
  friend class DriverStateManagerImpl;

  DriverStateManagerImpl* machine_ = nullptr;
  TransitionInfo info_{};
  std::uint32_t transition_ = transitions::None;
};

}  // namespace fde::drivers::state_machine
