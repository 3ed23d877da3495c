// The precheck drivers subsystem, driver and disk on the uefi-gpt machine.
#include <gtest/gtest.h>

#include "drivers/facade/source/interfaces/result_codes.h"
#include "drivers/facade/source/precheck/precheck_disk.h"
#include "drivers_fixture.h"
#include "mbr/test/mbr_test_util.h"

namespace fde::drivers::testing {
namespace {

namespace sm = state_machine;


using PrecheckDriversTest = DriversMachineTest;

// Opens the boot disk by name while it carries no encryption MBR, then checks the passport,
// geometry and partition-table figures, that deployment without areas is refused and leaves sector
// 0 untouched, and that the calls the precheck disk does not support return kNotImplemented.
TEST_F(PrecheckDriversTest, ADiskWithoutEncryptionMbrAndItsRecords) {
  std::shared_ptr<IDisk> disk;
  ASSERT_EQ(drivers_->OpenDisk(String(kBootDiskName), disk), 0) << AllBodies();
  DiskPassport passport;
  ASSERT_EQ(disk->GetDiskPassport(passport), 0);
  // A disk opened without an encryption MBR reports zero for both its runtime id and its storage
  // id.
  EXPECT_EQ(passport.runtimeId, 0u);
  EXPECT_EQ(passport.storageId, 0u);
  EXPECT_EQ(passport.state->impl()->GetBaseState(), sm::base_state::NotEncrypted);
  EXPECT_EQ(passport.state->impl()->GetCurrentProcessor()->GetRuntimeState(), sm::runtime_state::RuntimeNoUpdate);

  DiskGeometry geometry;
  ASSERT_EQ(disk->GetDiskGeometry(geometry), 0);
  EXPECT_EQ(geometry.sectorSize, 512);
  // diskSize is in bytes while the raw stream size is in 512-byte sectors; a stream of 2048
  // sectors, for example, gives 1,048,576 bytes.
  EXPECT_EQ(geometry.diskSize, RawDisk()->GetStreamSize() * 512);
  PartitionTableInfo table;
  ASSERT_EQ(disk->GetDiskPartitionTableInfo(table), 0) << AllBodies();
  EXPECT_EQ(table.partitionStyle, 2u);
  // The count must match the volumes the fixture's disk object lists, and the next check makes
  // sure that count is not trivially zero.
  EXPECT_EQ(table.partitionCount, disk_->GetVolumes().size());
  EXPECT_GT(table.partitionCount, 0u);
  // 1u << 20 is 1,048,576 bytes, that is 2048 sectors of 512 bytes.
  EXPECT_EQ(table.firstPartitionOffset, 1u << 20);
  std::uint8_t alignment = 0;
  EXPECT_EQ(disk->GetMemoryAlignment(alignment), 0);
  EXPECT_EQ(alignment, RawDisk()->GetIoAlignment());
  // Starting at 7 means the check below passes only if the call really wrote 0.
  std::uint32_t number = 7;
  EXPECT_EQ(disk->GetDiskNumber(number), 0);
  EXPECT_EQ(number, 0u);
  // The lock is taken and given back at once, so the calls below run with no lock held.
  EXPECT_EQ(disk->AcquireOperationLock(1000, 1), 0);
  EXPECT_EQ(disk->ReleaseOperationLock(), 0);

  // Without the areas the deployment step is refused and writes nothing.
  EXPECT_LT(disk->DeployPrebootTest(Request(std::vector<std::uint8_t>(512, 0xEE))), 0);
  // The refusal is matched against the logged text, including its result code, exactly as written.
  EXPECT_NE(AllBodies().find("PrecheckDisk::DeployPrebootTest() returned 0x8000004C code, message: failed to start "
                             "transition"),
            std::string::npos)
      << AllBodies();
  // originalMbr_ is the first sector as it was before the test, so equality shows the refused
  // deployment wrote nothing there.
  EXPECT_EQ(RawBytes(0, 512), originalMbr_);

  // What the precheck flavour does not perform answers "not implemented" without a line.
  ClearLines();
  std::shared_ptr<disk_access_layer::IBrickMap> map;
  DiskMasterKeyInfo keyInfo;
  metadata::UnencryptedAreas areas;
  // Default-constructed arguments are enough, because each of these calls returns kNotImplemented
  // whatever its input.
  EXPECT_EQ(disk->GetDiskBrickMap(map), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->GetDiskMasterKeyInfo(keyInfo), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->SetSecondaryUnencryptedAreas(areas, AreaInfoList()), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->CollectUsedSpaceMap(UsedSpaceMapCollectionParams{}), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->StartDecryptionAndReleaseOplock(DiskDecryptionParams{}), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->UnlockAndReleaseOplock(DiskUnlockParams{}), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->RecoveryUnlock(RecoveryUnlockParams{}), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->RecoveryUnlock2(RecoveryUnlock2Params{}), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->InitiateFormatUpdate(), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->CommitFormatUpdate(), ulo::result::kNotImplemented);
  EXPECT_EQ(disk->RollbackFormatUpdate(), ulo::result::kNotImplemented);
  bool present = true;
  std::uint32_t version = 0;
  ulo_px::vector_t<std::uint64_t> ids;
  // The subsystem-level queries are not supported either, even with present preset to true.
  EXPECT_EQ(drivers_->IsDriverPresent(present, version), ulo::result::kNotImplemented);
  EXPECT_EQ(drivers_->EnumerateDisks(ids), ulo::result::kNotImplemented);
  std::shared_ptr<IDriver> driver;
  ASSERT_EQ(drivers_->OpenDriverGlobalFunctions(driver), 0);
  // Clearing here means the empty-lines check at the end covers only the driver calls from
  // GetVersion on.
  ClearLines();
  EXPECT_EQ(driver->GetVersion(version), 0);
  EXPECT_EQ(version, 6u);
  // Starting at 1 means the check below passes only if the query wrote 0.
  std::uint8_t maintenance = 1;
  EXPECT_EQ(driver->QueryMaintenanceFlag(maintenance), 0);
  EXPECT_EQ(maintenance, 0);
  EXPECT_EQ(driver->CheckCurrentVersion(), ulo::result::kNotImplemented);
  EXPECT_EQ(driver->SetMaintenanceFlag(1), ulo::result::kNotImplemented);
  EXPECT_EQ(driver->QueryDefragProtection(), 0);
  // Defragmentation protection succeeds even when given an empty string.
  EXPECT_EQ(driver->EnableDefragProtection(ulo_px::string16_t()), 0);
  // None of the driver calls since the last ClearLines() may have logged a line.
  EXPECT_TRUE(Lines().empty()) << AllBodies();
}

// Opens the same physical disk twice, once by name and once by number 0; areas set through the
// first object are seen by reads through the second, while each object reports its own runtime
// state.
TEST_F(PrecheckDriversTest, DisksOfOneNumberShareTheirStream) {
  MakeAreaFile(u"a.bin", 4096, 0x77);
  std::shared_ptr<IDisk> first;
  std::shared_ptr<IDisk> second;
  ASSERT_EQ(drivers_->OpenDisk(String(kBootDiskName), first), 0);
  ASSERT_EQ(drivers_->OpenDisk(std::uint64_t{0}, second), 0) << AllBodies();
  metadata::UnencryptedAreas areas;
  AreaInfoList files;
  // The area starts at 64 * 1024 = 65,536 bytes, which is sector 128, and spans 4096 bytes, which
  // is 8 sectors; the read below uses exactly these figures.
  files.push_back(Area(64 * 1024, 4096, 1, DataFile(u"a.bin")));
  ASSERT_EQ(first->SetPrimaryUnencryptedAreas(areas, files), 0) << AllBodies();
  // The buffer starts as a pattern rather than all 0x77, so the comparison passes only if the read
  // filled it.
  auto buffer = Pattern(*RawDisk(), 8, 0);
  ASSERT_EQ(second->ReadSectors(128, 8, buffer.data()), 0);
  EXPECT_EQ(Bytes(buffer), std::vector<std::uint8_t>(4096, 0x77));
  // Each disk keeps its own state machine.
  EXPECT_EQ(RuntimeState(*first), sm::runtime_state::RuntimeEncryptionReady);
  EXPECT_EQ(RuntimeState(*second), sm::runtime_state::RuntimeNoUpdate);
}

// Without a disk tag, opening by PrecheckBootDiskId returns kNotFound and logs both the missing
// tag and the missing id, and the driver reports no managed boot disk.
TEST_F(PrecheckDriversTest, WithoutTheBootDiskIdNothingIsFound) {
  std::shared_ptr<IDisk> disk;
  EXPECT_EQ(drivers_->OpenDisk(PrecheckBootDiskId, disk), ulo::result::kNotFound);
  const std::string all = AllBodies();
  // The doubled backslashes are C++ escapes; the logged text is \\.\PhysicalDrive0.
  EXPECT_NE(all.find("OpenDisk(): no disk tag on disk \\\\.\\PhysicalDrive0"), std::string::npos) << all;
  // The id is turned into a string and then into UTF-8 so it can be found in the logged bodies.
  const String id = DiskIdToString(PrecheckBootDiskId);
  EXPECT_NE(all.find("message: cannot find disk with ID " + deployment_support::testing::Utf8(id)), std::string::npos)
      << all;
  std::shared_ptr<IDriver> driver;
  ASSERT_EQ(drivers_->OpenDriverGlobalFunctions(driver), 0);
  DiskId managed{};
  EXPECT_EQ(driver->GetManagedBootDiskId(managed), fde::drivers::kManagedBootDiskNotFound);
  // On kManagedBootDiskNotFound the id stays value-initialised.
  EXPECT_EQ(managed, DiskId{});
}

// Creating the subsystem with a value-initialised boot disk id returns kInvalidArgument, leaves
// the output pointer empty and logs the refusal.
TEST_F(PrecheckDriversTest, ANullBootDiskIdIsRefused) {
  std::shared_ptr<IDriversSubsystem> out;
  // Clearing the lines first means only lines from this creation are searched.
  ClearLines();
  EXPECT_EQ(detail::CreateDriversSubsystemForPrecheck(DiskId{}, metadata_, storage_, diskAccessLayer_, mbrAccessor_,
                                                      String(kDataFolder), out),
            ulo::result::kInvalidArgument);
  EXPECT_FALSE(out);
  EXPECT_TRUE(
      HasBody("fde::drivers::CreateDriversSubsystemForPrecheck() returned 0x80000046 code, message: Boot disk "
              "GUID should not be NULL"))
      << AllBodies();
  // No END line: the creation closes with its outcome alone.
  EXPECT_EQ(AllBodies().find("CreateDriversSubsystemForPrecheck()\tEND"), std::string::npos);
}

// An areas info file holding truncated JSON makes opening fail with a negative code, both by name
// and by boot disk id, and no disk object is returned.
TEST_F(PrecheckDriversTest, AMalformedAreaListFailsTheOpeningWithACode) {
  WriteAreasInfo("{\"entry\": [");
  std::shared_ptr<IDisk> disk;
  EXPECT_LT(drivers_->OpenDisk(String(kBootDiskName), disk), 0);
  EXPECT_FALSE(disk);
  EXPECT_LT(drivers_->OpenDisk(PrecheckBootDiskId, disk), 0);
}

// An encryption MBR of another format written straight to sector 0 makes opening fail with
// kUnexpected and logged version details, and the managed boot disk query fails the same way.
TEST_F(PrecheckDriversTest, AnEncryptionMbrOfAnotherFormatIsRefused) {
  auto raw = RawDisk();
  const auto sector = mbr::test::V3Sector(200);
  auto request = Request(sector);
  // The sector is written through the raw stream, bypassing the drivers, so the drivers first meet
  // it when the disk is opened.
  ASSERT_EQ(raw->Write(0, 1, request.mbr->data()), 0);
  ClearLines();
  std::shared_ptr<IDisk> disk;
  EXPECT_EQ(drivers_->OpenDisk(String(kBootDiskName), disk), ulo::result::kUnexpected);
  EXPECT_TRUE(HasBody("fde::drivers::PrecheckDisk::Initialize() returned 0x80000040 code, message: Found FDE MBR, "
                      "version: 3, format compatibility: 2"))
      << AllBodies();
  std::shared_ptr<IDriver> driver;
  ASSERT_EQ(drivers_->OpenDriverGlobalFunctions(driver), 0);
  DiskId managed{};
  EXPECT_EQ(driver->GetManagedBootDiskId(managed), ulo::result::kUnexpected);
  // Writing originalMbr_ back leaves sector 0 as it was before the test.
  ASSERT_EQ(raw->Write(0, 1, Request(originalMbr_).mbr->data()), 0);
}

// After a failed verification the disk would stay in RuntimeEncryptionReady and refuse
// every retry; the revert row takes it back and drops the areas of the failed attempt.
TEST_F(PrecheckDriversTest, RevertToBaseStateTakesTheRevertRowAndDropsTheAreas) {
  std::shared_ptr<IDisk> disk;
  ASSERT_EQ(drivers_->OpenDisk(String(kBootDiskName), disk), 0);
  metadata::UnencryptedAreas areas;
  AreaInfoList files;
  MakeAreas(areas, files);
  ASSERT_EQ(disk->SetPrimaryUnencryptedAreas(areas, files), 0);
  // A second call on the same object is refused, because the disk is already in
  // RuntimeEncryptionReady.
  EXPECT_LT(disk->SetPrimaryUnencryptedAreas(areas, files), 0);
  ASSERT_EQ(disk->RevertToBaseState(), 0) << AllBodies();
  EXPECT_EQ(BaseState(*disk), sm::base_state::NotEncrypted);
  EXPECT_EQ(RuntimeState(*disk), sm::runtime_state::RuntimeNoUpdate);
  EXPECT_FALSE(AreasInfoExists());
  // After the revert the same areas are accepted again, which is the retry path the revert exists
  // for.
  ASSERT_EQ(disk->SetPrimaryUnencryptedAreas(areas, files), 0) << AllBodies();
  CreateMetadata(disk, areas);
  ASSERT_EQ(disk->DeployPrebootTest(EncryptionMbr(areas)), 0) << AllBodies();
  // TestBootDeployed has no revert row: nothing changes.
  EXPECT_EQ(disk->RevertToBaseState(), 0);
  EXPECT_EQ(BaseState(*disk), sm::base_state::TestBootDeployed);
  EXPECT_TRUE(AreasInfoExists());
  // Hands back the original MBR and takes the disk out of its managed state, so the disk does not
  // stay deployed.
  ASSERT_EQ(disk->ConvertDiskToUnmanagedState(Request(originalMbr_)), 0) << AllBodies();
}

// After deployment, the first brick map journal area is overwritten with 0xCC through the disk;
// starting encryption must then write a new journal there and mark the conversion and update
// states in the metadata.
TEST_F(PrecheckDriversTest, StartEncryptionMarksTheMetadataAndCreatesTheJournals) {
  std::shared_ptr<IDisk> disk;
  ASSERT_EQ(drivers_->OpenDisk(String(kBootDiskName), disk), 0);
  metadata::UnencryptedAreas areas;
  AreaInfoList files;
  MakeAreas(areas, files);
  ASSERT_EQ(disk->SetPrimaryUnencryptedAreas(areas, files), 0);
  CreateMetadata(disk, areas);
  ASSERT_EQ(disk->DeployPrebootTest(EncryptionMbr(areas)), 0) << AllBodies();
  const metadata::UnencryptedArea journal = areas.GetArea(metadata::predefined_area::BrickMapJournal1);
  // journal.location.length is in bytes and is divided by 512 below, so the area is assumed to be
  // whole sectors.
  std::vector<std::uint8_t> stale(journal.location.length, 0xCC);
  auto before = Pattern(*RawDisk(), journal.location.length / 512, 0);
  std::copy(stale.begin(), stale.end(), before.data());
  // The stale bytes go through the disk object, so they land wherever the precheck disk routes
  // that area.
  ASSERT_EQ(disk->WriteSectors(journal.location.offset / 512, journal.location.length / 512, before.data()), 0);
  ASSERT_EQ(disk->StartEncryptionAndReleaseOplock(DiskEncryptionParams{}), 0) << AllBodies();
  auto after = Pattern(*RawDisk(), journal.location.length / 512, 0);
  ASSERT_EQ(disk->ReadSectors(journal.location.offset / 512, journal.location.length / 512, after.data()), 0);
  // The journal is new: nothing of what its area held before is left at its start.
  EXPECT_NE(Bytes(after, 0, 512), std::vector<std::uint8_t>(stale.begin(), stale.begin() + 512));
  std::shared_ptr<metadata::IMetadata> opened;
  // Reading the metadata through a DiskSectorStream over the disk object sees the same routed
  // areas the disk wrote.
  ASSERT_EQ(metadata_->Open(std::make_shared<DiskSectorStream>(disk), &opened), 0);
  metadata::DiskStateInfo state;
  ASSERT_EQ(opened->GetDiskStateInfo(state), 0);
  EXPECT_EQ(state.conversion_state(), 1u);
  EXPECT_EQ(state.update_state(), 1u);
}

}  // namespace
}  // namespace fde::drivers::testing
