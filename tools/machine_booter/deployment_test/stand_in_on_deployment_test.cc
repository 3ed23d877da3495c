// The stand-in on a real pre-boot test deployment (the endpoint's, area files on C: and all):
// what it writes where the firmware finds it is what the status read after the reboot sees.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "boot/extended_test_boot_status.h"
#include "drivers/facade/source/state_machine/driver_states.h"
#include "endpoint_machine_fixture.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace fde::endpoint::testing {
namespace {

namespace base_state = drivers::state_machine::base_state;

using StandInOnDeploymentTest = EndpointMachineTest;

TEST_P(StandInOnDeploymentTest, TheStatusAfterTheBootIsTheOutcomePlayed) {
  // Only the UEFI profile needs the boot disk data set, and it must be set before the deployment.
  if (Uefi()) SetBootDiskData();
  options_.extendedTestBootSettings = {true, true, true, false};  // the pre-check's tests
  {
    // The braces end this deployment object before the loop's first reboot; the loop opens a fresh
    // one after each boot.
    auto deployment = Deployment();
    ASSERT_TRUE(deployment);
    ASSERT_EQ(Deploy(*deployment), 0) << AllBodies();
  }
  const struct {
    const char* json;
    std::uint32_t base;
    bool started;
    bool finished;
  } cases[] = {
      {R"({"issues": ["KEY_SHIFT", "MOUSE"], "tokens": [{"result": "FAILED", "name": "Token 1"}]})",
       base_state::TestBootSuccesfullyPassed, true, true},
      {R"({"outcome": "passedConfirmed"})", base_state::TestBootSuccesfullyPassed, true, true},
      {R"({"outcome": "failed", "usbHandoffFailed": true})", base_state::TestBootFailed, true, true},
      {R"({"outcome": "failedDuring"})", base_state::TestBootFailed, true, false},
      {R"({"outcome": "notFinished"})", base_state::TestBootSuccesfullyPassed, true, false},
      {R"({"outcome": "noBoot"})", base_state::TestBootDeployed, false, false},
  };
  // Holds the whole boot log read after the last case, so each case can check that its boot only
  // appended and can parse just its own part.
  std::string previous;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Reboot();
    ASSERT_FALSE(HasFatalFailure());
    // Clearing the flags makes each case's base state come from its own outcome alone: noBoot sets
    // none, so the status falls back to TestBootDeployed.
    SetTestBootFlags(0);
    {
      auto machine = platform::sim::AcquireMachine();
      std::istringstream in(c.json);
      platform::sim::Description section;
      boost::property_tree::read_json(in, section);
      // The '\0' separator keeps "preboot" one path component, so the parsed section replaces
      // exactly that child.
      machine->Tree().put_child(platform::sim::Description::path_type("preboot", '\0'), section);
    }
    const tools::machine_booter::PreBootResult result = tools::machine_booter::RunPreBootStandIn(root_ / "made");
    EXPECT_TRUE(result.ranPreBoot) << result.summary;
    EXPECT_EQ(result.error, "") << result.summary;

    // The second reboot is where the deployment reads the status, as it would after the real
    // pre-boot.
    Reboot();
    ASSERT_FALSE(HasFatalFailure());
    auto deployment = Deployment(true);
    ASSERT_TRUE(deployment);
    drivers::DiskPassport passport;
    ulo::types::string_t text;
    drivers::DiskOperationAutoLock lock;
    ASSERT_EQ(deployment->GetPrebootTestStatus(passport, text, lock), 0) << AllBodies();
    EXPECT_EQ(BaseState(passport), c.base);
    const std::string log(text.data(), text.size());
    // The log must begin with everything earlier cases left; a rewritten or truncated log fails
    // here.
    ASSERT_EQ(log.compare(0, previous.size(), previous), 0);
    const std::string added = log.substr(previous.size());
    previous = log;
    boot::ExtendedTestBootStatus status;
    // Parsing only the appended text ties started, finished and the handoff flag to this case's
    // outcome.
    ASSERT_EQ(boot::ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(added.data(), added.size()), &status),
              0)
        << added;
    EXPECT_EQ(status.isStarted, c.started);
    EXPECT_EQ(status.isFinished, c.finished);
    // The expected handoff failure follows from whether the case's JSON names the key, true only
    // for the failed case.
    EXPECT_EQ(status.isUsbLegacyHandoffFailed, std::string(c.json).find("usbHandoffFailed") != std::string::npos);
  }
  // The first run's findings, as the analysis reads them.
  boot::ExtendedTestBootStatus first;
  // This parses the whole accumulated log; only the first case played issues and a failed token.
  ASSERT_EQ(boot::ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(previous.data(), previous.size()), &first),
            0);
  EXPECT_TRUE(first.hasKeyShiftIssue && first.hasMouseIssue);
  ASSERT_FALSE(first.tokenResults.empty());
  EXPECT_EQ(first.tokenResults[0].result, boot::TokenTestResult::Failed);
  // The pre-boot wrote inside the area files' clusters only: C: is as sound as before.
  const auto fsck = CheckFat(VolumeOffset());
  // The FAT check runs on the volume holding the area files, at its offset on the disk image.
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
}

INSTANTIATE_TEST_SUITE_P(Profiles, StandInOnDeploymentTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
