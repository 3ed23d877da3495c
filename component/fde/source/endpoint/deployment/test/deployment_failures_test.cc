// Refusals and failures of the deployment, the status read and the removal: what each one
// returns, traces and leaves on the disk.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "boot/image/boot_log_appender.h"
#include "boot/uefi/esp_layout.h"
#include "disk_checks.h"
#include "endpoint/deployment/boot_disk.h"
#include "endpoint/deployment/interrupted_deployment.h"
#include "endpoint/deployment/passport_predicates.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "mbr/mbr_layout.h"
#include "endpoint_machine_fixture.h"
#include "faulty_subsystems.h"
#include "system/storage/esp_location.h"

namespace fde::endpoint::testing {
namespace {

using ::testing::_;
using ::testing::NiceMock;


class DeploymentFailuresTest : public EndpointMachineTest {
 protected:
  void InstallFaults() {
    dependencies_.deploymentSupportSubsystem =
        std::make_shared<FaultyDeploymentSupport>(dependencies_.deploymentSupportSubsystem, faults_);
    dependencies_.bootSubsystem = std::make_shared<FaultyBoot>(dependencies_.bootSubsystem, faults_);
    dependencies_.mbrSubsystem = std::make_shared<FaultyMbr>(dependencies_.mbrSubsystem, faults_);
    dependencies_.metadataSubsystem = std::make_shared<FaultyMetadata>(dependencies_.metadataSubsystem, faults_);
    dependencies_.auditSubsystem = std::make_shared<FaultyAudit>(dependencies_.auditSubsystem, faults_);
  }
  std::unique_ptr<DiskDeployment> FaultyDeployment(bool byId = false) {
    return Deployment(byId, kDiskTypeBoot, [this](std::shared_ptr<drivers::IDisk> disk) {
      return FaultyDisk(std::move(disk), faults_);
    });
  }
  ulo::ResultCode DeployOnce() {
    auto deployment = Deployment();
    return deployment ? Deploy(*deployment) : -1;
  }
  bool DataFolderHasFiles() {
    const std::string listing = DataFolderListing();
    return listing.find("QVFDE") != std::string::npos || listing.find("areas_info") != std::string::npos;
  }
  Faults faults_ = std::make_shared<std::set<Fault>>();
};


TEST_P(DeploymentFailuresTest, RefusalsBeforeAnythingIsWritten) {
  auto deployment = Deployment();
  ASSERT_TRUE(deployment);
  drivers::DiskOperationAutoLock lock;
  EXPECT_EQ(deployment->DeployPrebootTest(drivers::DiskId{}, options_, lock, false), ulo::result::kInvalidArgument);
  EXPECT_TRUE(TraceHas("Invalid disk id (null)"));
  EXPECT_FALSE(lock.disk()) << "refused before the lock";

  auto secondary = Deployment(false, kDiskTypeFixedSecondary);
  EXPECT_EQ(secondary->DeployPrebootTest(drivers::PrecheckBootDiskId, options_, lock, false), ulo::result::kInvalidArgument);
  EXPECT_TRUE(TraceHas("Invalid disk type for the operation: 3"));
  EXPECT_FALSE(lock.disk());

  // The status of a disk without the test: refused with the passport.
  drivers::DiskPassport passport;
  ulo::types::string_t log;
  EXPECT_EQ(deployment->GetPrebootTestStatus(passport, log, lock), kDiskStateDoesNotAllow);
  EXPECT_TRUE(TraceHas("Driver is in incorrect state {baseState:0,")) << AllBodies();
  EXPECT_TRUE(lock.disk()) << "the lock stays with the holder";
  lock.Release();

  InstallFaults();
  faults_->insert(Fault::DeploymentNotAllowed);
  auto refused = Deployment();
  ClearLines();
  EXPECT_EQ(Deploy(*refused), kDiskStateDoesNotAllow);
  EXPECT_TRUE(TraceHas("Deployment is not allowed for current system state"));
  EXPECT_FALSE(DataFolderHasFiles()) << DataFolderListing();
  EXPECT_EQ(Sector0(), originalSector0_);
}

TEST_P(DeploymentFailuresTest, SecondDeploymentIsRefusedByTheDiskState) {
  ASSERT_EQ(DeployOnce(), 0) << AllBodies();
  auto again = Deployment(true);
  ASSERT_TRUE(again);
  const auto sector0 = Sector0();
  ClearLines();
  EXPECT_EQ(Deploy(*again), kDiskStateDoesNotAllow);
  EXPECT_TRUE(TraceHas("Driver is in incorrect state {baseState:1,")) << AllBodies();
  EXPECT_TRUE(TraceHas("Disk state is not suitable for performing operation"));
  EXPECT_EQ(Sector0(), sector0);
}

// One fault per step of the deployment: the code comes back with the step's text; before
// the drivers' command sector 0 is untouched, and nothing stays on the ESP after it.
TEST_P(DeploymentFailuresTest, SlowFaultAtEachStep) {
  const struct {
    Fault fault;
    ulo::ResultCode code;
    const char* text;
  } cases[] = {
      {Fault::CreatePrimaryAreas, kInjected, "Failed to create protected areas"},
      {Fault::DiskStream, kInjected, "OpenSectorDiskStream() failed"},
      {Fault::GetMbrTemplate, kInjected, "Failed to get boot MBR template"},
      {Fault::GetMbrConstructor, kInjected, "Failed to get MBR constructor"},
      {Fault::ComposeForBootDisk, kInjected, "ComposeForBootDisk failed"},
      {Fault::PrebootAreasMissing, ulo::result::kNotFound, "Failed to get boot stream set"},
      {Fault::CreateMetadata, kInjected, "Failed to create new metadata"},
      {Fault::CreateAuditStorage, kInjected, "Failed to create new audit storage"},
      {Fault::StartDeploy, kInjected, "Failed to deploy preboot"},
      {Fault::DriverDeploy, kInjected, "Failed to deploy PBE test on disk"},
      {Fault::FinishDeploy, kInjected, "Failed to finish deploy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    const std::string bootmgfw = Uefi() ? EspFile("EFI/Microsoft/Boot/bootmgfw.efi") : "";
    InstallFaults();
    faults_->clear();
    faults_->insert(c.fault);
    auto deployment = FaultyDeployment();
    ASSERT_TRUE(deployment);
    EXPECT_EQ(Deploy(*deployment), c.code) << AllBodies();
    EXPECT_TRUE(TraceHas(std::string("DeployPrebootTest() returned ") + "0x" +
                         (c.code == ulo::result::kNotFound ? "8000004C" : "80004005") + " code, message: " + c.text))
        << AllBodies();
    deployment.reset();
    if (c.fault != Fault::FinishDeploy) {
      EXPECT_EQ(Sector0(), originalSector0_);
    }
    if (Uefi()) {
      // Once the drivers moved the disk into the test boot, the removal needs the staged copies.
      EXPECT_EQ(EspExists("EFI/Quintavel/FDE"), c.fault == Fault::FinishDeploy) << "the staged folder";
      EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
      EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
    }
  }
}

// A finish that fails after the drivers wrote the encryption MBR: the disk is in the test
// boot, and a plain removal gives the disk back as the disk tools saw it before: sector 0,
// every sector outside the FAT volumes, both volumes' trees and files, the tools' verdicts. On
// UEFI the real finish fails half way: bootx64.efi is already the FDE loader when the
// read-only bootmgfw.efi refuses to be replaced, so only the staged copies can give the
// Windows boot managers back. On BIOS the finish has nothing to do and its failure is injected.
TEST_P(DeploymentFailuresTest, FailedFinishIsTakenBackByTheRemoval) {
  namespace e2e = compat_probe::e2e;
  const std::filesystem::path scratch = root_ / "scratch";
  e2e::DiskLayout layout;
  platform::sim::DetachStorage();
  ASSERT_EQ(e2e::ReadLayout(Image(), layout), "");
  const e2e::DiskSnapshot before = e2e::TakeSnapshot(Image(), layout, scratch);
  Attach();
  String bootmgfw;
  std::uint32_t attributes = 0;
  if (Uefi()) {
    String esp;
    ASSERT_EQ(system::storage::GetEspPartitionSystemPathOnDisk(tracer(), 0, esp), 0);
    bootmgfw = boot::uefi::JoinPath(esp, boot::uefi::kBootmgfwPath);
    attributes = platform::GetFileAttributesW(bootmgfw.c_str());
    ASSERT_TRUE(platform::SetFileAttributesW(bootmgfw.c_str(), attributes | platform::FILE_ATTRIBUTE_READONLY));
  } else {
    InstallFaults();
    faults_->insert(Fault::FinishDeploy);
  }
  {
    auto deployment = Deployment();
    ClearLines();
    ASSERT_LT(Deploy(*deployment), 0) << AllBodies();
    EXPECT_TRUE(TraceHas("Failed to finish deploy")) << AllBodies();
  }
  EXPECT_NE(Sector0(), originalSector0_) << "the drivers wrote the encryption MBR";
  if (Uefi()) {
    EXPECT_TRUE(TraceHas("Failed to replace bootmgfw.efi by fde_boot")) << AllBodies();
    EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), Component("efi64/fde_boot.efi")) << "switched before the failure";
    EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), before.bootmgfw);
    ASSERT_TRUE(platform::SetFileAttributesW(bootmgfw.c_str(), attributes));
  }
  faults_->clear();
  {
    auto deployment = Deployment(true);
    ClearLines();
    EXPECT_EQ(Remove(*deployment), 0) << AllBodies();
  }
  EXPECT_FALSE(DataFolderHasFiles()) << DataFolderListing();
  platform::sim::DetachStorage();
  e2e::ExpectAsBefore(before, Image(), layout, scratch);
  Attach();
}

// The boot disk's sector 0 is what the cleanup trusts when the drivers cannot open the disk
// by the pre-check's id: only a valid encryption MBR whose tag carries that id counts as the
// test being there; not a valid one of another disk id, not one whose tag digest is wrong.
TEST_P(DeploymentFailuresTest, BootDiskCarriesTheTestOnlyUnderThePrecheckId) {
  // The tag (52 bytes at 350: magic, disk id, metadata location) and the first four bytes
  // of its SHA-1 at 408.
  constexpr std::size_t kTag = 350;
  constexpr std::size_t kDiskId = kTag + 8;
  constexpr std::size_t kDigest = 408;
  const auto withDigest = [](std::vector<std::uint8_t> sector) {
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(sector.data() + kTag, 52, digest);
    std::copy(digest, digest + 4, sector.begin() + kDigest);
    return sector;
  };
  bool carries = true;
  ASSERT_EQ(BootDiskCarriesPrecheckTest(carries), 0) << AllBodies();
  EXPECT_FALSE(carries) << "the maker's sector 0";
  ASSERT_EQ(DeployOnce(), 0) << AllBodies();
  const std::vector<std::uint8_t> deployed = Sector0();
  ASSERT_EQ(withDigest(deployed), deployed) << "the tag's digest as the drivers wrote it";
  ASSERT_EQ(BootDiskCarriesPrecheckTest(carries), 0) << AllBodies();
  EXPECT_TRUE(carries);

  const struct {
    const char* name;
    std::size_t flipped;
    bool digestKept;  // the digest recomputed over the changed tag
  } cases[] = {
      {"a valid encryption MBR of another disk id", kDiskId, true},
      {"the pre-check's id under a wrong digest", kDigest, false},
      {"another disk id under the old digest", kDiskId + 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> sector = deployed;
    sector[c.flipped] ^= 0x5A;
    WriteSector0(c.digestKept ? withDigest(sector) : sector);
    std::unique_ptr<mbr::IMbrRecognitionResult> recognized;
    const std::vector<std::uint8_t> written = Sector0();
    ASSERT_EQ(mbr::RecognizeMbr(written.data(), written.data() + written.size(), &recognized), 0);
    EXPECT_EQ(recognized && recognized->GetValidity() == mbr::Valid, c.digestKept);
    carries = true;
    ASSERT_EQ(BootDiskCarriesPrecheckTest(carries), 0) << AllBodies();
    EXPECT_FALSE(carries);
  }
}

TEST_P(DeploymentFailuresTest, RemovalRefusesForeignMbrs) {
  ASSERT_EQ(DeployOnce(), 0) << AllBodies();
  // A disk whose partition table is not the one the stored MBR carries: the stored MBR is
  // never written over it.
  std::vector<std::uint8_t> foreign = Sector0();
  foreign[440] ^= 0xFF;
  WriteSector0(foreign);
  {
    auto deployment = Deployment(true);
    ClearLines();
    EXPECT_EQ(Remove(*deployment), kDiskStateDoesNotAllow);
    EXPECT_TRUE(TraceHas("Stored original MBR does not carry the disk's partition table")) << AllBodies();
  }
  EXPECT_EQ(Sector0(), foreign);
  EXPECT_TRUE(DataFolderHasFiles());
  if (Uefi()) {
    EXPECT_TRUE(EspExists("EFI/Quintavel/FDE"));
  }
}

// The stored original MBR goes back only with the boot signature sector 0 carries: one that
// differs in either byte of it is refused by the removal of a deployed test and by the repair
// of a deployment cut short during its MBR write, and sector 0 stays as it is.
TEST_P(DeploymentFailuresTest, AStoredMbrWithAnotherBootSignatureIsNeverWrittenBack) {
  for (const Fault fault : {Fault::OriginalMbrByte510, Fault::OriginalMbrByte511}) {
    SCOPED_TRACE(fault == Fault::OriginalMbrByte510 ? "byte 510" : "byte 511");
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    InstallFaults();
    faults_->clear();
    faults_->insert(fault);
    ASSERT_EQ(DeployOnce(), 0) << AllBodies();
    faults_->clear();
    const std::vector<std::uint8_t> deployed = Sector0();
    {
      auto deployment = Deployment(true);
      ASSERT_TRUE(deployment);
      ClearLines();
      // A sector 0 without its boot signature is one the simulated machine no longer attaches.
      ASSERT_EQ(Remove(*deployment), kDiskStateDoesNotAllow);
      EXPECT_TRUE(TraceHas("Stored original MBR does not carry the disk's boot signature")) << AllBodies();
    }
    EXPECT_EQ(Sector0(), deployed);
    EXPECT_TRUE(DataFolderHasFiles());

    // The new boot code over the first half of the original sector 0, no disk under the id.
    std::vector<std::uint8_t> torn = deployed;
    std::copy(originalSector0_.begin() + 256, originalSector0_.end(), torn.begin() + 256);
    WriteSector0(torn);
    Reboot();
    ClearLines();
    ASSERT_EQ(UndoInterruptedDeployment(dependencies_, String(kDataFolder)), kDiskStateDoesNotAllow);
    EXPECT_TRUE(TraceHas("Stored original MBR does not carry the disk's boot signature")) << AllBodies();
    EXPECT_EQ(Sector0(), torn);
  }
}

// The drivers write back the stored original MBR whole: one that runs past sector 0, even
// with sector 0 as its first sector, is refused before anything is written.
TEST_P(DeploymentFailuresTest, RemovalRefusesAnOriginalMbrLongerThanOneSector) {
  InstallFaults();
  faults_->insert(Fault::LongOriginalMbr);
  {
    auto deployment = Deployment();
    ASSERT_EQ(Deploy(*deployment), 0) << AllBodies();
  }
  faults_->clear();
  const auto deployed = ImageBytes(0, 2 * 512);
  {
    auto deployment = Deployment(true);
    ClearLines();
    EXPECT_EQ(Remove(*deployment), kDiskStateDoesNotAllow);
    EXPECT_TRUE(TraceHas("Stored original MBR is not one sector: 1024 bytes")) << AllBodies();
  }
  EXPECT_EQ(ImageBytes(0, 2 * 512), deployed) << "neither the MBR nor the sector behind it is written";
  EXPECT_TRUE(DataFolderHasFiles());
  if (Uefi()) {
    EXPECT_EQ(OnImage({"sgdisk", "-v", Image().string()}).exit_code, 0);
  }
}

// Update state 2 is a finished decryption: the removal's expectations refuse it, the
// decryption completion cleans the disk up.
TEST_P(DeploymentFailuresTest, UpdateStateTwoIsLeftToDecryptionCompletion) {
  ASSERT_EQ(DeployOnce(), 0) << AllBodies();
  const auto deployed = Sector0();
  {
    std::shared_ptr<drivers::IDisk> disk;
    ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0);
    auto metadata = OpenMetadata(disk);
    metadata::DiskStateInfo state;
    ASSERT_EQ(metadata->GetDiskStateInfo(state), 0);
    state.set_update_state(2);
    ASSERT_EQ(metadata->SetDiskStateInfo(state), 0);
  }
  auto deployment = Deployment(true);
  ClearLines();
  EXPECT_EQ(Remove(*deployment), kDiskStateDoesNotAllow);
  EXPECT_TRUE(TraceHas("Driver is in incorrect state {baseState:7,")) << AllBodies();
  EXPECT_EQ(deployment->OpenMetadataAndCheckExpectedState(kExpectedConversionState, kRemovalUpdateState, nullptr),
            kDiskStateDoesNotAllow);
  EXPECT_TRUE(TraceHas("Unexpected conversionState: 0and updateState: 2")) << AllBodies();
  deployment.reset();
  EXPECT_EQ(Sector0(), deployed);
  EXPECT_TRUE(DataFolderHasFiles());

  Reboot();  // the disk tools detached the storage under the drivers
  deployment = Deployment(true);
  drivers::DiskOperationAutoLock lock;
  ASSERT_EQ(deployment->CompleteDecryption(drivers::PrecheckBootDiskId, lock), 0) << AllBodies();
  lock.Release();
  deployment.reset();
  EXPECT_EQ(Sector0(), originalSector0_);
  EXPECT_FALSE(DataFolderHasFiles()) << DataFolderListing();
}

TEST_P(DeploymentFailuresTest, RemovalFinishesTheLoadersWhenFilesCannotBeDeleted) {
  const std::string bootmgfw = Uefi() ? EspFile("EFI/Microsoft/Boot/bootmgfw.efi") : "";
  ASSERT_EQ(DeployOnce(), 0) << AllBodies();
  InstallFaults();
  faults_->insert(Fault::DeleteProtectedFiles);
  auto deployment = Deployment(true);
  ClearLines();
  EXPECT_EQ(Remove(*deployment), kInjected);
  EXPECT_TRUE(TraceHas("Failed to delete protected files"));
  EXPECT_EQ(Sector0(), originalSector0_);
  if (Uefi()) {
    EXPECT_FALSE(EspExists("EFI/Quintavel/FDE")) << AllBodies();
    EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  }
}

// Metadata without pre-boot areas: cleaned like a secondary or removable disk, with no
// boot loader removal.
TEST_P(DeploymentFailuresTest, RemovalWithoutPrebootAreas) {
  InstallFaults();
  faults_->insert(Fault::MetadataWithoutImage);
  {
    auto deployment = Deployment();
    ASSERT_EQ(Deploy(*deployment), 0) << AllBodies();
  }
  faults_->clear();
  {
    auto deployment = Deployment(true);
    ClearLines();
    ASSERT_EQ(Remove(*deployment), 0) << AllBodies();
  }
  EXPECT_TRUE(TraceHas("Preboot areas do not exist on given disk, assume disk is secondary or removable"));
  EXPECT_FALSE(TraceHas("StartRemove"));
  EXPECT_EQ(Sector0(), originalSector0_);
  EXPECT_FALSE(DataFolderHasFiles()) << DataFolderListing();
}

TEST_P(DeploymentFailuresTest, BootLogCopyEscapesControlBytesAndTracesTheFigures) {
  ASSERT_EQ(DeployOnce(), 0) << AllBodies();
  {
    std::shared_ptr<drivers::IDisk> disk;
    ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0);
    auto metadata = OpenMetadata(disk);
    std::shared_ptr<streams::ISectorStream> stream;
    ASSERT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, tracer(), stream), 0);
    metadata::BootStreamSet set;
    ASSERT_EQ(metadata::OpenBootStreamSet(stream, *metadata, set), 0);
    ASSERT_EQ(boot::AppendToBootLog(*set.prebootLog, "keyboard\tok\r\nbell\x07\x1b[2J\r\n"), 0);
  }
  auto deployment = Deployment(true);
  ClearLines();
  drivers::DiskOperationAutoLock lock;
  deployment->CopyBootLogToUloLog(lock);
  const std::string bodies = AllBodies();
  EXPECT_NE(bodies.find("CopyBootLogToUloLogUnsafe(): \r\n===== PREBOOT LOG BEGIN =====\r\n"), std::string::npos)
      << bodies;
  EXPECT_NE(bodies.find("keyboard\tok\r\nbell\\x07\\x1B[2J\r\n===== PREBOOT LOG END =====\r\n"), std::string::npos)
      << bodies;
  EXPECT_NE(bodies.find("> Timer ticks per ms: 0"), std::string::npos);
  EXPECT_NE(bodies.find("Could not count preboot disk filter performance stats, because ticks per ms is zero"),
            std::string::npos);
  EXPECT_NE(bodies.find("CopyBootLogToUloLog()\tEND: 0x00000000"), std::string::npos) << bodies;

  // A driver that counted: the figures in "%f".
  auto real = dependencies_.driversSubsystem;
  auto counting = std::make_shared<NiceMock<drivers::test::MockDriversSubsystem>>();
  auto driver = std::make_shared<NiceMock<drivers::test::MockDriver>>();
  ON_CALL(*counting, OpenDisk(::testing::A<const drivers::DiskId&>(), _))
      .WillByDefault([real](const drivers::DiskId& id, std::shared_ptr<drivers::IDisk>& disk) {
        return real->OpenDisk(id, disk);
      });
  ON_CALL(*counting, OpenDriverGlobalFunctions).WillByDefault([driver](std::shared_ptr<drivers::IDriver>& out) {
    out = driver;
    return 0;
  });
  ON_CALL(*driver, GetPrebootDiskFilterStats).WillByDefault([](drivers::PrebootDiskFilterStats& stats) {
    stats.counters = {1000, 5000000, 2000000, 0, 4000000, 0};
    return 0;
  });
  dependencies_.driversSubsystem = counting;
  lock.Release();
  deployment.reset();
  deployment = Deployment(true);
  ClearLines();
  drivers::DiskOperationAutoLock second;
  deployment->CopyBootLogToUloLog(second);
  const std::vector<std::string> expected = {
      "Got preboot disk filter performance stats:", "> Timer ticks per ms: 1000", "> Total ticks: 5000000",
      "> Ticks on crypto operations: 2000000",       "> Ticks on disk operations: 0",
      "> Bytes on crypto operations: 4000000",       "> Bytes on disk operations: 0",
      "> Total sec: 5.000000",                       "> Crypto sec: 2.000000",
      "> Disk sec: 0.000000",                        "> Average crypto operations speed, bytes/sec: 2000000.000000",
      "> Average disk operations speed, bytes/sec: 0.000000"};
  for (const auto& note : expected)
    EXPECT_TRUE(HasBody("fde::endpoint::DiskBase::CopyBootLogToUloLogUnsafe(): " + note)) << note << AllBodies();
}

INSTANTIATE_TEST_SUITE_P(Profiles, DeploymentFailuresTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
