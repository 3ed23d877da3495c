// The boot-log text and flags each outcome leaves, read back by the system's own parser, and
// the description section's errors.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "boot/extended_test_boot_status.h"
#include "tools/machine_booter/preboot_play.h"

namespace tools::machine_booter {
namespace {

// Runs the system's boot-log parser and reports a nonzero return as a nonfatal failure. It still
// returns whatever status was filled, so the checks after it run either way.
fde::boot::ExtendedTestBootStatus Parse(const std::string& text) {
  fde::boot::ExtendedTestBootStatus status;
  EXPECT_EQ(fde::boot::ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(text.data(), text.size()), &status),
            0)
      << text;
  return status;
}

// Same field order as the EnabledTests built below. With the fourth flag off, the defaults block
// expects no network issue while the shift, mouse and token issues are still found.
constexpr EnabledTests kDefaultTests{true, true, true, false};

// Per outcome: whether the parser sees the pre-boot as started and finished, and the test-boot
// flags the outcome stands for. kNoBoot has no flags (nullopt) and writes no text at all.
TEST(PreBootPlayTest, EachOutcomeParsesToItsStartFinishAndFlags) {
  const struct {
    Outcome outcome;
    bool started;
    bool finished;
    std::optional<std::uint32_t> flags;
  } cases[] = {
      {Outcome::kPassed, true, true, 3},         {Outcome::kPassedConfirmed, true, true, 1},
      {Outcome::kFailed, true, true, 2},         {Outcome::kFailedDuring, true, false, 2},
      {Outcome::kNotFinished, true, false, 3},   {Outcome::kNotStarted, false, false, 3},
      {Outcome::kFailedBefore, false, false, 2}, {Outcome::kNoBoot, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OutcomeName(c.outcome));
    PreBootPlay play;
    play.outcome = c.outcome;
    // The third argument is true here, which the USB test shows is needed for a handoff failure to
    // be written.
    const std::string text = ComposeBootLogText(play, kDefaultTests, true);
    const auto status = Parse(text);
    EXPECT_EQ(status.isStarted, c.started);
    EXPECT_EQ(status.isFinished, c.finished);
    EXPECT_FALSE(status.isUsbLegacyHandoffFailed);
    EXPECT_EQ(TestBootFlagsOf(c.outcome), c.flags);
    // Only kNoBoot composes an empty log; any other outcome writes text, including the ordinary
    // start line checked next.
    EXPECT_EQ(text.empty(), c.outcome == Outcome::kNoBoot);
    // The check lines stand among ordinary log lines.
    if (!text.empty()) {
      EXPECT_NE(text.find("Pre-boot environment started\r\n"), std::string::npos);
    }
  }
}

// The same nine issue tags and three tokens are composed under all tests on, all off, and the
// defaults, to show which ones each set of enabled tests lets through.
TEST(PreBootPlayTest, OnlyEnabledTestsWriteTheirIssuesAndTokens) {
  PreBootPlay play;
  play.issues = {"KEY_SHIFT", "MOUSE", "TOKENS_ENUM", "NETWORK", "FAST_BOOT", "LOW_REAL_MODE_MEMORY", "KEY_ANY",
                 "KEY_ALT", "TOKENS"};
  play.tokens = {{"PASSED", "Token one (USB)"}, {"FAILED", "Smart card \xC3\xA9"}, {"UNKNOWN", ""}};
  {
    // With every test enabled, all nine issues and all three tokens come back, in the order given
    // and with their results.
    const auto all = Parse(ComposeBootLogText(play, EnabledTests{true, true, true, true}, true));
    EXPECT_TRUE(all.hasKeyShiftIssue && all.hasKeyAnyIssue && all.hasKeyAltIssue && all.hasMouseIssue &&
                all.hasTokensEnumIssue && all.hasTokensIssue && all.hasNetworkIssue && all.hasFastBootIssue &&
                all.hasLowRealModeMemoryIssue);
    ASSERT_EQ(all.tokenResults.size(), 3u);
    EXPECT_EQ(all.tokenResults[0].result, fde::boot::TokenTestResult::Passed);
    EXPECT_EQ(std::u16string(all.tokenResults[0].description.c_str()), u"Token one (USB)");
    EXPECT_EQ(all.tokenResults[1].result, fde::boot::TokenTestResult::Failed);
    EXPECT_EQ(std::u16string(all.tokenResults[1].description.c_str()), u"Smart card \u00e9");
    EXPECT_EQ(all.tokenResults[2].result, fde::boot::TokenTestResult::Unknown);
    EXPECT_TRUE(all.tokenResults[2].description.empty());
  }
  {
    // With no test enabled, the seven test-bound issues and every token line are left out.
    const auto none = Parse(ComposeBootLogText(play, EnabledTests{}, true));
    EXPECT_FALSE(none.hasKeyShiftIssue || none.hasKeyAnyIssue || none.hasKeyAltIssue || none.hasMouseIssue ||
                 none.hasTokensEnumIssue || none.hasTokensIssue || none.hasNetworkIssue);
    // Fast boot and real-mode memory are found whatever the tests.
    EXPECT_TRUE(none.hasFastBootIssue && none.hasLowRealModeMemoryIssue);
    EXPECT_TRUE(none.tokenResults.empty());
  }
  {
    const auto defaults = Parse(ComposeBootLogText(play, kDefaultTests, true));
    EXPECT_TRUE(defaults.hasKeyShiftIssue && defaults.hasMouseIssue && defaults.hasTokensIssue);
    EXPECT_FALSE(defaults.hasNetworkIssue);
  }
}

// The handoff failure is reported only when the third argument is true; with false, the same play
// reads as no failure.
TEST(PreBootPlayTest, UsbHandoffFailsOnlyWhereThePreBootTakesUsbOver) {
  PreBootPlay play;
  play.usbHandoffFailed = true;
  play.outcome = Outcome::kFailedDuring;
  EXPECT_TRUE(Parse(ComposeBootLogText(play, kDefaultTests, true)).isUsbLegacyHandoffFailed);
  EXPECT_FALSE(Parse(ComposeBootLogText(play, kDefaultTests, false)).isUsbLegacyHandoffFailed);
  // A default PreBootPlay with the third argument true writes the line saying the firmware's USB
  // legacy support was disabled successfully.
  const std::string passed = ComposeBootLogText(PreBootPlay{}, kDefaultTests, true);
  EXPECT_NE(passed.find("FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE PASSED\r\n"), std::string::npos);
}

// boost's read_json throws on text that is not JSON, so every literal given here must parse.
platform::sim::Description Json(const std::string& text) {
  platform::sim::Description tree;
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
  return tree;
}

TEST(PreBootPlayTest, TheSectionIsReadOrRefusedNamingTheField) {
  PreBootPlay play;
  // An empty object is accepted and leaves the defaults: outcome kPassed and no issues.
  EXPECT_EQ(ReadPreBootPlay(Json("{}"), play), "");
  EXPECT_EQ(play.outcome, Outcome::kPassed);
  EXPECT_TRUE(play.issues.empty());
  ASSERT_EQ(ReadPreBootPlay(Json(R"({"preboot": {"outcome": "failedDuring", "issues": ["MOUSE", "KEY_ALT"],
      "tokens": [{"result": "FAILED", "name": "eToken 5110"}], "usbHandoffFailed": true}})"),
                            play),
            "");
  EXPECT_EQ(play.outcome, Outcome::kFailedDuring);
  EXPECT_EQ(play.issues, (std::vector<std::string>{"MOUSE", "KEY_ALT"}));
  ASSERT_EQ(play.tokens.size(), 1u);
  EXPECT_EQ(play.tokens[0].name, "eToken 5110");
  EXPECT_TRUE(play.usbHandoffFailed);

  // Each refusal message starts with the dotted path of the offending field, with an index for
  // array entries.
  const struct {
    const char* json;
    const char* error;
  } refused[] = {
      {R"({"preboot": {"outcome": "crashed"}})", "preboot.outcome: 'crashed' is none of"},
      {R"({"preboot": {"issues": ["mouse"]}})", "preboot.issues[0]: unknown issue tag 'mouse'"},
      {R"({"preboot": {"tokens": [{"result": "OK"}]}})", "preboot.tokens[0].result: 'OK' is none of"},
      {R"({"preboot": {"tokens": [{"name": "two\nlines"}]}})", "preboot.tokens[0].name: expected one line"},
      {R"({"preboot": {"usbHandoffFailed": "yes"}})", "preboot.usbHandoffFailed: expected true or false"},
      {R"({"preboot": {"outcomes": "passed"}})", "preboot.outcomes: unknown field"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    PreBootPlay kept;
    kept.outcome = Outcome::kNoBoot;
    const std::string error = ReadPreBootPlay(Json(c.json), kept);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // After a refusal the play keeps the outcome it had before the call; kNoBoot is set beforehand
    // to show it was not overwritten.
    EXPECT_EQ(kept.outcome, Outcome::kNoBoot);
  }
}

}  // namespace
}  // namespace tools::machine_booter
