/*
 * Gives each mock of the drivers facade a default answer, and builds disk passports for tests.
 * Each constructor registers an ON_CALL default of kNotImplemented for every method its class
 * mocks. An unscripted call therefore gets a failing result code rather than gMock's built-in
 * default value. An ON_CALL or EXPECT_CALL action that a test makes after construction takes
 * precedence over these defaults. PassportInState stands apart from the mocks: it returns a
 * passport whose state validator has been moved into a requested state, ready to be handed out
 * through a scripted GetDiskPassport.
 */
#include "drivers/facade/source/test_support/driver_mocks.h"

namespace fde::drivers::test {

using ::testing::_;
using ::testing::Return;

namespace {
// Every default below returns this one code, so a test can tell an unscripted call from one it
// scripted.
constexpr ulo::ResultCode kNotImplemented = ulo::result::kNotImplemented;
}  // namespace

// Registers defaults only, not expectations. Calls stay uninteresting (a plain mock warns, a
// NiceMock stays silent), and an EXPECT_CALL without its own action falls back to these defaults.
MockDisk::MockDisk() {
  ON_CALL(*this, GetDiskPassport).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetDiskBrickMap).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetDiskNumber).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetDiskGeometry).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetDiskPartitionTableInfo).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetMemoryAlignment).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetDiskMasterKeyInfo).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, ReadSectors).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, WriteSectors).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, AcquireOperationLock).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, ReleaseOperationLock).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, RevertToBaseState).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, SetPrimaryUnencryptedAreas).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, SetSecondaryUnencryptedAreas).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, CollectUsedSpaceMap).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, MergeUsedSpaceMap).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, StartEncryptionAndReleaseOplock).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, StartDecryptionAndReleaseOplock).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, UnlockAndReleaseOplock).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, DeployPrebootTest).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, ConvertDiskToUnmanagedState).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, RecoveryUnlock).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, RecoveryUnlock2).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, InitiateFormatUpdate).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, CommitFormatUpdate).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, RollbackFormatUpdate).WillByDefault(Return(kNotImplemented));
}

// Same scheme for the driver object: each of its mocked methods answers kNotImplemented until a
// test scripts it.
MockDriver::MockDriver() {
  ON_CALL(*this, GetVersion).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, CheckCurrentVersion).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetManagedBootDiskId).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetEncryptedDisks).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetSsoCredentials).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, SyncPrebootPasswordWithWindows).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetSsoAvailabilityState).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, SetPolicy).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetPolicy).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, GetPrebootDiskFilterStats).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, SetMaintenanceFlag).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, ClearMaintenanceFlag).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, QueryMaintenanceFlag).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, EnableDefragProtection).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, DisableDefragProtection).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, QueryDefragProtection).WillByDefault(Return(kNotImplemented));
}

// Same scheme for the subsystem, whose OpenDriverGlobalFunctions and OpenDisk have shared_ptr
// out-parameters that a test can fill with the mocks above.
MockDriversSubsystem::MockDriversSubsystem() {
  ON_CALL(*this, IsDriverPresent).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, OpenDriverGlobalFunctions).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, EnumerateDisks).WillByDefault(Return(kNotImplemented));
  // OpenDisk is overloaded, so a bare ON_CALL(*this, OpenDisk) would be ambiguous. The An<T>()
  // matcher on the first argument picks one overload, and each of the three gets its own default;
  // tests that script OpenDisk must disambiguate the same way.
  ON_CALL(*this, OpenDisk(::testing::An<std::uint64_t>(), _)).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, OpenDisk(::testing::An<const DiskId&>(), _)).WillByDefault(Return(kNotImplemented));
  ON_CALL(*this, OpenDisk(::testing::An<const ulo::types::wstring_t&>(), _)).WillByDefault(Return(kNotImplemented));
}

// If the validator rejects the requested (base, runtime) state, this records a nonfatal test
// failure but still returns the passport, so the test keeps running.
DiskPassport PassportInState(std::uint32_t base, std::uint32_t runtime, std::uint64_t runtimeId) {
  DiskPassport passport;
  passport.runtimeId = runtimeId;
  // The storage id is the low 32 bits of the runtime id: runtimeId 0x100000005 gives storageId 5.
  passport.storageId = static_cast<std::uint32_t>(runtimeId);
  passport.state = std::make_shared<state_machine::DriverScenarioValidator>(nullptr);
  // Construct must run before SetState. The || short-circuits, so a failed Construct skips
  // SetState, and either failure produces the same message. Any negative result counts as failure.
  if (passport.state->Construct() < 0 || passport.state->SetState(base, runtime) < 0) {
    ADD_FAILURE() << "no such disk state: " << base << "," << runtime;
  }
  return passport;
}

}  // namespace fde::drivers::test
