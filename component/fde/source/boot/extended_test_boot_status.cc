/*
 * Reads the compatibility-check results a test boot writes into its boot log. Lines marked with
 * the prefix are found one after another and split into at most four tokens, and the second token
 * chooses how a line updates a fresh ExtendedTestBootStatus: start and finish flags, issue flags,
 * or token results. The USB legacy handoff states are kept in a local record and folded into a
 * single flag at the end. The caller's status is replaced only after the whole log has parsed, so
 * any failing line leaves it unchanged.
 */
#include "boot/extended_test_boot_status.h"

#include <string_view>

#include "component/ulo/text/code_point.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// Found with find from the current position, so the prefix may start anywhere in a line. Token 0
// is the prefix word itself and is never checked.
constexpr std::string_view kPrefix = "FDE_COMPATIBILITY_CHECK";
// Tokens 1 to 3 end at a blank; the fourth takes the rest of the line.
constexpr std::size_t kTokensEndingAtBlank = 3;

using Tokens = ulo::types::vector_t<ulo::types::string_t>;

enum class UsbLegacyHandoffState : std::int32_t { NotReported = 0, Started = 1, Passed = 2 };

// Keeps the last state reported for each action; an action with no line stays NotReported.
struct UsbLegacyHandoffStatus {
  UsbLegacyHandoffState disableState = UsbLegacyHandoffState::NotReported;
  UsbLegacyHandoffState restoreState = UsbLegacyHandoffState::NotReported;
};

// A view over the string's bytes, valid only while that string lives.
std::string_view View(const ulo::types::string_t& text) noexcept { return {text.data(), text.size()}; }

bool IsLineEnd(char c) noexcept { return c == '\r' || c == '\n'; }

// Finds the next prefix at or after *position and splits its line into tokens, advancing *position
// just past the line break. Example: "x FDE_COMPATIBILITY_CHECK TOKEN PASSED My key\n" gives the
// prefix, "TOKEN", "PASSED" and "My key". Returns 0 with *found false when no prefix remains.
ulo::ResultCode SplitNextPrefixedLine(const ulo::types::string_t& text, std::uint32_t* position, bool* found,
                                      Tokens* tokens) {
  const ulo::trace::Function fn("`anonymous-namespace'::SplitNextPrefixedLine");
  *found = false;
  tokens->clear();
  const std::string_view all = View(text);
  // Checking the size first keeps all.size() - kPrefix.size() from wrapping below zero. A position
  // too close to the end to hold the prefix ends the search.
  if (all.size() < kPrefix.size() || *position > all.size() - kPrefix.size()) return 0;

  const std::size_t start = all.find(kPrefix, *position);
  if (start == std::string_view::npos) return 0;

  Tokens cut;
  std::size_t tokenStart = start;
  for (;;) {
    // Once three tokens are cut, blanks no longer split, so the fourth token can hold a
    // description with spaces.
    const bool toLineEnd = cut.size() >= kTokensEndingAtBlank;
    std::size_t end = tokenStart;
    while (end < all.size() && !IsLineEnd(all[end]) && (toLineEnd || all[end] != ' ')) ++end;
    // A prefixed line with no \r or \n before the end of the log is an error rather than being
    // taken as the last line.
    if (end >= all.size()) {
      fn.Note() << "Unexpected end of boot log";
      return ulo::result::kUnexpected;
    }
    // Each blank ends exactly one token, so two blanks in a row produce an empty token.
    cut.push_back(ulo::types::string_t(all.data() + tokenStart, end - tokenStart));
    // With "\r\n", *position stops just after the \r; the next find starts from the \n and is
    // unaffected.
    if (IsLineEnd(all[end])) {
      *position = static_cast<std::uint32_t>(end + 1);
      *found = true;
      *tokens = std::move(cut);
      return 0;
    }
    tokenStart = end + 1;
  }
}

// The byte count of the shortest UTF-8 encoding of cp. "/" (0x2F) needs 1 byte, so a 2-byte "C0
// AF" that decodes to it fails the length check below.
std::ptrdiff_t ShortestUtf8Length(std::uint32_t cp) noexcept {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Converts into a local string and appends to *out only when every code point was accepted, so a
// bad description leaves *out untouched.
ulo::ResultCode AppendUtf8AsUtf16(const ulo::types::string_t& utf8, ulo::types::wstring_t* out) {
  const char* cursor = utf8.data();
  const char* const end = cursor + utf8.size();
  ulo::types::wstring_t converted;
  while (cursor != end) {
    std::uint32_t cp = 0;
    const char* const start = cursor;
    if (ulo::Failed(ulo::text::DecodeUtf8CodePoint(cursor, end, cp))) return ulo::result::kUnspecifiedError;
    if (ulo::text::IsSurrogate(cp) || cp > ulo::text::kMaxCodePoint) return ulo::result::kUnspecifiedError;
    // The framework decoder takes overlong forms too; here they would smuggle a NUL ("C0 80")
    // or a "/" ("C0 AF") into a description, so only the shortest form counts.
    if (cursor - start != ShortestUtf8Length(cp)) return ulo::result::kUnspecifiedError;
    // Splits into a surrogate pair. For U+1F600, (0x1F600 - 0x10000) >> 10 = 0x3D gives 0xD83D,
    // and the low ten bits 0x200 give 0xDE00.
    if (cp > 0xFFFF) {
      const char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
      converted.append(pair, 2);
    } else {
      const char16_t unit = static_cast<char16_t>(cp);
      converted.append(&unit, 1);
    }
  }
  out->append(converted);
  return 0;
}

// *result is set to Unknown first, so it holds a defined value even when the tag is rejected.
ulo::ResultCode GetTokenTestStatusFromTag(const ulo::types::string_t& tag, TokenTestResult::Result* result) {
  const ulo::trace::Function fn("`anonymous-namespace'::GetTokenTestStatusFromTag");
  *result = TokenTestResult::Unknown;
  const std::string_view t = View(tag);
  if (t == "PASSED") {
    *result = TokenTestResult::Passed;
  } else if (t == "FAILED") {
    *result = TokenTestResult::Failed;
  } else if (t == "UNKNOWN") {
    *result = TokenTestResult::Unknown;
  } else {
    return fn.Fail(ulo::result::kUnexpected) << "Unexpected token result: " << t;
  }
  return 0;
}

// Only STARTED and PASSED are accepted; *state stays NotReported for any other tag.
ulo::ResultCode GetUsbLegacyHandoffStateFromTag(const ulo::types::string_t& tag, UsbLegacyHandoffState* state) {
  const ulo::trace::Function fn("`anonymous-namespace'::GetUsbLegacyHandoffStateFromTag");
  *state = UsbLegacyHandoffState::NotReported;
  const std::string_view t = View(tag);
  if (t == "STARTED") {
    *state = UsbLegacyHandoffState::Started;
  } else if (t == "PASSED") {
    *state = UsbLegacyHandoffState::Passed;
  } else {
    return fn.Fail(ulo::result::kUnexpected) << "Unexpected USB legacy handoff state: " << t;
  }
  return 0;
}

// tokens[2] must match a table tag exactly, so "TOKENS_ENUM" and "TOKENS" set different flags. A
// fourth token, if present, is ignored. Flags are only ever set to true, so a repeated issue line
// changes nothing.
ulo::ResultCode ParseIssueLine(const Tokens& tokens, ExtendedTestBootStatus* status) {
  const ulo::trace::Function fn("`anonymous-namespace'::ParseIssueLine");
  ULO_FAIL_IF(fn, tokens.size() < 3, ulo::result::kUnexpected) << "Unexpected end of issue line";
  const std::string_view tag = View(tokens[2]);
  struct IssueFlag {
    std::string_view tag;
    bool ExtendedTestBootStatus::*flag;
  };
  static constexpr IssueFlag kIssues[] = {
      {"LOW_REAL_MODE_MEMORY", &ExtendedTestBootStatus::hasLowRealModeMemoryIssue},
      {"FAST_BOOT", &ExtendedTestBootStatus::hasFastBootIssue},
      {"KEY_ANY", &ExtendedTestBootStatus::hasKeyAnyIssue},
      {"KEY_SHIFT", &ExtendedTestBootStatus::hasKeyShiftIssue},
      {"KEY_ALT", &ExtendedTestBootStatus::hasKeyAltIssue},
      {"MOUSE", &ExtendedTestBootStatus::hasMouseIssue},
      {"TOKENS_ENUM", &ExtendedTestBootStatus::hasTokensEnumIssue},
      {"TOKENS", &ExtendedTestBootStatus::hasTokensIssue},
      {"NETWORK", &ExtendedTestBootStatus::hasNetworkIssue},
  };
  for (const IssueFlag& issue : kIssues) {
    if (issue.tag == tag) {
      fn.Note() << "Found issue line: " << tag;
      status->*issue.flag = true;
      return 0;
    }
  }
  return fn.Fail(ulo::result::kUnexpected) << "Unexpected issue: " << tag;
}

// tokens[2] is the status and tokens[3], the rest of the line, is the description. Both are
// checked before push_back, so a rejected line adds no entry.
ulo::ResultCode ParseTokenLine(const Tokens& tokens, ExtendedTestBootStatus* status) {
  const ulo::trace::Function fn("`anonymous-namespace'::ParseTokenLine");
  ULO_FAIL_IF(fn, tokens.size() < 4, ulo::result::kUnexpected) << "Unexpected end of token line";
  fn.Note() << "Found token line: " << View(tokens[2]) << " " << View(tokens[3]);
  TokenTestResult entry;
  ULO_RETURN_IF_FAILED(fn, AppendUtf8AsUtf16(tokens[3], &entry.description))
      << "Could not convert token description to unicode";
  ULO_RETURN_IF_FAILED(fn, GetTokenTestStatusFromTag(tokens[2], &entry.result)) << "GetTokenTestStatusFromTag failed";
  status->tokenResults.push_back(std::move(entry));
  return 0;
}

// The state token is checked before the action, so an unknown state is reported even when the
// action is unknown too. A later line for the same action overwrites the earlier state.
ulo::ResultCode ParseUsbLegacyHandoffLine(const Tokens& tokens, UsbLegacyHandoffStatus* usb) {
  const ulo::trace::Function fn("`anonymous-namespace'::ParseUsbLegacyHandoffLine");
  ULO_FAIL_IF(fn, tokens.size() < 4, ulo::result::kUnexpected) << "Unexpected end of USB legacy handoff line";
  const std::string_view action = View(tokens[2]);
  fn.Note() << "Found USB legacy handoff line: " << action << " " << View(tokens[3]);
  UsbLegacyHandoffState state = UsbLegacyHandoffState::NotReported;
  ULO_RETURN_IF_FAILED(fn, GetUsbLegacyHandoffStateFromTag(tokens[3], &state))
      << "GetUsbLegacyHandoffStateFromTag failed";
  if (action == "DISABLE") {
    usb->disableState = state;
  } else if (action == "RESTORE") {
    usb->restoreState = state;
  } else {
    return fn.Fail(ulo::result::kUnexpected) << "Unexpected USB legacy action: " << action;
  }
  return 0;
}

// Dispatches on tokens[1]. BEGIN clears isFinished, so a BEGIN after END reopens the run. END is
// accepted only after some BEGIN.
ulo::ResultCode ParseTestBootLine(const Tokens& tokens, ExtendedTestBootStatus* status, UsbLegacyHandoffStatus* usb) {
  const ulo::trace::Function fn("`anonymous-namespace'::ParseTestBootLine");
  ULO_FAIL_IF(fn, tokens.size() < 2, ulo::result::kUnexpected) << "Unexpected end of test boot line";
  const std::string_view type = View(tokens[1]);
  fn.Note() << "Found test boot line: " << type;
  if (type == "BEGIN") {
    fn.Note() << "Test boot PBA was started";
    status->isStarted = true;
    status->isFinished = false;
  } else if (type == "END") {
    fn.Note() << "Test boot PBA was finished";
    ULO_FAIL_IF(fn, !status->isStarted, ulo::result::kUnexpected) << "Unexpected test boot PBA finish without start";
    status->isFinished = true;
  } else if (type == "ISSUE") {
    ULO_RETURN_IF_FAILED(fn, ParseIssueLine(tokens, status)) << "Failed to parse issue line";
  } else if (type == "TOKEN") {
    ULO_RETURN_IF_FAILED(fn, ParseTokenLine(tokens, status)) << "Failed to parse token line";
  } else if (type == "USB_LEGACY") {
    ULO_RETURN_IF_FAILED(fn, ParseUsbLegacyHandoffLine(tokens, usb)) << "Failed to parse USB legacy handoff line";
  } else {
    return fn.Fail(ulo::result::kUnexpected) << "Unexpected test boot line type: " << type;
  }
  return 0;
}

}  // namespace

ulo::ResultCode ExtendedTestBootStatus::ParseFromBootLog(const ulo::types::string_t& log,
                                                         ExtendedTestBootStatus* status) {
  ulo::trace::Operation op("fde::boot::ExtendedTestBootStatus::ParseFromBootLog");
  // Results build up in a local object and reach *status only at the end, so an error return
  // leaves the caller's value as it was.
  ExtendedTestBootStatus parsed;
  UsbLegacyHandoffStatus usb;
  std::uint32_t position = 0;
  for (;;) {
    bool found = false;
    Tokens tokens;
    ULO_RETURN_IF_FAILED(op, SplitNextPrefixedLine(log, &position, &found, &tokens))
        << "Could not split next prefixed line";
    // Ends the loop once no prefixed line is left; any prefixed line that cannot be split or
    // parsed stops the whole parse with an error.
    if (!found) break;
    ULO_RETURN_IF_FAILED(op, ParseTestBootLine(tokens, &parsed, &usb)) << "Could not parse test boot line";
  }
  // An action whose last report is STARTED counts as failed. DISABLE STARTED followed by DISABLE
  // PASSED does not, and an action never reported does not either.
  parsed.isUsbLegacyHandoffFailed =
      usb.disableState == UsbLegacyHandoffState::Started || usb.restoreState == UsbLegacyHandoffState::Started;
  *status = std::move(parsed);
  return op.Return(0);
}

}  // namespace fde::boot
