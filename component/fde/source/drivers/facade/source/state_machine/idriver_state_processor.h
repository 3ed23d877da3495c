#pragma once
// One base state of the disk state machine: its runtime state, the transitions that start
// in it and its answers to the questions the layers above ask before they act on a disk.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/state_machine/driver_states.h"

namespace fde::drivers::state_machine {

class IDriverStateProcessor {
 public:
  virtual ~IDriverStateProcessor() = default;
  virtual ulo::ResultCode Init() noexcept = 0;
  virtual std::uint32_t GetBaseState() const noexcept = 0;
  virtual std::uint32_t GetRuntimeState() const noexcept = 0;
  virtual bool IsDefaultRuntimeState() const noexcept = 0;
  virtual ulo::ResultCode ResetRuntimeState() noexcept = 0;
  // Accepts exactly the runtime states from which one of this processor's rows starts.
  virtual ulo::ResultCode SetRuntimeState(std::uint32_t runtime) noexcept = 0;
  virtual bool IsSuitableForDeployPrebootTest() const noexcept = 0;
  virtual bool IsSuitableForRemovePrebootTest() const noexcept = 0;
  virtual bool IsOutsideEncryptionStart() const noexcept = 0;
  virtual bool IsOutsideDecryptionStart() const noexcept = 0;
  // These three return whether the state allows the operation at all; `nothingToDo` says
  // that in this state the operation has nothing to do.
  virtual bool IsSuitableForInitiateUpdate(bool& nothingToDo) const noexcept = 0;
  virtual bool IsSuitableForRollbackUpdate(bool& nothingToDo) const noexcept = 0;
  virtual bool IsSuitableForUpdateCompletion(bool& nothingToDo) const noexcept = 0;
  virtual bool IsSuitableForDecryptionFinalization() const noexcept = 0;
  virtual bool IsSuitableForPrebootCustomizations() const noexcept = 0;
  virtual bool IsEncryptedDataPresent() const noexcept = 0;
  virtual bool IsSuitableForGetPrebootTestStatus() const noexcept = 0;
  virtual bool IsSuitableForCopyingBootLog() const noexcept = 0;
  virtual bool IsEncryptionStarting() const noexcept = 0;
  virtual bool IsDecryptionStarting() const noexcept = 0;
  virtual ulo::ResultCode GetTransitionInfo(std::uint32_t transition, TransitionInfo& info) const noexcept = 0;
  virtual ulo::ResultCode PerformTransition(std::uint32_t transition) noexcept = 0;
};

}  // namespace fde::drivers::state_machine
