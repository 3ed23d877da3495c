// One firmware boot of a deployed boot disk on both machine profiles: the boot log lines and
// the test-boot flags each outcome leaves, read back through the system's own readers, and
// the boots that start Windows and write nothing.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "boot/extended_test_boot_status.h"
#include "booted_machine.h"
#include "platform/boot.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace tools::machine_booter::testing {
namespace {

constexpr fde::boot::ExtendedTestBootSettings kPrecheckTests{true, true, true, false};

fde::boot::ExtendedTestBootStatus Parse(const std::string& text) {
  fde::boot::ExtendedTestBootStatus status;
  EXPECT_EQ(fde::boot::ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(text.data(), text.size()), &status),
            0)
      << text;
  return status;
}

using StandInTest = BootedMachineTest;

TEST_P(StandInTest, EachOutcomeLeavesItsLinesAndFlags) {
  Deploy(kPrecheckTests);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(BootLog(), "");
  EXPECT_EQ(TestBootFlags(), 0u);
  const struct {
    const char* json;
    bool started;
    bool finished;
    std::uint32_t flags;
    bool wrote = true;
  } cases[] = {
      {R"({})", true, true, 3},
      {R"({"outcome": "passedConfirmed"})", true, true, 1},
      {R"({"outcome": "failed", "usbHandoffFailed": true})", true, true, 2},
      {R"({"outcome": "failedDuring"})", true, false, 2},
      {R"({"outcome": "notFinished", "issues": ["KEY_SHIFT", "MOUSE"]})", true, false, 3},
      {R"({"outcome": "notStarted"})", false, false, 3},
      {R"({"outcome": "failedBefore", "issues": ["MOUSE"], "usbHandoffFailed": true})", false, false, 2},
      {R"({"outcome": "noBoot"})", false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Describe(c.json);
    ASSERT_FALSE(HasFatalFailure());
    {
      std::shared_ptr<fde::metadata::IMetadata> opened;
      ASSERT_EQ(metadata_->Open(disk_, tag_.GetMetafileLocation(), &opened), 0);
      ASSERT_EQ(opened->SetTestBootFlags(0), 0);
    }
    const std::string before = BootLog();
    const PreBootResult result = RunPreBootStandIn(Folder());
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.ranPreBoot);
    const std::string after = BootLog();
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    const auto status = Parse(after.substr(before.size()));
    EXPECT_EQ(status.isStarted, c.started);
    EXPECT_EQ(status.isFinished, c.finished);
    EXPECT_EQ(TestBootFlags(), c.flags);
    EXPECT_EQ(result.wrote, c.wrote);
    const std::string json = c.json;
    EXPECT_EQ(status.isUsbLegacyHandoffFailed, c.started && json.find("usbHandoffFailed") != std::string::npos);
    EXPECT_EQ(status.hasKeyShiftIssue && status.hasMouseIssue, json.find("KEY_SHIFT") != std::string::npos);
    EXPECT_EQ(status.hasMouseIssue, c.started && json.find("MOUSE") != std::string::npos);
  }
  // The whole log still parses: one run after the other.
  const auto all = Parse(BootLog());
  EXPECT_TRUE(all.isStarted);
}

TEST_P(StandInTest, TheBootOfTheMachineRunsTheRegisteredStandIn) {
  Deploy(kPrecheckTests);
  ASSERT_FALSE(HasFatalFailure());
  Describe(R"({"outcome": "failed", "issues": ["TOKENS_ENUM", "NETWORK", "FAST_BOOT"],
               "tokens": [{"result": "FAILED", "name": "eToken PRO 72K"}, {"result": "PASSED", "name": "Card 2"}]})");
  ASSERT_FALSE(HasFatalFailure());
  platform::sim::SetPreBootCallback(PreBootOutcomeOf);
  const platform::sim::BootReport report = platform::sim::BootMachine(Folder());
  platform::sim::SetPreBootCallback(nullptr);
  ASSERT_EQ(report.error, "");
  EXPECT_EQ(report.preboot.rfind("pre-boot: outcome failed", 0), 0u) << report.preboot;
  const std::string log = BootLog();
  const auto status = Parse(log);
  EXPECT_TRUE(status.isStarted && status.isFinished);
  EXPECT_TRUE(status.hasTokensEnumIssue && status.hasFastBootIssue);
  EXPECT_FALSE(status.hasNetworkIssue);  // the network test is off in pba.jsn
  ASSERT_EQ(status.tokenResults.size(), 2u);
  EXPECT_EQ(status.tokenResults[0].result, fde::boot::TokenTestResult::Failed);
  EXPECT_EQ(std::u16string(status.tokenResults[0].description.c_str()), u"eToken PRO 72K");
  EXPECT_NE(log.find("FDE_COMPATIBILITY_CHECK TOKEN PASSED Card 2\r\n"), std::string::npos) << log;
  EXPECT_EQ(TestBootFlags(), 2u);
}

TEST_P(StandInTest, TestsTurnedOffInPbaJsnWriteNoLinesAndTheirOwnUsbStackIsOptional) {
  Deploy(fde::boot::ExtendedTestBootSettings{}, /*useBiosUsbLegacySupport=*/true);
  ASSERT_FALSE(HasFatalFailure());
  Describe(R"({"issues": ["KEY_ANY", "MOUSE", "TOKENS", "LOW_REAL_MODE_MEMORY"], "usbHandoffFailed": true,
               "tokens": [{"result": "PASSED", "name": "Token"}]})");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(RunPreBootStandIn(Folder()).error, "");
  const auto status = Parse(BootLog());
  EXPECT_TRUE(status.isFinished);
  EXPECT_FALSE(status.hasKeyAnyIssue || status.hasMouseIssue || status.hasTokensIssue);
  EXPECT_TRUE(status.hasLowRealModeMemoryIssue);
  EXPECT_TRUE(status.tokenResults.empty());
  // The firmware's USB legacy support stays on: there is no handoff to fail.
  EXPECT_FALSE(status.isUsbLegacyHandoffFailed);
}

TEST_P(StandInTest, WithoutTheFdeBootPathTheFirmwareStartsWindowsAndNothingIsWritten) {
  // A fresh machine: no encryption MBR, the Windows boot manager in its place.
  std::vector<std::uint8_t> before = Sector0();
  PreBootResult result = RunPreBootStandIn(Folder());
  EXPECT_FALSE(result.ranPreBoot);
  EXPECT_FALSE(result.nothingToStart) << result.summary;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(Sector0(), before);

  const std::filesystem::path windowsBootManager = root_ / "bootmgfw.efi";
  if (Uefi()) {
    platform::sim::UnloadMachine();
    const auto saved = machine_maker::RunTool({"mcopy", "-i", Image() + "@@" + std::to_string(kEspOffset),
                                               "::/EFI/Microsoft/Boot/bootmgfw.efi", windowsBootManager.string()});
    ASSERT_EQ(saved.exit_code, 0) << saved.output;
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
  }
  Deploy(kPrecheckTests);
  ASSERT_FALSE(HasFatalFailure());
  if (Uefi()) {
    // The encryption MBR alone does not start the pre-boot on UEFI: the firmware runs the
    // Windows boot manager.
    InstallEspFile(windowsBootManager);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    // A tag digest that does not match: the MBR's boot code does not trust the header.
    std::vector<std::uint8_t> sector = Sector0();
    sector[350 + 58] ^= 0xFF;
    ASSERT_EQ(disk_->Write(0, 1, sector.data()), 0);
  }
  result = RunPreBootStandIn(Folder());
  EXPECT_FALSE(result.ranPreBoot) << result.summary;
  // The boot code that does not trust its header starts nothing either.
  EXPECT_EQ(result.nothingToStart, !Uefi()) << result.summary;
  EXPECT_EQ(BootLog(), "");
  EXPECT_EQ(TestBootFlags(), 0u);
}

// Without the Windows boot manager's file the firmware starts the fallback loader: the
// pre-boot runs when that is the FDE loader, Windows when it is the one the machine was made with.
TEST_P(StandInTest, WithoutBootmgfwTheFirmwareStartsBootx64) {
  if (!Uefi()) GTEST_SKIP() << "a UEFI firmware's choice";
  Deploy(kPrecheckTests);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path fdeLoader = root_ / "prog" / "pba" / "efi64" / "fde_boot.efi";
  DeleteEspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  ASSERT_FALSE(HasFatalFailure());
  PreBootResult result = RunPreBootStandIn(Folder());
  EXPECT_FALSE(result.ranPreBoot) << result.summary;
  EXPECT_EQ(result.summary, "UEFI: bootx64.efi is the Windows boot manager; Windows started");
  EXPECT_EQ(BootLog(), "");

  InstallEspFile(fdeLoader, "EFI/Boot/bootx64.efi");
  ASSERT_FALSE(HasFatalFailure());
  result = RunPreBootStandIn(Folder());
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.ranPreBoot) << result.summary;
  EXPECT_TRUE(Parse(BootLog()).isFinished);
  EXPECT_EQ(TestBootFlags(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, StandInTest, BothProfiles(), ProfileName);

}  // namespace
}  // namespace tools::machine_booter::testing
