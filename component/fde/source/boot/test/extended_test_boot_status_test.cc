/*
 * These tests check ExtendedTestBootStatus::ParseFromBootLog, which reads a boot log, acts only on
 * lines holding the compatibility-check prefix, and sets the status flags and token results from
 * them. Each case goes through the Parse helper and is compared as a twelve-character flag string
 * built by Flags. A CapturingTracer that exists during the call lets the tests check the
 * diagnostic lines the parser emits. Valid logs must parse to exact flags with no token results.
 * Malformed prefixed lines must fail with a given code and message and leave the caller's status
 * exactly as it was, while a successful parse replaces the caller's token list.
 */
#include "boot/extended_test_boot_status.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;

// Hands the parser the view's pointer and length rather than a NUL-terminated string, so the raw
// high bytes in the UTF-8 cases reach it unchanged.
ulo::ResultCode Parse(std::string_view log, ExtendedTestBootStatus* status) {
  return ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(log.data(), log.size()), status);
}

// The flags as one string of 0 and 1, in field order, for compact expectations.
std::string Flags(const ExtendedTestBootStatus& s) {
  std::string out;
  // The order here must match the order in Case::flags; "110000000000", for example, reads as
  // started and finished with no issue flags set.
  for (bool flag : {s.isStarted, s.isFinished, s.isUsbLegacyHandoffFailed, s.hasLowRealModeMemoryIssue,
                    s.hasFastBootIssue, s.hasKeyAnyIssue, s.hasKeyShiftIssue, s.hasKeyAltIssue, s.hasMouseIssue,
                    s.hasTokensEnumIssue, s.hasTokensIssue, s.hasNetworkIssue}) {
    out.push_back(flag ? '1' : '0');
  }
  return out;
}

// Twelve zeros: the expected result for logs that set no flag.
constexpr std::string_view kNone = "000000000000";

TEST(ExtendedTestBootStatus, ParsesLinesIntoFlags) {
  struct Case {
    const char* name;
    std::string_view log;
    std::string_view flags;  // started, finished, usb, memory, fast boot, any, shift, alt, mouse, enum, tokens, network
  };
  // Some cases also show ordering: a later BEGIN clears finished ("100000000000"), and a USB
  // legacy PASSED clears the handoff flag until a later STARTED sets it again.
  const Case cases[] = {
      {"empty", "", kNone},
      {"shorter than the prefix", "FDE_COMPATIBILITY_CHEC", kNone},
      {"no prefixed line", "12:00 PBA started\r\nnothing to see\r\n", kNone},
      {"minimal passing log", "FDE_COMPATIBILITY_CHECK BEGIN\r\nFDE_COMPATIBILITY_CHECK END\r\n", "110000000000"},
      {"prefix after a time stamp, LF only", "00:01.250 [pba] FDE_COMPATIBILITY_CHECK BEGIN\n", "100000000000"},
      {"begin, end, begin", "FDE_COMPATIBILITY_CHECK BEGIN\nFDE_COMPATIBILITY_CHECK END\nFDE_COMPATIBILITY_CHECK BEGIN\n",
       "100000000000"},
      {"every issue",
       "FDE_COMPATIBILITY_CHECK ISSUE LOW_REAL_MODE_MEMORY\nFDE_COMPATIBILITY_CHECK ISSUE FAST_BOOT\n"
       "FDE_COMPATIBILITY_CHECK ISSUE KEY_ANY\nFDE_COMPATIBILITY_CHECK ISSUE KEY_SHIFT\n"
       "FDE_COMPATIBILITY_CHECK ISSUE KEY_ALT\nFDE_COMPATIBILITY_CHECK ISSUE MOUSE\n"
       "FDE_COMPATIBILITY_CHECK ISSUE TOKENS_ENUM\nFDE_COMPATIBILITY_CHECK ISSUE TOKENS\n"
       "FDE_COMPATIBILITY_CHECK ISSUE NETWORK\n",
       "000111111111"},
      {"words after the issue tag", "FDE_COMPATIBILITY_CHECK ISSUE MOUSE no pointer found\r\n", "000000001000"},
      {"disable started, never passed", "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE STARTED\r\n", "001000000000"},
      {"disable started then passed",
       "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE STARTED\r\nFDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE PASSED\r\n",
       kNone},
      {"restore started after disable passed",
       "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE PASSED\nFDE_COMPATIBILITY_CHECK USB_LEGACY RESTORE STARTED\n",
       "001000000000"},
      {"glued text after the prefix is part of token 1", "FDE_COMPATIBILITY_CHECKxyz BEGIN\n", "100000000000"},
  };
  for (const Case& c : cases) {
    // All cases run inside one test, so the trace names the failing case in the output.
    SCOPED_TRACE(c.name);
    // A fresh status for each case, so flags set by one case cannot leak into the next.
    ExtendedTestBootStatus status;
    ASSERT_EQ(Parse(c.log, &status), 0);
    EXPECT_EQ(Flags(status), c.flags);
    // None of these logs has a TOKEN line, so an empty list shows that no other line type adds
    // token results.
    EXPECT_TRUE(status.tokenResults.empty());
  }
}

// Each case pairs a bad log with the expected result code and a message the tracer must contain.
// The UTF-8 cases reject overlong forms, surrogates and broken sequences in token descriptions
// with kUnspecifiedError, not kUnexpected.
TEST(ExtendedTestBootStatus, RejectsMalformedPrefixedLinesAndKeepsTheCallersStatus) {
  struct Case {
    const char* name;
    std::string_view log;
    ulo::ResultCode result;
    const char* line;
  };
  const Case cases[] = {
      {"END before BEGIN", "FDE_COMPATIBILITY_CHECK END\r\nFDE_COMPATIBILITY_CHECK BEGIN\r\n", ulo::result::kUnexpected,
       "Unexpected test boot PBA finish without start"},
      {"truncated last line", "FDE_COMPATIBILITY_CHECK BEGIN\r\nFDE_COMPATIBILITY_CHECK END", ulo::result::kUnexpected,
       "Unexpected end of boot log"},
      {"prefix at the very end", "x FDE_COMPATIBILITY_CHECK", ulo::result::kUnexpected, "Unexpected end of boot log"},
      {"line of the prefix alone", "FDE_COMPATIBILITY_CHECK\r\n", ulo::result::kUnexpected,
       "Unexpected end of test boot line"},
      {"empty type", "FDE_COMPATIBILITY_CHECK  BEGIN\n", ulo::result::kUnexpected, "Unexpected test boot line type: "},
      {"unknown type", "FDE_COMPATIBILITY_CHECK RESULT\n", ulo::result::kUnexpected,
       "Unexpected test boot line type: RESULT"},
      {"lower-case tag", "FDE_COMPATIBILITY_CHECK ISSUE key_alt\n", ulo::result::kUnexpected, "Unexpected issue: key_alt"},
      {"issue without tag", "FDE_COMPATIBILITY_CHECK ISSUE\n", ulo::result::kUnexpected, "Unexpected end of issue line"},
      {"tag shorter than known", "FDE_COMPATIBILITY_CHECK ISSUE KEY\n", ulo::result::kUnexpected, "Unexpected issue: KEY"},
      {"token without description", "FDE_COMPATIBILITY_CHECK TOKEN PASSED\n", ulo::result::kUnexpected,
       "Unexpected end of token line"},
      {"unknown token result", "FDE_COMPATIBILITY_CHECK TOKEN OK eToken\n", ulo::result::kUnexpected,
       "Unexpected token result: OK"},
      {"token description not UTF-8", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xC3\x28\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      {"encoded surrogate", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xED\xA0\x80\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      // Overlong forms: a NUL or a "/" hidden in a description, and each length's largest overlong.
      {"overlong NUL", "FDE_COMPATIBILITY_CHECK TOKEN PASSED a\xC0\x80" "b\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      {"overlong slash in two bytes", "FDE_COMPATIBILITY_CHECK TOKEN PASSED ..\xC0\xAF\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      {"overlong slash in three bytes", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xE0\x80\xAF\n",
       ulo::result::kUnspecifiedError, "Could not convert token description to unicode"},
      {"overlong slash in four bytes", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xF0\x80\x80\xAF\n",
       ulo::result::kUnspecifiedError, "Could not convert token description to unicode"},
      {"overlong U+007F", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xC1\xBF\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      {"overlong U+07FF", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xE0\x9F\xBF\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      {"overlong U+FFFF", "FDE_COMPATIBILITY_CHECK TOKEN PASSED \xF0\x8F\xBF\xBF\n", ulo::result::kUnspecifiedError,
       "Could not convert token description to unicode"},
      {"trailing blank after STARTED", "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE STARTED \r\n",
       ulo::result::kUnexpected, "Unexpected USB legacy handoff state: STARTED "},
      {"unknown USB action", "FDE_COMPATIBILITY_CHECK USB_LEGACY HANDOFF PASSED\n", ulo::result::kUnexpected,
       "Unexpected USB legacy action: HANDOFF"},
      {"USB line without state", "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE\n", ulo::result::kUnexpected,
       "Unexpected end of USB legacy handoff line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtendedTestBootStatus status;
    // The status is filled before the call so the test can prove that a failed parse writes
    // nothing into it, even when earlier lines in the same log were valid.
    status.hasNetworkIssue = true;
    status.tokenResults.push_back({TokenTestResult::Failed, u"kept"});
    // Created before Parse so it captures everything the call traces during this case.
    CapturingTracer tracer;
    EXPECT_EQ(Parse(c.log, &status), c.result);
    EXPECT_TRUE(tracer.Contains(c.line)) << c.line;
    // A failure must also leave the call's own trace in the output, not just the message for the
    // bad line.
    EXPECT_TRUE(tracer.Contains("ParseFromBootLog(")) ;
    // Only the preset network flag may remain; "000000000001" means no flag from the log's earlier
    // valid lines was kept.
    EXPECT_EQ(Flags(status), "000000000001");
    ASSERT_EQ(status.tokenResults.size(), 1u);
    EXPECT_EQ(status.tokenResults[0].description, u"kept");
  }
}

TEST(ExtendedTestBootStatus, TokenLinesKeepOrderDuplicatesAndWholeDescriptions) {
  const std::string_view log =
      "FDE_COMPATIBILITY_CHECK BEGIN\r\n"
      "FDE_COMPATIBILITY_CHECK TOKEN PASSED Smart card reader 1\r\n"
      "FDE_COMPATIBILITY_CHECK TOKEN FAILED Smart card reader 1\r\n"
      "FDE_COMPATIBILITY_CHECK TOKEN UNKNOWN \r\n"
      "FDE_COMPATIBILITY_CHECK TOKEN PASSED Cl\xC3\xA9 \xF0\x9F\x94\x91  two  blanks\n"
      "FDE_COMPATIBILITY_CHECK END\r\n";
  ExtendedTestBootStatus status;
  // The preset entry must be gone after the call: the expected size is 4, not 5, so a successful
  // parse replaces the list rather than appending to it.
  status.tokenResults.push_back({TokenTestResult::Failed, u"replaced"});
  CapturingTracer tracer;
  ASSERT_EQ(Parse(log, &status), 0);
  EXPECT_EQ(Flags(status), "110000000000");
  // Both lines for "Smart card reader 1" are kept in log order, so duplicates are neither merged
  // nor reordered.
  ASSERT_EQ(status.tokenResults.size(), 4u);
  EXPECT_EQ(status.tokenResults[0].result, TokenTestResult::Passed);
  EXPECT_EQ(status.tokenResults[0].description, u"Smart card reader 1");
  EXPECT_EQ(status.tokenResults[1].result, TokenTestResult::Failed);
  EXPECT_EQ(status.tokenResults[1].description, u"Smart card reader 1");
  EXPECT_EQ(status.tokenResults[2].result, TokenTestResult::Unknown);
  // "TOKEN UNKNOWN " with CR LF gives an empty description: the single blank is the separator, and
  // the line ending is not part of the text.
  EXPECT_TRUE(status.tokenResults[2].description.empty());
  // Inner double blanks survive, so the description is the rest of the line as one piece and is
  // not split into words.
  EXPECT_EQ(status.tokenResults[3].description, u"Cl\u00E9 \U0001F511  two  blanks");

  // The shortest forms on both sides of every length boundary still pass.
  ExtendedTestBootStatus shortest;
  // Each code point sits on an encoding-length boundary (U+007F/U+0080, U+07FF/U+0800,
  // U+FFFF/U+10000) or is U+10FFFF. These are the valid counterparts of the overlong cases
  // rejected in the test above.
  ASSERT_EQ(Parse("FDE_COMPATIBILITY_CHECK TOKEN PASSED \x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"
                  "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\n",
                  &shortest),
            0);
  ASSERT_EQ(shortest.tokenResults.size(), 1u);
  EXPECT_EQ(shortest.tokenResults[0].description, u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF");

  EXPECT_TRUE(tracer.Contains("): Found test boot line: BEGIN"));
  EXPECT_TRUE(tracer.Contains("): Test boot PBA was started"));
  EXPECT_TRUE(tracer.Contains("): Found token line: FAILED Smart card reader 1"));
  EXPECT_TRUE(tracer.Contains("): Test boot PBA was finished"));
  // Both substrings must appear: the trace of the call's start and its "END" line showing result 0
  // for the successful parse.
  EXPECT_TRUE(tracer.Contains("ParseFromBootLog(") && tracer.Contains("\tEND: 0x00000000"));
}

}  // namespace
}  // namespace fde::boot
