#pragma once
// The one implementation of IDriverStateProcessor, instantiated for each of the thirteen
// processor classes. A class P supplies its base state, its default runtime state, its name
// and its answers; its transitions are its rows of the transition table.

#include <cstdint>
#include <string>
#include <string_view>

#include "component/ulo/px/vector.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/state_machine/idriver_state_processor.h"

namespace fde::drivers::state_machine {

class DriverStateManagerImpl;

// A processor's answers; the runtime-dependent ones name the states they apply in.
struct ProcessorAnswers {
  bool deployPrebootTest = false;
  bool removePrebootTest = false;
  // IsOutsideEncryptionStart / IsEncryptionStarting apply (they then split on
  // RuntimeEncryptionStarting); likewise for decryption and RuntimeDecryptionStarting.
  bool encryptionStartApplies = false;
  bool decryptionStartApplies = false;
  bool decryptionFinalization = false;
  bool prebootCustomizations = false;
  bool encryptedDataPresent = false;
  bool getPrebootTestStatus = false;
  bool copyingBootLog = false;
  // {valid, nothing to do}
  bool initiateUpdate[2] = {false, true};
  bool rollbackUpdate[2] = {false, true};
  bool updateCompletion[2] = {false, true};
};

template <class P>
class DriverStateProcessorBase : public IDriverStateProcessor {
 public:
  DriverStateProcessorBase(ulo::ITracer* tracer, DriverStateManagerImpl* manager, std::uint32_t defaultRuntime) noexcept
      : tracer_(tracer), runtime_(defaultRuntime), manager_(manager) {}

  ulo::ResultCode Init() noexcept override;
  std::uint32_t GetBaseState() const noexcept override { return P::kBaseState; }
  std::uint32_t GetRuntimeState() const noexcept override { return runtime_; }
  bool IsDefaultRuntimeState() const noexcept override { return runtime_ == P::kDefaultRuntimeState; }
  ulo::ResultCode ResetRuntimeState() noexcept override { return SetRuntimeState(P::kDefaultRuntimeState); }
  ulo::ResultCode SetRuntimeState(std::uint32_t runtime) noexcept override;

  bool IsSuitableForDeployPrebootTest() const noexcept override { return P::kAnswers.deployPrebootTest; }
  bool IsSuitableForRemovePrebootTest() const noexcept override { return P::kAnswers.removePrebootTest; }
  bool IsOutsideEncryptionStart() const noexcept override {
    return P::kAnswers.encryptionStartApplies && runtime_ != runtime_state::RuntimeEncryptionStarting;
  }
  bool IsOutsideDecryptionStart() const noexcept override {
    return P::kAnswers.decryptionStartApplies && runtime_ != runtime_state::RuntimeDecryptionStarting;
  }
  bool IsSuitableForInitiateUpdate(bool& nothingToDo) const noexcept override {
    return Pair(P::kAnswers.initiateUpdate, nothingToDo);
  }
  bool IsSuitableForRollbackUpdate(bool& nothingToDo) const noexcept override {
    return Pair(P::kAnswers.rollbackUpdate, nothingToDo);
  }
  bool IsSuitableForUpdateCompletion(bool& nothingToDo) const noexcept override {
    return Pair(P::kAnswers.updateCompletion, nothingToDo);
  }
  bool IsSuitableForDecryptionFinalization() const noexcept override { return P::kAnswers.decryptionFinalization; }
  bool IsSuitableForPrebootCustomizations() const noexcept override { return P::kAnswers.prebootCustomizations; }
  bool IsEncryptedDataPresent() const noexcept override { return P::kAnswers.encryptedDataPresent; }
  bool IsSuitableForGetPrebootTestStatus() const noexcept override { return P::kAnswers.getPrebootTestStatus; }
  bool IsSuitableForCopyingBootLog() const noexcept override { return P::kAnswers.copyingBootLog; }
  bool IsEncryptionStarting() const noexcept override {
    return P::kAnswers.encryptionStartApplies && runtime_ == runtime_state::RuntimeEncryptionStarting;
  }
  bool IsDecryptionStarting() const noexcept override {
    return P::kAnswers.decryptionStartApplies && runtime_ == runtime_state::RuntimeDecryptionStarting;
  }

  ulo::ResultCode GetTransitionInfo(std::uint32_t transition, TransitionInfo& info) const noexcept override;
  ulo::ResultCode PerformTransition(std::uint32_t transition) noexcept override;

  // Appends a row: 0x80000046 when the row is not valid for this processor, 0x80000067 when
  // its key is already registered, the array's code when it cannot grow.
  ulo::ResultCode AddTransitionInfo(const TransitionEntry& entry) noexcept;

  std::uint32_t GetTransitionCount() const noexcept { return static_cast<std::uint32_t>(table_.size()); }

 protected:
  ~DriverStateProcessorBase() override = default;

 private:
  static bool Pair(const bool (&answer)[2], bool& nothingToDo) noexcept {
    nothingToDo = answer[1];
    return answer[0];
  }
  // "fde::drivers::state_machine::DriverStateProcessorBase<class ...P>::" + operation.
  static std::string QualifiedName(std::string_view operation);
  const TransitionEntry* Find(std::uint32_t transition, std::uint32_t base, std::uint32_t runtime) const noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::uint32_t runtime_;
  DriverStateManagerImpl* manager_;
  ulo_px::vector_t<TransitionEntry> table_;
};

}  // namespace fde::drivers::state_machine
