// The endpoint subsystem over the pre-check stack on a simulated machine: creation in each
// mode, the boot-log copy at start, and the endpoint policy against a driver double.
#include "endpoint/common/result_codes.h"
#include "endpoint/subsystem/endpoint_subsystem.h"

#include <gtest/gtest.h>

#include "boot/image/boot_log_appender.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/customizer/preboot_customizer.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "endpoint/update/updater.h"
#include "endpoint_machine_fixture.h"
#include "platform/registry.h"

namespace fde::endpoint::testing {
namespace {

using ::testing::_;
using ::testing::NiceMock;


// Each test runs on the simulated machine of EndpointMachineTest, whose dependencies_ default to
// precheck mode.
class EndpointSubsystemTest : public EndpointMachineTest {
 protected:
  // A drivers subsystem whose global functions are `driver_`.
  void UseDriverDouble() {
    // NiceMock lets calls with no set behaviour pass silently. This must run before the subsystem
    // is created, since the subsystem keeps its own dependencies record.
    auto drivers = std::make_shared<NiceMock<drivers::test::MockDriversSubsystem>>();
    ON_CALL(*drivers, OpenDriverGlobalFunctions).WillByDefault([this](std::shared_ptr<drivers::IDriver>& out) {
      out = driver_;
      return 0;
    });
    // Refusing the boot disk id makes CopyBootLogToUloLog stop at its first step during creation,
    // so no disk is touched.
    ON_CALL(*driver_, GetManagedBootDiskId).WillByDefault([](drivers::DiskId&) { return ulo::result::kNotImplemented; });
    dependencies_.driversSubsystem = drivers;
  }

  // Every OpenDriverGlobalFunctions call hands out this same object, so behaviours set on it later
  // in a test reach an already created subsystem.
  std::shared_ptr<NiceMock<drivers::test::MockDriver>> driver_ =
      std::make_shared<NiceMock<drivers::test::MockDriver>>();
};

// Precheck mode on a machine with no deployed disk: the boot-log copy fails at the disk id or the
// disk open, and creation still succeeds.
TEST_P(EndpointSubsystemTest, PrecheckModeStartsWithoutAManagedDisk) {
  std::shared_ptr<IEndpointSubsystem> endpoint;
  ASSERT_EQ(CreateEndpointSubsystem(dependencies_, endpoint), 0) << AllBodies();
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(TraceHas("CopyBootLogToUloLog"));
  EXPECT_TRUE(TraceHas("Failed to open disk by boot disk ID [") || TraceHas("Failed to get boot disk id"))
      << AllBodies();
  // The note is traced with result 0, so its line carries a zero result code ahead of the text.
  EXPECT_TRUE(TraceHas("), result code is 0x00000000 Skipping driver event listener starting in precheck mode"))
      << AllBodies();
  EXPECT_FALSE(TraceHas("Failed to initialize endpoint"));
  EXPECT_EQ(endpoint->GetDependencies()->operationMode, kOperationModePrecheck);

  // The pre-check's drivers do not list disks; the failure comes back with its own line.
  ulo_px::vector_t<drivers::DiskPassport> disks;
  EXPECT_EQ(endpoint->GetDisksInfo(disks), ulo::result::kNotImplemented);
  EXPECT_TRUE(TraceHas("Failed to enumerate disks"));

  // Without a driver events processor there is nobody to subscribe to.
  EXPECT_EQ(endpoint->SetEventLogSubscriber(nullptr), ulo::result::kNotImplemented);
  EXPECT_EQ(endpoint->ResetEventLogSubscriber(), 0);

  // The updater is handed out, but the pre-check's driver keeps no maintenance flag: the
  // lock can be neither taken nor found held, so every phase is refused before any disk.
  std::shared_ptr<update::Updater> updater;
  ASSERT_EQ(endpoint->GetUpdater(updater), 0) << AllBodies();
  ASSERT_TRUE(updater);
  // The target version is the running product version and its text stays empty, as GetUpdater sets
  // it.
  EXPECT_EQ(updater->target().version.Packed(), ulo::GetProductVersion().Packed());
  EXPECT_TRUE(updater->target().text.empty());
  EXPECT_EQ(updater->AcquireFdeManagementLock(), ulo::result::kNotImplemented);
  EXPECT_TRUE(TraceHas("Failed to set maintenance flag"));
  bool locked = true;
  EXPECT_EQ(updater->IsFdeManagementLocked(locked), 0);
  EXPECT_FALSE(locked);
  update::UpdateStatusList statuses;
  ASSERT_EQ(statuses.append(update::DiskUpdateStatus{}), 0);
  EXPECT_EQ(updater->Initiate(false, statuses), fde::endpoint::kManagementLockNotSet);
  EXPECT_TRUE(TraceHas("management lock is not set"));
  EXPECT_EQ(statuses.size(), 1u) << "a refused phase leaves the caller's list alone";
  EXPECT_EQ(updater->Complete(statuses), fde::endpoint::kManagementLockNotSet);
  EXPECT_EQ(updater->Rollback(statuses), fde::endpoint::kManagementLockNotSet);

  // Clearing the lines first means the check below sees only what the destructor traced.
  ClearLines();
  endpoint.reset();
  EXPECT_TRUE(TraceHas("Event listener is not started, skipping StopAndWait method")) << AllBodies();
  EXPECT_FALSE(TraceHas("Failed to stop event listener"));
}

// kOperationModeInvalid is the unknown mode. Initialize refuses it after the boot-log copy, and
// CreateEndpointSubsystem then discards the object.
TEST_P(EndpointSubsystemTest, UnknownModeFailsAndLeavesTheOutPointerEmpty) {
  dependencies_.operationMode = kOperationModeInvalid;
  std::shared_ptr<IEndpointSubsystem> endpoint;
  EXPECT_EQ(CreateEndpointSubsystem(dependencies_, endpoint), ulo::result::kInvalidArgument);
  EXPECT_FALSE(endpoint);
  EXPECT_TRUE(TraceHas("Invalid operation mode (unknown)"));
  EXPECT_TRUE(TraceHas("Failed to initialize endpoint"));
}

TEST_P(EndpointSubsystemTest, OtherModesRunTheEventListenerUntilDestruction) {
  {
    // Only the QVFDEFSF parameters key is created, with FdeFilesDefenceEnabled set to 1, so the
    // first trace reads 1 and the second fails to open the QVIF key.
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE,
                                        u"SYSTEM\\CURRENTCONTROLSET\\SERVICES\\QVFDEFSF\\PARAMETERS", 0, nullptr, 0,
                                        0xF003F, nullptr, &key, nullptr),
              0u);
    const std::uint32_t one = 1;
    ASSERT_EQ(platform::RegSetValueExW(key, u"FdeFilesDefenceEnabled", 0, 4, reinterpret_cast<const std::uint8_t*>(&one),
                                       sizeof(one)),
              0u);
    platform::RegCloseKey(key);
  }
  // A mode other than unknown and precheck starts the processor and listener. The concrete type is
  // used so the listener methods outside the interface can be called.
  dependencies_.operationMode = 1;
  auto endpoint = std::make_shared<EndpointSubsystem>(dependencies_);
  ASSERT_EQ(endpoint->Initialize(), 0) << AllBodies();
  EXPECT_FALSE(TraceHas("Skipping driver event listener starting in precheck mode"));
  EXPECT_TRUE(TraceHas("TraceDwordRegistryKey(): The registry key FdeFilesDefenceEnabled has value = 1")) << AllBodies();
  EXPECT_TRUE(TraceHas("Failed to open SYSTEM\\CURRENTCONTROLSET\\SERVICES\\QVIF\\PARAMETERS"));
  // A second start leaves the running listener alone.
  EXPECT_EQ(endpoint->StartEventListener(), ulo::result::kAlreadyDone);
  EXPECT_TRUE(TraceHas("Event listener already initialized"));
  // With a processor the subscriber slot is real.
  EXPECT_NE(endpoint->SetEventLogSubscriber(nullptr), ulo::result::kNotImplemented);
  EXPECT_EQ(endpoint->ResetEventLogSubscriber(), 0);
  ClearLines();
  // The first stop ends the listener; the second finds listener_ empty and only notes it.
  EXPECT_EQ(endpoint->StopEventListener(), 0);
  EXPECT_FALSE(TraceHas("Event listener is not started"));
  EXPECT_EQ(endpoint->StopEventListener(), 0);
  EXPECT_TRUE(TraceHas("Event listener is not started, skipping StopAndWait method"));
  ClearLines();
  // The destructor's stop finds no listener, so no failure line appears.
  endpoint.reset();
  EXPECT_FALSE(TraceHas("Failed to stop event listener"));
}

// Deploys the boot disk, then appends one line to its preboot log through the boot stream set, so
// creation has a log to copy.
TEST_P(EndpointSubsystemTest, CreationCopiesTheBootLogOfADeployedDisk) {
  {
    auto deployment = Deployment();
    ASSERT_TRUE(deployment);
    ASSERT_EQ(Deploy(*deployment), 0) << AllBodies();
  }
  {
    std::shared_ptr<drivers::IDisk> disk;
    ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0);
    auto metadata = OpenMetadata(disk);
    std::shared_ptr<streams::ISectorStream> stream;
    ASSERT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, tracer(), stream), 0);
    metadata::BootStreamSet set;
    ASSERT_EQ(metadata::OpenBootStreamSet(stream, *metadata, set), 0);
    // The tab and CRLF are kept in the copy, and the search below matches them between the begin
    // and end markers.
    ASSERT_EQ(boot::AppendToBootLog(*set.prebootLog, "token\tfound\r\n"), 0);
  }
  ClearLines();
  std::shared_ptr<IEndpointSubsystem> endpoint;
  ASSERT_EQ(CreateEndpointSubsystem(dependencies_, endpoint), 0) << AllBodies();
  const std::string bodies = AllBodies();
  EXPECT_NE(bodies.find("===== PREBOOT LOG BEGIN =====\r\ntoken\tfound\r\n===== PREBOOT LOG END ====="),
            std::string::npos)
      << bodies;
  EXPECT_EQ(bodies.find("Failed to get boot disk id"), std::string::npos);

  // What the application does with UEFI handle logging asked for: a customizer for the
  // deployed boot disk over its unencrypted areas.
  std::shared_ptr<drivers::IDisk> disk;
  // Opens the same deployed disk again and reads its unencrypted areas from the metadata to build
  // a customizer, then turns UEFI handle logging on through it.
  ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0);
  metadata::UnencryptedAreas areas;
  ASSERT_EQ(OpenMetadata(disk)->GetUnencryptedAreas(areas), 0);
  std::shared_ptr<PrebootCustomizer> customizer;
  ASSERT_EQ(endpoint->GetPrebootCustomizer(disk, areas, customizer), 0) << AllBodies();
  ASSERT_TRUE(customizer);
  EXPECT_EQ(customizer->SetLogUefiHandles(true), 0) << AllBodies();
}

// Policies 0 and 3 lie outside the two accepted values. Each round expects no call that opens the
// driver, then clears that expectation before the next round.
TEST_P(EndpointSubsystemTest, PolicyOutsideOneAndTwoIsRefusedBeforeTheDriverIsOpened) {
  UseDriverDouble();
  std::shared_ptr<IEndpointSubsystem> endpoint;
  ASSERT_EQ(CreateEndpointSubsystem(dependencies_, endpoint), 0) << AllBodies();
  auto& drivers = static_cast<NiceMock<drivers::test::MockDriversSubsystem>&>(*dependencies_.driversSubsystem);
  for (const std::uint32_t policy : {0u, 3u}) {
    EXPECT_CALL(drivers, OpenDriverGlobalFunctions).Times(0);
    ClearLines();
    EXPECT_EQ(endpoint->SetEndpointPolicy(policy), ulo::result::kInvalidArgument);
    EXPECT_TRUE(TraceHas("Invalid disk conversion policy: " + std::to_string(policy))) << AllBodies();
    ::testing::Mock::VerifyAndClearExpectations(&drivers);
  }
}

TEST_P(EndpointSubsystemTest, PolicyTwoIsTheDriverFlagSet) {
  UseDriverDouble();
  std::shared_ptr<IEndpointSubsystem> endpoint;
  ASSERT_EQ(CreateEndpointSubsystem(dependencies_, endpoint), 0) << AllBodies();
  // Starts at 0xFF so a SetPolicy that never ran would show as a mismatch.
  std::uint8_t stored = 0xFF;
  ON_CALL(*driver_, SetPolicy).WillByDefault([&stored](const drivers::DriverPolicy& policy) {
    stored = policy.flag;
    return 0;
  });
  ON_CALL(*driver_, GetPolicy).WillByDefault([&stored](drivers::DriverPolicy& policy) {
    policy.flag = stored;
    return 0;
  });
  // Policy 2 must store flag 1 and policy 1 flag 0, and each reads back as the policy written.
  for (const std::uint32_t policy : {2u, 1u}) {
    ASSERT_EQ(endpoint->SetEndpointPolicy(policy), 0);
    EXPECT_EQ(stored, policy == 2 ? 1 : 0);
    std::uint32_t read = 0;
    ASSERT_EQ(endpoint->GetEndpointPolicy(read), 0);
    EXPECT_EQ(read, policy);
  }
  // A failing GetPolicy comes back unchanged with its trace line.
  ON_CALL(*driver_, GetPolicy).WillByDefault([](drivers::DriverPolicy&) { return ulo::result::kNotImplemented; });
  std::uint32_t read = 7;
  EXPECT_EQ(endpoint->GetEndpointPolicy(read), ulo::result::kNotImplemented);
  EXPECT_TRUE(TraceHas("Failed to get policy"));
}

// Every test runs twice, once for each machine profile.
INSTANTIATE_TEST_SUITE_P(Profiles, EndpointSubsystemTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
