// The pre-boot customizer on a disk carrying the deployed pre-boot test (the image header's
// start-up switch read back through the image accessor), and its refusals by disk state.
#include "endpoint/common/result_codes.h"
#include "endpoint/customizer/preboot_customizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "boot/image/preboot_image_accessor.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "endpoint_machine_fixture.h"
#include "fake_boot_subsystem.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::endpoint::testing {
namespace {

using ::testing::_;
using ::testing::Return;


// Runs on a built machine profile, so each change can be read back from the real disk image.
class PrebootCustomizerMachineTest : public EndpointMachineTest {
 protected:
  // Deploys, opens the pre-check boot disk through the drivers subsystem and fills `areas` from
  // its metadata. It gives null when the deployment or the open fails. `areas` stays as it was
  // when the metadata cannot be opened.
  std::shared_ptr<drivers::IDisk> DeployedDisk(metadata::UnencryptedAreas& areas) {
    {
      auto deployment = Deployment();
      EXPECT_TRUE(deployment);
      if (!deployment) return nullptr;
      EXPECT_EQ(Deploy(*deployment), 0) << AllBodies();
    }
    std::shared_ptr<drivers::IDisk> disk;
    EXPECT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0) << AllBodies();
    if (!disk) return nullptr;
    auto opened = OpenMetadata(disk);
    EXPECT_TRUE(opened);
    if (opened) {
      EXPECT_EQ(opened->GetUnencryptedAreas(areas), 0);
    }
    return disk;
  }

  // Reads the start-up flags straight from the disk with a fresh stream, boot stream set and image
  // accessor, independent of the customizer's own path. Without an accessor it returns the flags
  // of a default-constructed StartupSettings.
  std::uint32_t StartupFlags(const std::shared_ptr<drivers::IDisk>& disk, const metadata::UnencryptedAreas& areas) {
    std::shared_ptr<streams::ISectorStream> stream;
    EXPECT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, tracer(), stream), 0);
    metadata::BootStreamSet set;
    EXPECT_EQ(metadata::OpenBootStreamSet(stream, areas, set), 0);
    std::shared_ptr<boot::IPrebootImageAccessor> accessor;
    EXPECT_EQ(boot::CreatePrebootImageAccessorForAnyVersion(set.prebootImage, &accessor), 0);
    boot::StartupSettings settings;
    if (accessor) {
      EXPECT_EQ(accessor->GetStartupSettings(&settings), 0);
    }
    return settings.flags;
  }
};

TEST_P(PrebootCustomizerMachineTest, LogUefiHandlesSwitchIsWrittenToTheImageHeaderEachTime) {
  metadata::UnencryptedAreas areas;
  auto disk = DeployedDisk(areas);
  ASSERT_TRUE(disk);
  drivers::DiskPassport passport;
  ASSERT_EQ(disk->GetDiskPassport(passport), 0);
  // Base state 1 is the deployed state this test expects; the state tests below show it is not
  // refused.
  EXPECT_EQ(BaseState(passport), 1u);
  const std::uint32_t before = StartupFlags(disk, areas);
  EXPECT_EQ(before & boot::startup_flags::kLogUefiHandles, 0u);

  std::shared_ptr<PrebootCustomizer> customizer;
  ASSERT_EQ(PrebootCustomizer::Create(disk, dependencies_.bootSubsystem, areas, customizer), 0) << AllBodies();
  ASSERT_TRUE(customizer);
  // Clears the trace so the count below covers only the two SetLogUefiHandles(true) calls.
  ClearLines();
  ASSERT_EQ(customizer->SetLogUefiHandles(true), 0) << AllBodies();
  EXPECT_EQ(StartupFlags(disk, areas), before | boot::startup_flags::kLogUefiHandles);
  // Nothing is cached: the same value again is a second full cycle, and the lock was given
  // back each time.
  ASSERT_EQ(customizer->SetLogUefiHandles(true), 0) << AllBodies();
  const auto bodies = Bodies();
  // Exactly 2 BEGIN lines from LockAndGetBootStreamSet show that the repeated value was not
  // skipped.
  EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                          [](const std::string& b) {
                            return b.find("LockAndGetBootStreamSet") != std::string::npos &&
                                   b.find("BEGIN") != std::string::npos;
                          }),
            2);
  ASSERT_EQ(customizer->SetLogUefiHandles(false), 0) << AllBodies();
  // Clearing the switch must restore the exact flags seen before, so no other flag bit changed.
  EXPECT_EQ(StartupFlags(disk, areas), before);
  drivers::DiskOperationAutoLock lock;
  // Acquiring with the customizer's scenario 6 succeeds only if each earlier call released the
  // lock.
  EXPECT_EQ(lock.Acquire(6, disk), 0) << "the customizer left the lock held";
  lock.Release();

  // On UEFI the system partition's FAT must still check clean after the image writes.
  if (Uefi()) {
    EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
  }
}

// Each operation reaches its own boot subsystem update over the disk's boot stream set, and
// gives its own message and the update's code when that fails.
TEST_P(PrebootCustomizerMachineTest, EachOperationHandsItsValueToItsOwnUpdate) {
  // Each of the six operations is checked against its own update.
  metadata::UnencryptedAreas areas;
  auto disk = DeployedDisk(areas);
  ASSERT_TRUE(disk);
  // Refuses every update.
  auto boot = std::make_shared<FakeBootSubsystem>();
  std::shared_ptr<PrebootCustomizer> customizer;
  ASSERT_EQ(PrebootCustomizer::Create(disk, boot, areas, customizer), 0) << AllBodies();
  struct Case {
    std::function<ulo::ResultCode()> call;
    std::string message;
  };
  const Case cases[] = {
      {[&] { return customizer->UpdatePbaSaveUserName(true); }, "Could not update PBA save user name"},
      {[&] { return customizer->UpdatePbaHostName(String(u"host")); }, "Could not update PBA host name"},
      {[&] { return customizer->UpdatePbaHelpMessages(boot::HelpMessages{}); }, "Could not update PBA help messages"},
      {[&] { return customizer->UpdatePbaInputLocales(options_.inputLocales); }, "Could not update PBA locales"},
      {[&] { return customizer->SetUseBiosUsbLegacySupport(true); }, "UpdateUseBiosUsbLegacySupport failed"},
      {[&] { return customizer->SetLogUefiHandles(true); }, "UpdateLogUefiHandles failed"},
  };
  for (const Case& c : cases) {
    ClearLines();
    // The update's code must come back unchanged.
    EXPECT_EQ(c.call(), FakeBootSubsystem::kUnused) << c.message;
    EXPECT_TRUE(TraceHas(c.message)) << c.message;
    // No other operation's message may appear, which shows that exactly one update ran.
    for (const Case& other : cases) {
      if (other.message != c.message) {
        EXPECT_FALSE(TraceHas(other.message)) << c.message << " / " << other.message;
      }
    }
    // The lock must be free after a failed update too.
    drivers::DiskOperationAutoLock lock;
    EXPECT_EQ(lock.Acquire(6, disk), 0) << c.message << ": the lock was left held";
  }
}

// Runs only the UEFI GPT profile.
INSTANTIATE_TEST_SUITE_P(Profiles, PrebootCustomizerMachineTest,
                         ::testing::Values(tools::machine_maker::Profile::kUefiGpt), ProfileName);

// A runtime state each base state can be in.
constexpr std::uint32_t kRuntimeOf[13] = {0, 2, 2, 2, 0, 0, 0, 5, 7, 7, 7, 7, 8};

// Gives a NiceMock disk whose passport reports `base` with a runtime state taken from kRuntimeOf,
// so `base` must be below 13. All other calls keep their gmock defaults.
std::shared_ptr<::testing::NiceMock<drivers::test::MockDisk>> DiskInState(std::uint32_t base) {
  auto disk = std::make_shared<::testing::NiceMock<drivers::test::MockDisk>>();
  ON_CALL(*disk, GetDiskPassport)
      .WillByDefault(::testing::DoAll(
          ::testing::SetArgReferee<0>(drivers::test::PassportInState(base, kRuntimeOf[base])), Return(0)));
  return disk;
}

// Walks all 13 base states: only 0 and 8 must be refused, must leave `out` untouched and must
// leave both failure messages in the trace.
TEST(PrebootCustomizer, OnlyDisksWithoutThePrebootEnvironmentOrMidSecondaryUpdateAreRefused) {
  auto boot = std::make_shared<FakeBootSubsystem>();
  for (std::uint32_t base = 0; base < 13; ++base) {
    const bool refused = base == 0 || base == 8;
    streams::test::CapturingTracer tracer;
    // A placeholder built with null members. It is only compared against and never used for an
    // operation.
    auto previous = std::make_shared<PrebootCustomizer>(nullptr, nullptr, metadata::UnencryptedAreas{});
    std::shared_ptr<PrebootCustomizer> out = previous;
    EXPECT_EQ(PrebootCustomizer::Create(DiskInState(base), boot, metadata::UnencryptedAreas{}, out),
              refused ? fde::endpoint::kDiskStateDoesNotAllow : 0)
        << base;
    // `out` still equal to `previous` means it was not replaced.
    EXPECT_EQ(out == previous, refused) << base;
    EXPECT_EQ(tracer.Contains(" is not suitable for preboot customizations"), refused) << base;
    EXPECT_EQ(tracer.Contains("cannot create disk in state: "), refused) << base;
  }
}

// Create succeeds in state 1. The passport then switches to state 0, so the next operation must
// fail in the state check during lock acquisition and still release the lock.
TEST(PrebootCustomizer, DiskThatLeftASuitableStateFailsAtTheLockAndGivesItBack) {
  auto boot = std::make_shared<FakeBootSubsystem>();
  auto disk = DiskInState(1);
  std::shared_ptr<PrebootCustomizer> customizer;
  ASSERT_EQ(PrebootCustomizer::Create(disk, boot, metadata::UnencryptedAreas{}, customizer), 0);
  // Replacing the default after Create makes every later passport read report state 0.
  ON_CALL(*disk, GetDiskPassport)
      .WillByDefault(::testing::DoAll(::testing::SetArgReferee<0>(drivers::test::PassportInState(0, 0)), Return(0)));
  // The mock grants the lock exactly once with scenario 6. The release expectation below must then
  // be met exactly once, even though the operation fails.
  EXPECT_CALL(*disk, AcquireOperationLock(_, 6)).WillOnce(Return(0));
  EXPECT_CALL(*disk, ReleaseOperationLock()).WillOnce(Return(0));
  streams::test::CapturingTracer tracer;
  // The state check's own code comes back, passed through both LockAndGetBootStreamSet and the
  // worker.
  EXPECT_EQ(customizer->SetLogUefiHandles(true), fde::endpoint::kDiskStateDoesNotAllow);
  EXPECT_TRUE(tracer.Contains("failed to get operation lock"));
  EXPECT_TRUE(tracer.Contains("failed to lock and get boot stream set"));
}

}  // namespace
}  // namespace fde::endpoint::testing
