/*
 * Maps a disk's stored (conversion state, operation, operation state) triple to and from the base
 * state number that the state machine uses. A triple's row in one fixed table is its base state
 * number, so the two functions undo each other for 0 to 12.
 */
#include "drivers/facade/source/state_machine/disk_state_conversion.h"

#include <array>

namespace fde::drivers {
namespace {

// The row position is the base value: for example {2, 0, 0} converts to 5, and 5 converts back to
// {2, 0, 0}. Reordering rows renumbers every state.
constexpr std::array<DiskStateTriple, 13> kTriples = {{
    {0, 0, 0},  // NotEncrypted
    {0, 1, 1},  // TestBootDeployed
    {0, 1, 2},  // TestBootSuccesfullyPassed
    {0, 1, 3},  // TestBootFailed
    {1, 0, 0},  // EncryptionIsInProgress
    {2, 0, 0},  // EncryptedTotally
    {3, 0, 0},  // DecryptionIsInProgress
    {0, 2, 0},  // DecryptionComplete
    {2, 3, 0},  // SeamlessUpdateInitiatedForSecondaryDisk
    {2, 3, 1},  // SeamlessUpdateInitiatedForBootDisk
    {2, 3, 2},  // SeamlessUpdateTestBootPassed
    {2, 3, 3},  // SeamlessUpdateTestBootFailed
    {2, 4, 0},  // SeamlessUpdateRollbackPending
}};

}  // namespace

ulo::ResultCode ConvertDiskStateToBaseState(const DiskStateTriple& triple, std::uint32_t& base) noexcept {
  // A linear search; all thirteen triples differ, so at most one row matches.
  for (std::uint32_t i = 0; i < kTriples.size(); ++i) {
    if (kTriples[i] == triple) {
      base = i;
      return 0;
    }
  }
  return ulo::result::kInvalidState;
}

void ConvertBaseStateToDiskState(DiskStateTriple& triple, std::uint32_t base) noexcept {
  // A base past the table gives the default triple (0, 0, 0), which is also row 0's triple.
  triple = base < kTriples.size() ? kTriples[base] : DiskStateTriple{};
}

}  // namespace fde::drivers
