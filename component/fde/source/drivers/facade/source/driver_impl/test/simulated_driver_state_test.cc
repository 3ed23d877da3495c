// The simulated encryption driver's state through the kernel-driver flavour of the facade:
// the state table of a format update and of the clean-up, its typed failures, the
// operation lock, the maintenance flag, and what the driver does on its own (decryption
// completion, the end of an update's test boot).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "driver_machine_fixture.h"
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"
#include "endpoint/common/aligned_buffer.h"
#include "metadata/unencrypted_areas.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine.h"
#include "platform/sim_encryption_driver.h"

namespace fde::drivers::impl {
namespace {

// The id written into each disk entry by Section. The cleanup test flips one bit of it to make an
// id that does not match.
const DiskId kDiskId = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// kDiskId in the lowercase hex text form that the machine description stores.
constexpr char kDiskIdHex[] = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

ulo::ResultCode Win32(platform::Win32Error error) { return ulo::ResultFromWin32Error(error); }
// The result the simulated driver returns when a request does not fit the disk's current state.
const ulo::ResultCode kInvalidDeviceState = Win32(5023);

// One managed disk (runtime id 41) with the given extra fields; the boot disk id is the
// disk's own when `boot`.
std::string Section(const std::string& diskFields, bool boot) {
  // Every machine built here has a single disk, at index 0 with runtime id 41. A non-boot machine
  // gets a boot_disk_id that differs from the disk's own id.
  return std::string(R"({"version": 6, "boot_disk_id": ")") + (boot ? kDiskIdHex : "000102030405060708090a0b0c0d0e0f") +
         R"(", "disks": [{"disk": 0, "runtime_id": 41, "disk_id": ")" + kDiskIdHex + "\"" +
         (diskFields.empty() ? "" : ", " + diskFields) + "}]}";
}

class SimulatedDriverStateTest : public testing::DriverMachineTest {
 protected:
  // Opens the one simulated disk by runtime id 41. A failure is recorded and a null pointer is
  // returned.
  std::shared_ptr<IDisk> Open() {
    std::shared_ptr<IDisk> disk;
    EXPECT_EQ(subsystem_.OpenDisk(std::uint64_t{41}, disk), 0);
    return disk;
  }
  // Base and runtime state as the passport reports them.
  std::pair<std::uint32_t, std::uint32_t> State(IDisk& disk) {
    DiskPassport passport;
    EXPECT_EQ(disk.GetDiskPassport(passport), 0);
    // When the passport has no state manager or no current processor, the pair ~0u, ~0u is
    // returned, which matches no expected state.
    if (!passport.state || passport.state->impl() == nullptr || passport.state->impl()->GetCurrentProcessor() == nullptr)
      return {~0u, ~0u};
    const auto* processor = passport.state->impl()->GetCurrentProcessor();
    return {processor->GetBaseState(), processor->GetRuntimeState()};
  }
  // The section and its disk entry as saved in machine.json.
  platform::sim::Description SavedSection() {
    platform::sim::Description tree;
    // Reads back the description file the simulator saved, so the tests check what was stored and
    // not only what the disk reports.
    EXPECT_EQ(platform::sim::ReadDescription(root_ / "machine" / platform::sim::kDescriptionFileName, tree), "");
    return tree.get_child("encryption_driver");
  }
  // Section always has exactly one disk entry, so the first child is that disk.
  platform::sim::Description SavedDisk() { return SavedSection().get_child("disks").begin()->second; }
  static metadata::UnencryptedAreas Areas() {
    using namespace metadata::predefined_area;  // NOLINT
    metadata::UnencryptedAreasList list;
    // Eight areas at distinct, non-overlapping extents, each with a different predefined type.
    // They are handed to SetSecondaryUnencryptedAreas as the new layout.
    for (const auto& area : {metadata::UnencryptedArea(Extent{0, 512}, MBR, 0, 0),
                             metadata::UnencryptedArea(Extent{0x10000, 0x10000}, Metadata0, 1, 0),
                             metadata::UnencryptedArea(Extent{0x30000, 0x10000}, Metadata1, 1, 0),
                             metadata::UnencryptedArea(Extent{0x50000, 0x10000}, Metadata2, 1, 0),
                             metadata::UnencryptedArea(Extent{0x70000, 0x1000}, BrickMapJournal1, 1, 1),
                             metadata::UnencryptedArea(Extent{0x71000, 0x1000}, BrickMapJournal2, 1, 1),
                             metadata::UnencryptedArea(Extent{0x72000, 0x4000}, UserDataJournal, 1, 1),
                             metadata::UnencryptedArea(Extent{0x80000, 0x8000}, AuditLog, 0, 0)})
      EXPECT_EQ(list.append(area), 0);
    metadata::UnencryptedAreas areas;
    EXPECT_EQ(areas.Initialize(list), 0);
    return areas;
  }

  // A fresh subsystem for each test, used to open the disk and the driver's global functions.
  DriversSubsystem subsystem_{nullptr};
};

TEST_F(SimulatedDriverStateTest, FormatUpdateStepsFollowTheStateTableAndAreSaved) {
  struct Case {
    bool boot;
    std::uint32_t initiated;
    bool commit;  // else rollback
    ulo::ResultCode commitFromInitiated;
  };
  // A non-boot disk initiates into base 8 and a boot disk into base 9. Only a boot disk's commit
  // from the initiated state is refused.
  for (const Case c : {Case{false, 8, true, 0}, Case{false, 8, false, 0}, Case{true, 9, false, 0},
                       Case{true, 9, true, kInvalidDeviceState}}) {
    SCOPED_TRACE(::testing::Message() << "boot " << c.boot << " commit " << c.commit);
    // creator_version and update_creator_version differ, so the checks after commit and after
    // rollback can tell which one the disk kept.
    LoadMachine(Section(R"("base_state": 5, "autounlock": true, "creator_version": 131073,
                           "update_creator_version": 196609, "update_creator_text": "next")",
                        c.boot));
    auto disk = Open();
    ASSERT_NE(disk, nullptr);
    // Nothing can be initiated before the new areas are handed over.
    EXPECT_EQ(disk->InitiateFormatUpdate(), kInvalidDeviceState);
    ASSERT_EQ(disk->SetSecondaryUnencryptedAreas(Areas(), {}), 0);
    // Handing over the areas sets the runtime state to 6 and leaves the base state 5 unchanged.
    EXPECT_EQ(State(*disk), std::make_pair(5u, 6u));
    EXPECT_FALSE(SavedDisk().get("secondary_areas", "").empty());
    ASSERT_EQ(disk->InitiateFormatUpdate(), 0);
    EXPECT_EQ(State(*disk), std::make_pair(c.initiated, 7u));
    EXPECT_EQ(SavedDisk().get<std::uint32_t>("base_state"), c.initiated);
    // A second initiate in the initiated state is refused as well.
    EXPECT_EQ(disk->InitiateFormatUpdate(), kInvalidDeviceState);

    if (c.commit) {
      ASSERT_EQ(disk->CommitFormatUpdate(), c.commitFromInitiated);
      if (c.commitFromInitiated != 0) {
        // A boot disk commits only once its test boot has passed.
        ASSERT_EQ(platform::sim::EndEncryptionDriverUpdateTestBoot(41, true), "");
        EXPECT_EQ(State(*disk), std::make_pair(10u, 7u));
        ASSERT_EQ(disk->CommitFormatUpdate(), 0);
      }
      DiskPassport passport;
      ASSERT_EQ(disk->GetDiskPassport(passport), 0);
      EXPECT_EQ(passport.creator.version.Packed(), 196609u);
      EXPECT_TRUE(passport.creator.text == ulo::types::wstring_t(u"next"));
      EXPECT_TRUE(passport.autounlock);
      EXPECT_FALSE(SavedDisk().get("primary_areas", "").empty());
    } else {
      ASSERT_EQ(disk->RollbackFormatUpdate(), 0);
      EXPECT_EQ(SavedDisk().get<std::uint64_t>("creator_version"), 131073u);
    }
    // Commit and rollback both return the disk to base 5 with runtime 0 and clear the saved
    // secondary areas.
    EXPECT_EQ(State(*disk), std::make_pair(5u, 0u));
    EXPECT_EQ(SavedDisk().get("secondary_areas", ""), "");
  }
}

TEST_F(SimulatedDriverStateTest, UpdateStatesOfTheTableRollBackAndStatesOutsideItRefuse) {
  struct Case {
    std::uint32_t base;
    ulo::ResultCode commit, rollback;
  };
  // Base 10 commits. Bases 11 and 12 cannot commit but can roll back to 5. Bases 5 and 0 refuse
  // both and keep their base state.
  for (const Case c : {Case{10, 0, 0}, Case{11, kInvalidDeviceState, 0}, Case{12, kInvalidDeviceState, 0},
                       Case{5, kInvalidDeviceState, kInvalidDeviceState},
                       Case{0, kInvalidDeviceState, kInvalidDeviceState}}) {
    SCOPED_TRACE(c.base);
    LoadMachine(Section("\"base_state\": " + std::to_string(c.base), true));
    auto disk = Open();
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->CommitFormatUpdate(), c.commit);
    // A successful commit ends the case, so rollback is tried only where commit was refused.
    if (c.commit == 0) continue;
    EXPECT_EQ(disk->RollbackFormatUpdate(), c.rollback);
    EXPECT_EQ(State(*disk).first, c.rollback == 0 ? 5u : c.base);
  }
}

TEST_F(SimulatedDriverStateTest, NamedFailureRefusesTheRequestAndChangesNothing) {
  // Each entry under failures names a request and the Win32 error the simulated driver returns for
  // it.
  LoadMachine(Section(R"("base_state": 5, "runtime_state": 6, "failures": {"format_update_initiate": 31,
                         "operation_lock": 5})",
                      true));
  auto disk = Open();
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->InitiateFormatUpdate(), Win32(platform::ERROR_GEN_FAILURE));
  // The failed initiate leaves both the base and the runtime state as they were loaded.
  EXPECT_EQ(State(*disk), std::make_pair(5u, 6u));
  EXPECT_EQ(disk->AcquireOperationLock(30000, 3), Win32(platform::ERROR_ACCESS_DENIED));

  // A request name the driver does not know is refused when the machine loads.
  const std::filesystem::path folder = root_ / "machine";
  platform::sim::UnloadMachine();
  platform::sim::Description tree;
  ASSERT_EQ(platform::sim::ReadDescription(folder / platform::sim::kDescriptionFileName, tree), "");
  // The description is edited on disk after unloading, so the unknown request name is seen only by
  // the next LoadMachine.
  tree.get_child("encryption_driver.disks").begin()->second.put("failures.format_update_later", 31);
  ASSERT_EQ(platform::sim::WriteDescription(folder, tree), "");
  // The load error text names the unknown key.
  EXPECT_NE(platform::sim::LoadMachine(folder).find("failures.format_update_later"), std::string::npos);
}

TEST_F(SimulatedDriverStateTest, OperationLockHasOneHolderUntilItsHandleCloses) {
  LoadMachine(Section("\"base_state\": 5", true));
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first && second);
  // Releasing without holding the lock fails, for either handle.
  EXPECT_EQ(second->ReleaseOperationLock(), Win32(platform::ERROR_NOT_LOCKED));
  ASSERT_EQ(first->AcquireOperationLock(30000, 3), 0);
  // A second acquire by the handle that already holds the lock is refused with ERROR_BUSY, not
  // granted again.
  EXPECT_EQ(first->AcquireOperationLock(30000, 3), Win32(platform::ERROR_BUSY));
  // Another handle's acquire fails with a different error while the first handle holds the lock.
  EXPECT_EQ(second->AcquireOperationLock(30000, 2), Win32(1460));
  EXPECT_EQ(second->ReleaseOperationLock(), Win32(platform::ERROR_NOT_LOCKED));
  ASSERT_EQ(first->ReleaseOperationLock(), 0);
  ASSERT_EQ(second->AcquireOperationLock(30000, 2), 0);
  second.reset();  // its handle closes with the lock held
  // Destroying the second handle frees the lock it held, so the first handle can take it again.
  EXPECT_EQ(first->AcquireOperationLock(30000, 3), 0);
}

TEST_F(SimulatedDriverStateTest, MaintenanceFlagBelongsToItsOwner) {
  LoadMachine(Section("", true));
  std::shared_ptr<IDriver> driver;
  ASSERT_EQ(subsystem_.OpenDriverGlobalFunctions(driver), 0);
  std::uint8_t set = 1;
  ASSERT_EQ(driver->QueryMaintenanceFlag(set), 0);
  EXPECT_EQ(set, 0);
  // Clearing a flag that is already clear succeeds without any owner check.
  EXPECT_EQ(driver->ClearMaintenanceFlag(15000), 0);  // clearing a clear flag
  ASSERT_EQ(driver->SetMaintenanceFlag(15000), 0);
  ASSERT_EQ(driver->QueryMaintenanceFlag(set), 0);
  EXPECT_EQ(set, 1);
  // Setting the flag saves an owner key, and clearing it removes the key again.
  EXPECT_NE(SavedSection().get("maintenance_owner_key", ""), "");
  ASSERT_EQ(driver->ClearMaintenanceFlag(15000), 0);
  ASSERT_EQ(driver->QueryMaintenanceFlag(set), 0);
  EXPECT_EQ(set, 0);
  EXPECT_EQ(SavedSection().get("maintenance_owner_key", ""), "");

  // A machine whose saved owner key is another caller's refuses both set and clear from this
  // process.
  LoadMachine(R"({"version": 6, "maintenance_owner_key": "someone else"})");
  ASSERT_EQ(subsystem_.OpenDriverGlobalFunctions(driver), 0);
  EXPECT_EQ(driver->SetMaintenanceFlag(15000), Win32(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(driver->ClearMaintenanceFlag(15000), Win32(platform::ERROR_ACCESS_DENIED));
}

TEST_F(SimulatedDriverStateTest, CleanupRestoresTheMbrOfADecryptedDiskOnly) {
  for (const std::uint32_t base : {7u, 5u}) {
    SCOPED_TRACE(base);
    LoadMachine(Section("\"base_state\": " + std::to_string(base), false));
    auto disk = Open();
    ASSERT_NE(disk, nullptr);
    std::vector<std::uint8_t> mbr(512, 0x5A);
    // The usual boot signature in the last two bytes, on a sector otherwise filled with 0x5A, so
    // the written MBR differs from whatever sector 0 held before.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::shared_ptr<streams::IAlignedBuffer> buffer;
    ASSERT_EQ(streams::MakeAlignedBuffer(mbr, 9, &buffer), 0);
    DiskId other = kDiskId;
    other[0] ^= 1;
    // A request carrying an id other than the disk's own is refused before the state is checked.
    EXPECT_EQ(disk->ConvertDiskToUnmanagedState(MbrUpdateRequest{other, buffer}), Win32(platform::ERROR_INVALID_PARAMETER));
    const ulo::ResultCode rc = disk->ConvertDiskToUnmanagedState(MbrUpdateRequest{kDiskId, buffer});
    std::vector<std::uint8_t> sector(512);
    ASSERT_EQ(disk->ReadSectors(0, 1, sector.data()), 0);
    // Only base 7 writes the sector and resets the disk to state 0, 0. Base 5 refuses and leaves
    // sector 0 and the base state unchanged.
    if (base == 7) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(sector, mbr);
      EXPECT_EQ(State(*disk), std::make_pair(0u, 0u));
    } else {
      EXPECT_EQ(rc, kInvalidDeviceState);
      EXPECT_NE(sector, mbr);
      EXPECT_EQ(State(*disk).first, 5u);
    }
  }
}

TEST_F(SimulatedDriverStateTest, DriverFinishesDecryptionOfADiskBeingDecrypted) {
  LoadMachine(Section("\"base_state\": 5", false));
  // Finishing decryption is refused for base 5, and for runtime id 42, which has no disk.
  EXPECT_NE(platform::sim::FinishEncryptionDriverDecryption(41), "");
  EXPECT_NE(platform::sim::FinishEncryptionDriverDecryption(42), "");
  LoadMachine(Section("\"base_state\": 6", false));
  // reached is preset to a non-zero value so that the call is shown to write the listener count.
  std::size_t reached = 7;
  ASSERT_EQ(platform::sim::FinishEncryptionDriverDecryption(41, &reached), "");
  EXPECT_EQ(reached, 0u);  // no listener
  auto disk = Open();
  ASSERT_NE(disk, nullptr);
  // Base 6 becomes 7 with runtime 5, and the new base state is saved.
  EXPECT_EQ(State(*disk), std::make_pair(7u, 5u));
  EXPECT_EQ(SavedDisk().get<std::uint32_t>("base_state"), 7u);
  // A second finish on a disk already at base 7 is accepted.
  EXPECT_EQ(platform::sim::FinishEncryptionDriverDecryption(41), "");  // raised again
  EXPECT_NE(platform::sim::EndEncryptionDriverUpdateTestBoot(41, false), "");  // not in an update
}

}  // namespace
}  // namespace fde::drivers::impl
