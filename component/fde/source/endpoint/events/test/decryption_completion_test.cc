// Decryption completion on a machine whose encryption driver manages the boot disk (the
// kernel-driver flavour over the simulated control device): the pre-boot test's structures
// stand on the disk as a finished decryption leaves them, and the events processor restores
// the original MBR and deletes the protected areas, whether it is called directly or woken
// by the driver's disk-state-changed event.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "drivers/facade/source/driver_impl/driver_event_listener.h"
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"
#include "endpoint/events/driver_events_processor.h"
#include "endpoint_machine_fixture.h"
#include "platform/sim_encryption_driver.h"

namespace fde::endpoint {
namespace {

constexpr std::uint64_t kRuntimeId = 7;

std::string Hex(const drivers::DiskId& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : id) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

class DecryptionCompletionTest : public testing::EndpointMachineTest {
 protected:
  // The pre-boot test deployed by the pre-check, its metadata moved to a finished
  // decryption, then the machine rebooted with the driver managing the disk in `baseState`.
  void DeployAndHandToTheDriver(std::uint32_t baseState) {
    {
      auto deployment = Deployment();
      ASSERT_EQ(Deploy(*deployment), 0) << AllBodies();
    }
    {
      std::shared_ptr<drivers::IDisk> disk;
      ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0);
      auto metadata = OpenMetadata(disk);
      ASSERT_TRUE(metadata);
      metadata::DiskStateInfo state;
      ASSERT_EQ(metadata->GetDiskStateInfo(state), 0);
      state.set_update_state(2);
      ASSERT_EQ(metadata->SetDiskStateInfo(state), 0);
    }
    ASSERT_NE(Sector0(), originalSector0_);
    {
      auto machine = platform::sim::AcquireMachine();
      platform::sim::Description disk;
      disk.put("disk", 0);
      disk.put("runtime_id", kRuntimeId);
      disk.put("disk_id", Hex(drivers::PrecheckBootDiskId));
      disk.put("base_state", baseState);
      disk.put("boot_disk", true);
      platform::sim::Description disks;
      disks.push_back({"", disk});
      platform::sim::Description driver;
      driver.put("version", 6);
      driver.put("boot_disk_id", Hex(drivers::PrecheckBootDiskId));
      driver.put_child("disks", disks);
      machine->Tree().put_child("encryption_driver", driver);
      ASSERT_TRUE(machine->Save());
    }
    Reboot();
    std::shared_ptr<drivers::IDriversSubsystem> kernel;
    ASSERT_EQ(drivers::CreateDriversSubsystem(tracer(), kernel), 0);
    dependencies_.driversSubsystem = kernel;
    ASSERT_EQ(deployment_support::CreateDeploymentSupportSubsystemForPrecheck(
                  deployment_support::DeploymentSupportDependencies(
                      kernel, ulo::InterfaceRef<deployment_support::IFdeProtection>(&protection_),
                      ulo::InterfaceRef<deployment_support::IFileNameMapper>(&mapper_)),
                  testing::String(deployment_support::testing::kDataFolder), dependencies_.deploymentSupportSubsystem),
              0);
    ClearLines();
  }

  std::uint32_t SavedBaseState() {
    auto machine = platform::sim::AcquireMachine();
    const auto& disks = machine->Tree().get_child("encryption_driver.disks");
    return disks.begin()->second.get<std::uint32_t>("base_state");
  }

  void ExpectCleanedUp() {
    EXPECT_EQ(SavedBaseState(), 0u);
    EXPECT_EQ(Sector0(), originalSector0_);
    EXPECT_EQ(DataFolderListing().find("QVFDE"), std::string::npos) << DataFolderListing();
    if (Uefi()) {
      EXPECT_FALSE(EspExists("EFI/Quintavel/FDE")) << AllBodies();
    }
  }
};

TEST_P(DecryptionCompletionTest, DecryptionCompleteDiskIsCleanedUpByTheEnumeration) {
  DeployAndHandToTheDriver(7);
  const std::string before = DataFolderListing();
  DriverEventsProcessor processor(dependencies_);
  EXPECT_EQ(processor.EnumerateDisksAndPerformDecryptionCompletion(), 0);
  EXPECT_TRUE(TraceHas("result code is 0x00000000 Disk 7 processed")) << AllBodies();
  ExpectCleanedUp();
  EXPECT_NE(before.find("QVFDE"), std::string::npos) << before;

  // Nothing is left to complete.
  ClearLines();
  EXPECT_EQ(processor.EnumerateDisksAndPerformDecryptionCompletion(), 0);
  EXPECT_TRUE(TraceHas("result code is 0x8000006A Disk 7 processed")) << AllBodies();
}

TEST_P(DecryptionCompletionTest, DriverEventOfAFinishedDecryptionLeadsToTheCleanUp) {
  DeployAndHandToTheDriver(6);
  auto processor = std::make_shared<DriverEventsProcessor>(dependencies_);
  {
    drivers::DriverEventListener listener(processor);
    ASSERT_EQ(listener.Start(), 0);
    std::size_t reached = 0;
    ASSERT_EQ(platform::sim::FinishEncryptionDriverDecryption(kRuntimeId, &reached), "");
    EXPECT_EQ(reached, 1u);
    // The listener's thread works on its own; wait (bounded, as a safety net) for the driver
    // to see the disk handed back.
    for (int i = 0; i < 3000 && SavedBaseState() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(listener.StopAndWait(), 0);
  }
  EXPECT_TRUE(TraceHas("result code is 0x00000000 Disk 7 processed")) << AllBodies();
  ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(Profiles, DecryptionCompletionTest,
                         ::testing::Values(tools::machine_maker::Profile::kUefiGpt,
                                           tools::machine_maker::Profile::kBiosMbr),
                         testing::ProfileName);

}  // namespace
}  // namespace fde::endpoint
