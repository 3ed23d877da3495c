/*
 * Tests for Report, which gathers information lines, issues with a numeric level, and token
 * results. Render turns them into CRLF text: information, a summary chosen by the levels present,
 * issues sorted by level, then tokens. SaveToTextFileAndLog traces a copy of that text between
 * BEGIN and END markers, converts it to UTF-8 and writes the file. The ProgramFolderTest fixture
 * supplies folder_, where a relative report name lands, and tracer_, whose entries the tests
 * count. Most checks compare exact bytes, so any change to spacing, padding or section titles must
 * be made here too.
 */
#include "compat_probe/source/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_folder.h"

namespace {

using compat_probe::testing::ReadBytes;
using ReportTest = compat_probe::testing::ProgramFolderTest;

// With no information lines the text opens with a bare CRLF. With no issues and no tokens, the
// ISSUES and TESTED TOKENS sections are left out entirely, and the closing rule follows the
// summary's blank line.
constexpr char kEmptyReport[] =
    "\r\n"
    "------------- SUMMARY -------------\r\n"
    "\r\n"
    "No compatibility issues were found.\r\n"
    "\r\n"
    "-----------------------------------\r\n";

TEST_F(ReportTest, EmptyReportIsTheSummaryAlone) {
  const Report report;
  ASSERT_EQ(report.SaveToTextFileAndLog(u"compat_probe_report.txt"), 0);
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe_report.txt"), kEmptyReport);
}

// The expected text shows the rules together: issues sorted by level number, highest first (7, 4,
// 3, 2, 1, 0). Levels 2 and 3 both print as MAJOR, but 3 sorts first. An unlisted level such as 7
// prints as UNKNOWN. A bare "\n" inside a description becomes "\r\n". Token labels are padded to
// nine columns ("PASSED" plus three spaces, "UNKNOWN" plus two). Each non-ASCII input character
// comes out as its UTF-8 bytes.
TEST_F(ReportTest, FullReportGoldenBytesAndTraceCopy) {
  Report report;
  report.AddInformationLine(u"Compat Probe 1.0.0.1");
  report.AddInformationLine(u"User: PC\\caf\u00E9");
  report.AddCompatibilityIssue(1, u"minor one");
  report.AddCompatibilityIssue(0, u"skipped");
  report.AddCompatibilityIssue(3, u"fatal");
  report.AddCompatibilityIssue(2, u"major\nsecond line");
  report.AddCompatibilityIssue(4, u"internal");
  report.AddCompatibilityIssue(7, u"odd");
  report.AddCompatibilityIssue(2, u"major two");
  report.AddTokenTestResult(1, u"Token A");
  report.AddTokenTestResult(2, u"Token B");
  report.AddTokenTestResult(0, u"Token \U0001F600");

  const std::string expected =
      "Compat Probe 1.0.0.1\r\n"
      "User: PC\\caf\xC3\xA9\r\n"
      "\r\n"
      "------------- SUMMARY -------------\r\n"
      "\r\n"
      "Internal error occurred during tests.\r\n"
      "Found compatibility issues.\r\n"
      "Some tests were skipped by user.\r\n"
      "\r\n"
      "------------- ISSUES --------------\r\n"
      "\r\n"
      "* [UNKNOWN] odd\r\n\r\n"
      "* [INTERNAL] internal\r\n\r\n"
      "* [MAJOR] fatal\r\n\r\n"
      "* [MAJOR] major\r\nsecond line\r\n\r\n"
      "* [MAJOR] major two\r\n\r\n"
      "* [MINOR] minor one\r\n\r\n"
      "* [SKIPPED] skipped\r\n\r\n"
      "---------- TESTED TOKENS ----------\r\n"
      "\r\n"
      "PASSED   Token A\r\n"
      "FAILED   Token B\r\n"
      "UNKNOWN  Token \xF0\x9F\x98\x80\r\n"
      "\r\n"
      "-----------------------------------\r\n";

  ASSERT_EQ(report.SaveToTextFileAndLog(u"compat_probe_report.txt"), 0);
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe_report.txt"), expected);

  // The trace shows each character on its own (the tracer does not pair surrogates), so
  // compare the ASCII part of the copy.
  const std::string head = expected.substr(0, expected.find("UNKNOWN  Token "));
  // A count of exactly 1 shows the report is traced once per save. The copy follows the trace
  // prefix's "): " and a CRLF, and the END marker follows the closing rule directly.
  EXPECT_EQ(tracer_.Count("): \r\n===== BEGIN PRECHECK REPORT =====\r\n" + head), 1u);
  EXPECT_EQ(tracer_.Count("-----------------------------------\r\n===== END PRECHECK REPORT ====="), 1u);

  // The stored list keeps the order of finding.
  ASSERT_EQ(report.issues().size(), 7u);
  // Sorting happens only in the rendered text. issues() still starts with the first issue added
  // (level 1) and ends with the last one ("major two", level 2).
  EXPECT_EQ(report.issues()[0].level, 1);
  EXPECT_EQ(report.issues()[6].level, 2);
}

// Each Add call writes one trace entry under its own method name. An issue's note puts a CRLF
// before the description. A token's note uses the same PASSED/FAILED words as the report.
TEST_F(ReportTest, AddingWritesOneNoteEach) {
  Report report;
  report.AddCompatibilityIssue(2, u"Disk model is known to fail");
  report.AddInformationLine(u"Start time: 2026-12-12");
  report.AddTokenTestResult(2, u"eToken");
  EXPECT_EQ(tracer_.Count("Report::AddCompatibilityIssue("), 1u);
  EXPECT_TRUE(tracer_.Contains("): Found compatibility issue: \r\nDisk model is known to fail"));
  EXPECT_TRUE(tracer_.Contains("fde_pdk\tReport::AddInformationLine("));
  EXPECT_TRUE(tracer_.Contains("): Start time: 2026-12-12"));
  EXPECT_TRUE(tracer_.Contains("): Added token test result: FAILED eToken"));
}

// Summary rules read off these cases: level 4 adds the internal-error line. Any level other than 0
// adds "Found compatibility issues." Level 0 adds the skipped line. Only a list with no level
// other than 0 gets "No compatibility issues were found." The text always ends with a blank line
// before ISSUES.
TEST_F(ReportTest, SummaryDependsOnTheLevelsFound) {
  struct Case {
    std::vector<int> levels;
    std::string summary;
  };
  const Case cases[] = {
      {{0, 0}, "No compatibility issues were found.\r\nSome tests were skipped by user.\r\n\r\n"},
      {{1}, "Found compatibility issues.\r\n\r\n"},
      {{4, 0}, "Internal error occurred during tests.\r\nFound compatibility issues.\r\nSome tests were skipped by user.\r\n\r\n"},
      {{2, 3}, "Found compatibility issues.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Report report;
    for (int level : c.levels) report.AddCompatibilityIssue(level, u"x");
    // Narrowing each char16_t to char works only because every test string here is ASCII.
    const ulo::types::wstring_t text = report.Render();
    const std::u16string rendered(text.data(), text.size());
    const std::string ascii(rendered.begin(), rendered.end());
    EXPECT_NE(ascii.find("------------- SUMMARY -------------\r\n\r\n" + c.summary + "------------- ISSUES"),
              std::string::npos)
        << ascii;
  }
}

// The most severe first, and within one level the order in which the issues were found,
// also past the size up to which an unstable sort happens to keep it.
TEST_F(ReportTest, IssuesOfOneLevelKeepTheirOrder) {
  Report report;
  std::string expected = "------------- ISSUES --------------\r\n\r\n";
  std::string minor;
  // Every fifth issue (i = 0, 5, ..., 35) is major, so 8 majors are expected in finding order,
  // followed by the 32 minors in theirs.
  for (int i = 0; i < 40; ++i) {
    const int level = i % 5 == 0 ? Report::kMajor : Report::kMinor;
    const std::string text = "issue " + std::to_string(i);
    report.AddCompatibilityIssue(level, ulo::types::wstring_t(std::u16string(text.begin(), text.end()).c_str()));
    (level == Report::kMajor ? expected : minor) += "* [" + std::string(level == Report::kMajor ? "MAJOR" : "MINOR") +
                                                    "] " + text + "\r\n\r\n";
  }
  expected += minor;
  const ulo::types::wstring_t text = report.Render();
  const std::u16string rendered(text.data(), text.size());
  const std::string ascii(rendered.begin(), rendered.end());
  EXPECT_NE(ascii.find(expected), std::string::npos) << ascii;
}

// Assignment replaces the target's lists, so its "old" issue is gone. The copy is independent: the
// issue added to source afterwards does not reach target.
TEST_F(ReportTest, CopyReplacesEveryList) {
  Report source;
  source.AddInformationLine(u"line");
  source.AddCompatibilityIssue(1, u"issue");
  source.AddTokenTestResult(1, u"token");
  Report target;
  target.AddCompatibilityIssue(4, u"old");
  target = source;
  source.AddCompatibilityIssue(2, u"later");
  ASSERT_EQ(target.issues().size(), 1u);
  EXPECT_EQ(target.issues()[0].level, 1);
  EXPECT_EQ(target.information().size(), 1u);
  EXPECT_EQ(target.tokens().size(), 1u);
}

// A lone high surrogate has no UTF-8 form. The trace copy is already written when conversion
// fails, so BEGIN appears once, yet no file is created and the error code is returned.
TEST_F(ReportTest, UnpairedSurrogateIsTracedButNotWritten) {
  Report report;
  report.AddCompatibilityIssue(1, ulo::types::wstring_t(u"broken \xD800 text"));
  EXPECT_EQ(report.SaveToTextFileAndLog(u"compat_probe_report.txt"), ulo::result::kUnspecifiedError);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "compat_probe_report.txt"));
  EXPECT_EQ(tracer_.Count("===== BEGIN PRECHECK REPORT ====="), 1u);
  EXPECT_TRUE(tracer_.Contains("code, message: Could not convert report to utf-8"));
}

// The folder in the path does not exist, so opening fails. The traced copy still appears once,
// which shows tracing does not depend on the file opening.
TEST_F(ReportTest, FileThatCannotBeOpenedFails) {
  const Report report;
  EXPECT_EQ(report.SaveToTextFileAndLog(u"no such folder\\compat_probe_report.txt"),
            ulo::result::kUnspecifiedError);
  EXPECT_TRUE(tracer_.Contains(") returned 0x8000004B code, message: Could not open report file for write"));
  EXPECT_EQ(tracer_.Count("===== BEGIN PRECHECK REPORT ====="), 1u);
}

}  // namespace
