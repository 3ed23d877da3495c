/*
 * Declares gMock doubles for the three facade interfaces (disk, driver, drivers subsystem) plus a
 * passport helper. Each class overrides its interface's methods with MOCK_METHOD and adds only a
 * constructor, defined in the matching source file, that installs the default answers. A test can
 * script the subsystem's open calls to fill their shared_ptr out-parameters with MockDriver or
 * MockDisk instances, then script per-method results on those. Values returned through reference
 * parameters are set with SetArgReferee inside the action.
 */
#pragma once
// Scriptable doubles of the drivers facade. Every operation answers 0x80000043 (as a driver
// that does not perform it) until a test scripts it with ON_CALL / EXPECT_CALL:
//
//   auto disk = std::make_shared<testing::NiceMock<fde::drivers::test::MockDisk>>();
//   ON_CALL(*disk, GetDiskPassport).WillByDefault(testing::DoAll(
//       testing::SetArgReferee<0>(fde::drivers::test::PassportInState(1, 2)), testing::Return(0)));

#include <memory>

#include <gmock/gmock.h>

#include "drivers/facade/source/interfaces/idrivers_subsystem.h"

namespace fde::drivers::test {

// Mock of one opened disk. Every method is noexcept, so an action that throws (such as
// testing::Throw) ends the process through std::terminate instead of failing the test.
class MockDisk : public IDisk {
 public:
  // Installs the kNotImplemented defaults; anything a test scripts afterwards overrides them.
  MockDisk();
  // Out-parameters such as this passport are written by the action, e.g.
  // SetArgReferee<0>(PassportInState(...)) combined with Return in DoAll.
  MOCK_METHOD(ulo::ResultCode, GetDiskPassport, (DiskPassport&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDiskBrickMap, (std::shared_ptr<disk_access_layer::IBrickMap>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDiskNumber, (std::uint32_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDiskGeometry, (DiskGeometry&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDiskPartitionTableInfo, (PartitionTableInfo&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetMemoryAlignment, (std::uint8_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDiskMasterKeyInfo, (DiskMasterKeyInfo&), (noexcept, override));
  // Sector data passes through a raw void pointer, which neither SetArgReferee nor SetArgPointee
  // can fill; an action that supplies bytes needs Invoke or a custom action.
  MOCK_METHOD(ulo::ResultCode, ReadSectors, (std::uint64_t, std::uint64_t, void*), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, WriteSectors, (std::uint64_t, std::uint64_t, const void*), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, AcquireOperationLock, (std::uint32_t, std::uint32_t), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, ReleaseOperationLock, (), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, RevertToBaseState, (), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, SetPrimaryUnencryptedAreas, (const metadata::UnencryptedAreas&, const AreaInfoList&),
              (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, SetSecondaryUnencryptedAreas, (const metadata::UnencryptedAreas&, const AreaInfoList&),
              (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, CollectUsedSpaceMap, (const UsedSpaceMapCollectionParams&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, MergeUsedSpaceMap, (const disk_access_layer::IBrickMap&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, StartEncryptionAndReleaseOplock, (const DiskEncryptionParams&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, StartDecryptionAndReleaseOplock, (const DiskDecryptionParams&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, UnlockAndReleaseOplock, (const DiskUnlockParams&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, DeployPrebootTest, (const MbrUpdateRequest&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, ConvertDiskToUnmanagedState, (const MbrUpdateRequest&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, RecoveryUnlock, (const RecoveryUnlockParams&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, RecoveryUnlock2, (const RecoveryUnlock2Params&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, InitiateFormatUpdate, (), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, CommitFormatUpdate, (), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, RollbackFormatUpdate, (), (noexcept, override));
};

// Mock of the object that OpenDriverGlobalFunctions yields. The noexcept rule that applies to
// MockDisk actions holds here too.
class MockDriver : public IDriver {
 public:
  MockDriver();
  MOCK_METHOD(ulo::ResultCode, GetVersion, (std::uint32_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, CheckCurrentVersion, (), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetManagedBootDiskId, (DiskId&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetEncryptedDisks, (std::uint64_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetSsoCredentials, (SsoCredentials&), (noexcept, override));
  // The span does not own its bytes and the string is a const reference, so an action that keeps
  // either past the call must copy the contents.
  MOCK_METHOD(ulo::ResultCode, SyncPrebootPasswordWithWindows,
              (std::span<const std::uint8_t>, const ulo_px::string16_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetSsoAvailabilityState, (std::uint8_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, SetPolicy, (const DriverPolicy&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetPolicy, (DriverPolicy&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetPrebootDiskFilterStats, (PrebootDiskFilterStats&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, SetMaintenanceFlag, (std::uint32_t), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, ClearMaintenanceFlag, (std::uint32_t), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, QueryMaintenanceFlag, (std::uint8_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, EnableDefragProtection, (const ulo_px::string16_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, DisableDefragProtection, (const ulo_px::string16_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, QueryDefragProtection, (), (noexcept, override));
};

// Mock of the subsystem root. Opened objects come back through a shared_ptr reference, so a test
// hands over a mock with SetArgReferee<1>(disk), or SetArgReferee<0> for the driver, together with
// a Return.
class MockDriversSubsystem : public IDriversSubsystem {
 public:
  MockDriversSubsystem();
  MOCK_METHOD(ulo::ResultCode, IsDriverPresent, (bool&, std::uint32_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, OpenDriverGlobalFunctions, (std::shared_ptr<IDriver>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, EnumerateDisks, (ulo_px::vector_t<std::uint64_t>&), (noexcept, override));
  // The three OpenDisk overloads differ only in how the disk is named. ON_CALL or EXPECT_CALL must
  // use typed matchers such as An<const DiskId&>() to choose one.
  MOCK_METHOD(ulo::ResultCode, OpenDisk, (std::uint64_t, std::shared_ptr<IDisk>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, OpenDisk, (const DiskId&, std::shared_ptr<IDisk>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, OpenDisk, (const ulo::types::wstring_t&, std::shared_ptr<IDisk>&),
              (noexcept, override));
};

// A passport whose state machine stands at (base, runtime); runtime id and storage id as given.
DiskPassport PassportInState(std::uint32_t base, std::uint32_t runtime, std::uint64_t runtimeId = 0);

}  // namespace fde::drivers::test
