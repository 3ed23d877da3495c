/*
 * Turns base state, runtime state and transition numbers into readable names. Each number indexes
 * a fixed table of names. One shared lookup returns "?" for a value past a table's end or for an
 * unnamed slot, so these functions never return null. A name's position in its table is the value
 * it names.
 */
#include "drivers/facade/source/state_machine/driver_states.h"

#include <array>

namespace fde::drivers::state_machine {
namespace {

// N is deduced from the array, so the bound check follows each table's size without a separate
// constant.
template <std::size_t N>
const char* Lookup(const std::array<const char*, N>& names, std::uint32_t value) noexcept {
  // A value past the end and a null slot both give "?"; for example RuntimeStateName(9) and
  // RuntimeStateName(12) both return "?".
  return value < N && names[value] != nullptr ? names[value] : "?";
}

}  // namespace

const char* BaseStateName(std::uint32_t value) noexcept {
  // Same order as the triple table in disk_state_conversion.cc, so a base value names the same
  // state in both files.
  static constexpr std::array<const char*, 13> kNames = {
      "NotEncrypted", "TestBootDeployed", "TestBootSuccesfullyPassed", "TestBootFailed", "EncryptionIsInProgress",
      "EncryptedTotally", "DecryptionIsInProgress", "DecryptionComplete", "SeamlessUpdateInitiatedForSecondaryDisk",
      "SeamlessUpdateInitiatedForBootDisk", "SeamlessUpdateTestBootPassed", "SeamlessUpdateTestBootFailed",
      "SeamlessUpdateRollbackPending"};
  // Returns a string literal or "?", both with static storage, so the caller never frees or copies
  // it to keep it.
  return Lookup(kNames, value);
}

const char* RuntimeStateName(std::uint32_t value) noexcept {
  // Slot 9 has no name and prints as "?". The slots after it keep their positions, so 10 is
  // RuntimeCollectingUsedSpaceMapInProgress and 11 is RuntimeUsedSpaceMerged.
  static constexpr std::array<const char*, 12> kNames = {"RuntimeNoUpdate",
                                                         "RuntimeEncryptionReady",
                                                         "RuntimePrebootCompatibilityCheckDeployed",
                                                         "RuntimeEncryptionStarting",
                                                         "RuntimeDecryptionStarting",
                                                         "RuntimeDecryptionComplete",
                                                         "RuntimeSeamlessUpdatePrepared",
                                                         "RuntimeSeamlessUpdateForwardPending",
                                                         "RuntimeSeamlessUpdateRollbackPending",
                                                         nullptr,
                                                         "RuntimeCollectingUsedSpaceMapInProgress",
                                                         "RuntimeUsedSpaceMerged"};
  return Lookup(kNames, value);
}

const char* TransitionName(std::uint32_t value) noexcept {
  // Slot 8 is unnamed, so transition 8 prints as "?". Later positions keep their numbers: for
  // example 9 is SetSecondaryUnencryptedAreas and 17 is
  // DecryptionIsInProgressToDecryptionComplete.
  static constexpr std::array<const char*, 18> kNames = {"RevertToBaseState",
                                                         "ConvertDiskToUnmanagedState",
                                                         "DeployTestBoot",
                                                         "SetPrimaryUnencryptedAreas",
                                                         "CollectUsedSpaceMap",
                                                         "MergeUsedSpaceMap",
                                                         "StartEncryption",
                                                         "StartDecryption",
                                                         nullptr,
                                                         "SetSecondaryUnencryptedAreas",
                                                         "InitiateSeamlessUpdateForBootDisk",
                                                         "InitiateSeamlessUpdateForSecondaryDisk",
                                                         "CommitSeamlessUpdate",
                                                         "RollbackSeamlessUpdate",
                                                         "EncryptionStartingToEncryptionIsInProgress",
                                                         "DecryptionStartingToDecryptionIsInProgress",
                                                         "EncryptionIsInProgressToEncryptedTotally",
                                                         "DecryptionIsInProgressToDecryptionComplete"};
  // Any transition value of 18 or more returns "?".
  return Lookup(kNames, value);
}

}  // namespace fde::drivers::state_machine
