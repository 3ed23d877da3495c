// The analysis of a test boot: boot logs written as the pre-boot programs write them, read
// back as the second run reads them, and the disk's passport in each state the test boot
// can leave it in.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/extended_test_boot_status.h"
#include "boot/image/boot_log.h"
#include "boot/image/boot_log_appender.h"
#include "compat_probe/source/encryption_compatibility_status.h"
#include "compat_probe/source/preboot_results.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "program_folder.h"
#include "streams/test_support/memory_sector_stream.h"

namespace {

using compat_probe::testing::CapturingTracer;

// Base states of the drivers' state machine a test boot leaves.
enum BaseState : std::uint32_t { kNotEncrypted = 0, kTestBootDeployed = 1, kTestBootPassed = 2, kTestBootFailed = 3 };

// Pairs each base state with a runtime state: 0 for a disk that is not encrypted and 2 for any
// test-boot state. For example, kTestBootFailed gives PassportInState(3, 2).
fde::drivers::DiskPassport Passport(BaseState base) {
  const std::uint32_t runtime = base == kNotEncrypted ? 0 : 2;
  return fde::drivers::test::PassportInState(base, runtime);
}

// The boot log area of a deployed test, with `lines` appended one call each, read back.
ulo::types::string_t WrittenBootLog(const std::vector<std::string>& lines) {
  // Writes the log as the pre-boot side does: it creates the area, then appends each line with its
  // own call. It reads the text back through a BootStreamSet with only prebootLog set. EXPECT
  // rather than ASSERT keeps going after a failed write, so the text read so far is still
  // returned.
  auto memory = std::make_shared<fde::streams::test::MemorySectorStream>(9, 512, 9);
  EXPECT_EQ(fde::boot::CreateBootLog(memory), 0);
  for (const std::string& line : lines) EXPECT_EQ(fde::boot::AppendToBootLog(*memory, line), 0);
  fde::metadata::BootStreamSet set;
  set.prebootLog = memory;
  ulo::types::string_t text;
  EXPECT_EQ(fde::boot::ReadBootLog(set, &text), 0);
  return text;
}

// Returns a status reader that ignores the disk and always hands back the captured passport and
// log with code 0. This lets the analysis run on any chosen state.
PrebootTestStatusReader Reader(const fde::drivers::DiskPassport& passport, const ulo::types::string_t& log) {
  return [passport, log](fde::drivers::DiskPassport& outPassport, ulo::types::string_t& outLog) {
    outPassport = passport;
    outLog = log;
    return ulo::ResultCode{0};
  };
}

// A flat, comparable copy of one report issue. It lets a whole issue list be checked with one
// EXPECT_EQ, with gtest printing both sides.
struct IssueRow {
  Report::IssueLevel level;
  std::u16string text;
  bool operator==(const IssueRow&) const = default;
};

// Keeps the report's order, which the tests rely on, and rebuilds each description from data() and
// size().
std::vector<IssueRow> Issues(const Report& report) {
  std::vector<IssueRow> out;
  for (const auto& issue : report.issues()) {
    out.push_back({issue.level, std::u16string(issue.description.data(), issue.description.size())});
  }
  return out;
}


// Lines as the pre-boot programs write them, each ending in CR LF. Issue("MOUSE") yields
// "FDE_COMPATIBILITY_CHECK ISSUE MOUSE\r\n".
const std::string kBegin = "FDE_COMPATIBILITY_CHECK BEGIN\r\n";
const std::string kEnd = "FDE_COMPATIBILITY_CHECK END\r\n";
const std::string kUsbStarted = "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE STARTED\r\n";
std::string Issue(const char* tag) { return std::string("FDE_COMPATIBILITY_CHECK ISSUE ") + tag + "\r\n"; }

// Expected rows: the level first, then the exact text the report must carry.
const IssueRow kNotStarted{2, u"Preboot tests were not started."};
const IssueRow kNotFinished{2, u"Preboot tests were not finished."};
const IssueRow kPending{2, u"Preboot environment wasn't started at all or restarted before tests."};
const IssueRow kRestartedBefore{2, u"Preboot environment was restarted before tests."};
const IssueRow kRestartedAfter{2, u"Preboot environment was restarted after tests."};
const IssueRow kRestartedDuring{2, u"Preboot environment was restarted during tests."};
const IssueRow kUsbHandoff{2,
                           u"Firmware has problems with USB legacy support handoff. Try \"Use USB legacy support\" "
                           u"option as workaround."};
const IssueRow kShift{2,
                      u"Combinations with \"Shift\" key do not work in preboot environment. Special characters could "
                      u"not be typed in passwords or logins."};
const IssueRow kMouse{1, u"Pointer devices such as mouses, touchpads, touchscreens etc. do not work in preboot environment."};

class PrebootResultsTest : public ::testing::Test {
 protected:
  // Installs the capturing tracer globally so tests can search trace text. TearDown removes it
  // before tracer_ is destroyed with the fixture.
  void SetUp() override { ulo::test::SetGlobalTracer(&tracer_); }
  void TearDown() override { ulo::test::SetGlobalTracer(nullptr); }
  CapturingTracer tracer_;
};

TEST_F(PrebootResultsTest, StatusAndLogGiveTheIssuesOfEachOutcome) {
  struct Case {
    const char* name;
    BaseState base;
    std::vector<std::string> log;
    std::vector<IssueRow> issues;
  };
  // The status picks the outcome row, and the log decides the rest. In "failed during the tests",
  // status 3 with BEGIN and a USB STARTED line but no END yields kRestartedDuring, then
  // kUsbHandoff, because no PASSED line follows STARTED. In the pending case, the log's own issue
  // comes before the status row.
  const Case cases[] = {
      {"passed", kTestBootPassed, {kBegin, kEnd}, {}},
      {"passed, empty log", kTestBootPassed, {}, {kNotStarted}},
      {"passed, never ended", kTestBootPassed, {kBegin}, {kNotFinished}},
      {"pending whatever the log says", kTestBootDeployed, {kBegin, Issue("KEY_SHIFT"), kEnd}, {kShift, kPending}},
      {"failed before the tests", kTestBootFailed, {}, {kRestartedBefore}},
      {"failed during the tests", kTestBootFailed, {kBegin, kUsbStarted}, {kRestartedDuring, kUsbHandoff}},
      {"failed after the tests", kTestBootFailed, {kBegin, kUsbStarted, kEnd}, {kRestartedAfter, kUsbHandoff}},
      {"failed, handoff passed", kTestBootFailed,
       {kBegin, kUsbStarted, "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE PASSED\r\n", kEnd}, {kRestartedAfter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Report report;
    EXPECT_EQ(AnalyzePrebootTestResults(Reader(Passport(c.base), WrittenBootLog(c.log)), report), 0);
    EXPECT_EQ(Issues(report), c.issues);
    // The success line must be traced exactly when the case expects no issues.
    EXPECT_EQ(tracer_.Contains("): Compatibility check succeeded"), c.issues.empty());
    // Cleared so the next case's trace check cannot match lines from earlier cases.
    tracer_.Clear();
  }
}

// The report lists issues in its own fixed order, whatever the log order. TOKENS and NETWORK add
// no rows here and show only in the traced status. Token lines keep log order, and their results
// are 2 for FAILED, 1 for PASSED and 0 for UNKNOWN.
TEST_F(PrebootResultsTest, EveryIssueTagInTheTableOrderAndTokensInLogOrder) {
  // Tags written in the reverse of the report's order; TOKENS and NETWORK show only in the
  // condensed record.
  const ulo::types::string_t log = WrittenBootLog(
      {kBegin, "FDE_COMPATIBILITY_CHECK TOKEN FAILED Second token\r\n", Issue("LOW_REAL_MODE_MEMORY"),
       Issue("FAST_BOOT"), Issue("TOKENS_ENUM"), Issue("MOUSE"), Issue("KEY_ALT"), Issue("KEY_SHIFT"),
       Issue("KEY_ANY"), Issue("TOKENS"), Issue("NETWORK"), "FDE_COMPATIBILITY_CHECK TOKEN PASSED First token\r\n",
       "FDE_COMPATIBILITY_CHECK TOKEN UNKNOWN Third\r\n", kEnd});
  Report report;
  ASSERT_EQ(AnalyzePrebootTestResults(Reader(Passport(kTestBootPassed), log), report), 0);
  const std::vector<IssueRow> expected = {
      {2, u"Keys without modifiers do not work in preboot environment."},
      kShift,
      {2, u"Combinations with \"Alt\" key do not work in preboot environment. Some national characters could not be "
          u"typed in passwords or logins."},
      kMouse,
      {2, u"Token enumeration doesn't work in preboot environment."},
      {1, u"No USB protocols detected on this machine. Probably Fast Boot is enabled in BIOS Setup."},
      {1, u"Not enough real mode memory, it can cause boot problems if obsolete video drivers are used. Please make "
          u"sure that latest drivers for video card are installed."},
  };
  EXPECT_EQ(Issues(report), expected);
  ASSERT_EQ(report.tokens().size(), 3u);
  const std::pair<std::int32_t, std::u16string> tokens[] = {{2, u"Second token"}, {1, u"First token"}, {0, u"Third"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report.tokens()[i].result, tokens[i].first);
    EXPECT_EQ(std::u16string(report.tokens()[i].description.data(), report.tokens()[i].description.size()),
              tokens[i].second);
  }
  // The traced status gives the log's full length as bootLog.size. The handoff flag is 0 because
  // the log has no USB line.
  EXPECT_TRUE(tracer_.Contains(
      "`anonymous-namespace'::GetEncryptionCompatibilityStatusImpl(") &&
              tracer_.Contains("): Compatibility status: {compatibilityStatus: Succeeded(3), bootLog.size(): " +
                               std::to_string(log.size()) +
                               ", extendedTestStatus: {isKeyboardTestFailed: 1, isMouseTestFailed: 1, "
                               "isTokenTestFailed: 1, isNetworkTestFailed: 1, isUsbLegacyHandoffFailed: 0}}"));
}

// Log issues are still added before the status is rejected. The trace holds the inner message and
// then the wrapping one, both with the same code.
TEST_F(PrebootResultsTest, StatusesWithoutATestBootAreAnErrorAfterTheLogIssues) {
  struct Case {
    fde::drivers::DiskPassport passport;
    const char* line;
  };
  const Case cases[] = {
      {Passport(kNotEncrypted), "Unexpected compatibility check status NotDeployed(1)"},
      {fde::drivers::DiskPassport{}, "Unexpected compatibility check status Invalid(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Report report;
    EXPECT_EQ(AnalyzePrebootTestResults(Reader(c.passport, WrittenBootLog({kBegin, Issue("MOUSE"), kEnd})), report),
              ulo::result::kInvalidState);
    EXPECT_EQ(Issues(report), std::vector<IssueRow>{kMouse});
    EXPECT_TRUE(tracer_.Contains("`anonymous-namespace'::ReportIssuesFromCompatibilityStatus(") &&
                tracer_.Contains(") returned 0x8000006A code, message: " + std::string(c.line)));
    EXPECT_TRUE(tracer_.Contains(") returned 0x8000006A code, message: ReportIssuesFromCompatibilityStatus failed"));
    tracer_.Clear();
  }
}

TEST_F(PrebootResultsTest, UnreadableStatusOrLogAddsNothing) {
  // The expected code is taken from the parser itself, so the check does not depend on its exact
  // value.
  const ulo::types::string_t unparsable = WrittenBootLog({kEnd});  // an end without a start
  fde::boot::ExtendedTestBootStatus ignored;
  const ulo::ResultCode parseCode = fde::boot::ExtendedTestBootStatus::ParseFromBootLog(unparsable, &ignored);
  ASSERT_LT(parseCode, 0);

  Report report;
  // The analysis returns the parse code unchanged and traces both the parse failure and the outer
  // status failure.
  EXPECT_EQ(AnalyzePrebootTestResults(Reader(Passport(kTestBootPassed), unparsable), report), parseCode);
  EXPECT_TRUE(tracer_.Contains(" code, message: Failed to parse boot log"));
  EXPECT_TRUE(tracer_.Contains(" code, message: Failed to get compatibility status"));

  // A reader that fails; its code must come back unchanged from the analysis.
  const PrebootTestStatusReader failing = [](fde::drivers::DiskPassport&, ulo::types::string_t&) {
    return static_cast<ulo::ResultCode>(0xA0220004u);
  };
  EXPECT_EQ(AnalyzePrebootTestResults(failing, report), static_cast<ulo::ResultCode>(0xA0220004u));
  EXPECT_TRUE(tracer_.Contains(") returned 0xA0220004 code, message: Failed to get preboot test status"));
  // The same report is used for both failing calls and stays empty, so neither failure path adds
  // issues or tokens.
  EXPECT_TRUE(report.issues().empty());
  EXPECT_TRUE(report.tokens().empty());
}

TEST(EncryptionCompatibilityStatusTest, TraceForm) {
  EncryptionCompatibilityStatus status;
  status.compatibilityStatus = fde::drivers::Succeeded;
  // The log is traced only by size, so 2000 characters appear as "bootLog.size(): 2000".
  status.bootLog = ulo::types::string_t(std::string(2000, 'x').c_str());
  EXPECT_EQ(TraceEncryptionCompatibilityStatus(status),
            "{compatibilityStatus: Succeeded(3), bootLog.size(): 2000, extendedTestStatus: {isKeyboardTestFailed: 0, "
            "isMouseTestFailed: 0, isTokenTestFailed: 0, isNetworkTestFailed: 0, isUsbLegacyHandoffFailed: 0}}");
  status.extendedTestStatus.isUsbLegacyHandoffFailed = true;
  EXPECT_EQ(TraceExtendedTestStatus(status.extendedTestStatus),
            "{isKeyboardTestFailed: 0, isMouseTestFailed: 0, isTokenTestFailed: 0, isNetworkTestFailed: 0, "
            "isUsbLegacyHandoffFailed: 1}");
  // Values 0 to 4 have names. Any other value, such as 5 or 7, is traced as "<N/A>" followed by
  // the number in parentheses.
  const char* names[] = {"Invalid(0)", "NotDeployed(1)", "Pending(2)", "Succeeded(3)", "Failed(4)", "<N/A>(5)"};
  for (std::uint32_t value = 0; value < 6; ++value) EXPECT_EQ(TraceCompatibilityStatus(value), names[value]);
  EXPECT_EQ(TraceCompatibilityStatus(7), "<N/A>(7)");
}

}  // namespace
