// A machine the booter cannot read is no machine it can boot. Whatever it could not read (the
// description's "preboot" section, the boot disk's image), the stand-in judges nothing and
// starts nothing, and the booter says why, writes nothing, runs no RunOnce entry and exits
// with 1, on a deployed disk where a readable boot would write the boot log and the flags.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include "booted_machine.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace tools::machine_booter::testing {
namespace {

constexpr fde::boot::ExtendedTestBootSettings kPrecheckTests{true, true, true, false};
constexpr int kCouldNotBeRead = 1;

using UnreadableMachineTest = BootedMachineTest;

TEST_P(UnreadableMachineTest, TheBooterSaysWhyWritesNothingAndRunsNothing) {
  Deploy(kPrecheckTests);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path mark = root_ / "entry-ran";
  AddRunOnceMark(mark);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path movedImage = root_ / "disk0.img.moved";
  const struct {
    const char* name;
    const char* preboot;  // the description's section
    bool imageGone;       // the boot disk's image moved away
    const char* reason;   // part of what the booter says
  } cases[] = {
      {"an unknown outcome", R"({"outcome": "passd"})", false, "preboot.outcome: 'passd' is none of"},
      {"an unknown field", R"({"outcome": "passed", "outcom": "failed"})", false, "preboot.outcom: unknown field"},
      {"an unknown issue tag", R"({"issues": ["KEY_SHIFTY"]})", false, "preboot.issues[0]: unknown issue tag"},
      {"a token of no known result", R"({"tokens": [{"result": "MAYBE"}]})", false,
       "preboot.tokens[0].result: 'MAYBE' is none of"},
      {"the boot disk's image gone", "{}", true, "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Describe(c.preboot);
    ASSERT_FALSE(HasFatalFailure());
    if (c.imageGone) std::filesystem::rename(Image(), movedImage);

    // The stand-in, with the machine loaded.
    const PreBootResult result = RunPreBootStandIn(Folder());
    EXPECT_NE(result.unreadable.find(c.reason), std::string::npos) << result.unreadable;
    EXPECT_TRUE(result.nothingToStart) << result.summary;
    EXPECT_FALSE(result.ranPreBoot) << result.summary;

    // The booter as a program.
    platform::sim::UnloadMachine();
    const machine_maker::ToolResult booted = machine_maker::RunTool({MACHINE_BOOTER, Folder().string()});
    EXPECT_EQ(booted.exit_code, kCouldNotBeRead) << booted.output;
    EXPECT_NE(booted.output.find(c.reason), std::string::npos) << booted.output;
    EXPECT_FALSE(std::filesystem::exists(mark)) << booted.output;

    if (c.imageGone) std::filesystem::rename(movedImage, Image());
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
    EXPECT_TRUE(RunOnceMarkKept());
    EXPECT_EQ(BootLog(), "");
    EXPECT_EQ(TestBootFlags(), 0u);
  }

  // Read, the same machine boots: the pre-boot writes its log and Windows runs the entry.
  Describe("{}");
  ASSERT_FALSE(HasFatalFailure());
  platform::sim::UnloadMachine();
  const machine_maker::ToolResult booted = machine_maker::RunTool({MACHINE_BOOTER, Folder().string()});
  EXPECT_EQ(booted.exit_code, 0) << booted.output;
  EXPECT_TRUE(std::filesystem::exists(mark)) << booted.output;
  ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
  EXPECT_FALSE(RunOnceMarkKept());
  EXPECT_NE(BootLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Profiles, UnreadableMachineTest, BothProfiles(), ProfileName);

}  // namespace
}  // namespace tools::machine_booter::testing
