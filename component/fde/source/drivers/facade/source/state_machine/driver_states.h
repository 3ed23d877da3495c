#pragma once
// A disk's state as the encryption driver models it: a long-lived base state (what the
// metadata records) and the runtime state of the step under way inside it; and the ids of
// the steps (transitions) that move a disk from one pair to another.

#include <cstdint>

namespace fde::drivers::state_machine {

namespace base_state {
enum Enum : std::uint32_t {
  NotEncrypted = 0,
  TestBootDeployed = 1,
  TestBootSuccesfullyPassed = 2,
  TestBootFailed = 3,
  EncryptionIsInProgress = 4,
  EncryptedTotally = 5,
  DecryptionIsInProgress = 6,
  DecryptionComplete = 7,
  SeamlessUpdateInitiatedForSecondaryDisk = 8,
  SeamlessUpdateInitiatedForBootDisk = 9,
  SeamlessUpdateTestBootPassed = 10,
  SeamlessUpdateTestBootFailed = 11,
  SeamlessUpdateRollbackPending = 12,
};
inline constexpr std::uint32_t kCount = 13;
}  // namespace base_state

// Value 9 is not assigned.
namespace runtime_state {
enum Enum : std::uint32_t {
  RuntimeNoUpdate = 0,
  RuntimeEncryptionReady = 1,
  RuntimePrebootCompatibilityCheckDeployed = 2,
  RuntimeEncryptionStarting = 3,
  RuntimeDecryptionStarting = 4,
  RuntimeDecryptionComplete = 5,
  RuntimeSeamlessUpdatePrepared = 6,
  RuntimeSeamlessUpdateForwardPending = 7,
  RuntimeSeamlessUpdateRollbackPending = 8,
  RuntimeCollectingUsedSpaceMapInProgress = 10,
  RuntimeUsedSpaceMerged = 11,
};
}  // namespace runtime_state

// Value 8 is not assigned; 19 stands for no transition.
namespace transitions {
enum Enum : std::uint32_t {
  RevertToBaseState = 0,
  ConvertDiskToUnmanagedState = 1,
  DeployTestBoot = 2,
  SetPrimaryUnencryptedAreas = 3,
  CollectUsedSpaceMap = 4,
  MergeUsedSpaceMap = 5,
  StartEncryption = 6,
  StartDecryption = 7,
  SetSecondaryUnencryptedAreas = 9,
  InitiateSeamlessUpdateForBootDisk = 10,
  InitiateSeamlessUpdateForSecondaryDisk = 11,
  CommitSeamlessUpdate = 12,
  RollbackSeamlessUpdate = 13,
  EncryptionStartingToEncryptionIsInProgress = 14,
  DecryptionStartingToDecryptionIsInProgress = 15,
  EncryptionIsInProgressToEncryptedTotally = 16,
  DecryptionIsInProgressToDecryptionComplete = 17,
  None = 19,
};
}  // namespace transitions

struct DriverState {
  std::uint32_t base = 0;
  std::uint32_t runtime = 0;
  friend constexpr bool operator==(const DriverState&, const DriverState&) = default;
};

struct TransitionInfo {
  DriverState from;
  DriverState to;
  friend constexpr bool operator==(const TransitionInfo&, const TransitionInfo&) = default;
};

// One row of a processor's table; its key is (transition, from.base, from.runtime).
struct TransitionEntry {
  std::uint32_t transition = transitions::None;
  TransitionInfo info;
};

// The names as the trace lines write them; "?" for a value without one.
const char* BaseStateName(std::uint32_t value) noexcept;
const char* RuntimeStateName(std::uint32_t value) noexcept;
const char* TransitionName(std::uint32_t value) noexcept;

}  // namespace fde::drivers::state_machine
