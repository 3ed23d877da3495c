/*
 * Parses the description's optional "preboot" section into a PreBootPlay and turns it into what
 * the pre-boot writes: the boot log text and the test-boot flags. ReadPreBootPlay checks every
 * field and returns an error text at the first bad one. ComposeBootLogText emits lines by outcome,
 * gated by the tests enabled in the volume's settings and by whether the pre-boot drives its own
 * USB stack. TestBootFlagsOf maps the outcome to the flag value, with none for noBoot.
 */
#include "tools/machine_booter/preboot_play.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tools::machine_booter {
namespace {

using Tree = platform::sim::Description;

struct OutcomeText {
  Outcome outcome;
  const char* name;
};
// Each outcome's exact spelling, as accepted in the description and printed in summaries. The
// error text in ReadPreBootPlay lists the same names and must stay in step with this table.
constexpr OutcomeText kOutcomes[] = {
    {Outcome::kPassed, "passed"},         {Outcome::kPassedConfirmed, "passedConfirmed"},
    {Outcome::kFailed, "failed"},         {Outcome::kFailedDuring, "failedDuring"},
    {Outcome::kNotFinished, "notFinished"}, {Outcome::kNotStarted, "notStarted"},
    {Outcome::kFailedBefore, "failedBefore"}, {Outcome::kNoBoot, "noBoot"},
};

// The test an issue tag depends on; kAlways tags are logged whatever tests are on.
enum class Gate { kAlways, kKeyboard, kMouse, kTokens, kNetwork };
struct IssueTag {
  std::string_view tag;
  Gate gate;
};
// The only issue tags ReadPreBootPlay accepts. Each is logged only when its gate is enabled.
constexpr IssueTag kIssueTags[] = {
    {"LOW_REAL_MODE_MEMORY", Gate::kAlways}, {"FAST_BOOT", Gate::kAlways}, {"KEY_ANY", Gate::kKeyboard},
    {"KEY_SHIFT", Gate::kKeyboard},          {"KEY_ALT", Gate::kKeyboard}, {"MOUSE", Gate::kMouse},
    {"TOKENS_ENUM", Gate::kTokens},          {"TOKENS", Gate::kTokens},    {"NETWORK", Gate::kNetwork},
};
constexpr std::array<std::string_view, 3> kTokenResults = {"PASSED", "FAILED", "UNKNOWN"};

// A tree node counts as a scalar when it has no children; its value is then its data string.
bool IsScalar(const Tree& node) { return node.empty(); }

// Well-formed UTF-8 without control characters: the parser converts token names to UTF-16
// and ends them at CR or LF.
bool IsOneLineUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte, or 0xF8 and up, gives 0 and fails.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The lead byte keeps only its payload bits; for length 2, 0x7F >> 2 is 0x1F, five bits.
    std::uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, C0 80
    // decodes to 0, which is below 0x80, so it fails.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool Enabled(Gate gate, const EnabledTests& tests) {
  switch (gate) {
    case Gate::kAlways:
      return true;
    case Gate::kKeyboard:
      return tests.keyboard;
    case Gate::kMouse:
      return tests.mouse;
    case Gate::kTokens:
      return tests.tokens;
    case Gate::kNetwork:
      return tests.network;
  }
  // Reached only for a value outside the enum's named members.
  return false;
}

const IssueTag* FindIssue(std::string_view tag) {
  for (const IssueTag& issue : kIssueTags)
    if (issue.tag == tag) return &issue;
  return nullptr;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  for (const OutcomeText& text : kOutcomes)
    if (text.outcome == outcome) return text.name;
  // Gives "?" for an outcome missing from kOutcomes.
  return "?";
}

std::string ReadPreBootPlay(const Tree& description, PreBootPlay& play) {
  PreBootPlay read;
  // With '\0' as the path separator, each key is one literal name, so a dot is not read as a path
  // step.
  const auto section = description.get_child_optional(Tree::path_type("preboot", '\0'));
  if (!section) {
    play = read;
    return {};
  }
  for (const auto& [key, child] : *section) {
    // Any unknown key fails the whole section before a field is read, so a misspelt field is not
    // ignored.
    if (key != "outcome" && key != "issues" && key != "tokens" && key != "usbHandoffFailed")
      return "preboot." + key + ": unknown field";
  }
  if (const auto outcome = section->get_child_optional(Tree::path_type("outcome", '\0'))) {
    if (!IsScalar(*outcome)) return "preboot.outcome: expected a string";
    const auto found = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                    [&](const OutcomeText& text) { return outcome->data() == text.name; });
    if (found == std::end(kOutcomes))
      return "preboot.outcome: '" + outcome->data() +
             "' is none of passed, passedConfirmed, failed, failedDuring, notFinished, notStarted, failedBefore, "
             "noBoot";
    read.outcome = found->outcome;
  }
  // Array elements have empty keys in the tree. Each must be a scalar tag from kIssueTags, and
  // tags keep their order, duplicates included.
  if (const auto issues = section->get_child_optional(Tree::path_type("issues", '\0'))) {
    std::size_t index = 0;
    for (const auto& [key, issue] : *issues) {
      const std::string where = "preboot.issues[" + std::to_string(index++) + "]";
      if (!key.empty() || !IsScalar(issue)) return where + ": expected a tag";
      if (FindIssue(issue.data()) == nullptr) return where + ": unknown issue tag '" + issue.data() + "'";
      read.issues.push_back(issue.data());
    }
  }
  if (const auto tokens = section->get_child_optional(Tree::path_type("tokens", '\0'))) {
    std::size_t index = 0;
    for (const auto& [key, token] : *tokens) {
      const std::string where = "preboot.tokens[" + std::to_string(index++) + "]";
      // A keyed child means the value was an object rather than an array, which is refused.
      if (!key.empty()) return where + ": expected an array";
      PlayedToken played;
      for (const auto& [field, value] : token) {
        if (field != "result" && field != "name") return where + "." + field + ": unknown field";
        if (!IsScalar(value)) return where + "." + field + ": expected a string";
      }
      // A missing result defaults to PASSED and a missing name to empty text. Nested values were
      // already refused by the loop above.
      played.result = token.get<std::string>(Tree::path_type("result", '\0'), "PASSED");
      played.name = token.get<std::string>(Tree::path_type("name", '\0'), "");
      if (std::find(kTokenResults.begin(), kTokenResults.end(), played.result) == kTokenResults.end())
        return where + ".result: '" + played.result + "' is none of PASSED, FAILED, UNKNOWN";
      // The name goes on a log line as is, so it must be a single line of well-formed UTF-8; an
      // empty name passes.
      if (!IsOneLineUtf8(played.name)) return where + ".name: expected one line of UTF-8 text";
      read.tokens.push_back(std::move(played));
    }
  }
  if (const auto usb = section->get_child_optional(Tree::path_type("usbHandoffFailed", '\0'))) {
    if (usb->data() != "true" && usb->data() != "false") return "preboot.usbHandoffFailed: expected true or false";
    read.usbHandoffFailed = usb->data() == "true";
  }
  // The caller's play changes only here, or when the section is absent; an error return leaves it
  // as it was.
  play = std::move(read);
  return {};
}

// noBoot has no flag value. PlayPreBoot returns before it would dereference this result, so the
// empty optional is never read.
std::optional<std::uint32_t> TestBootFlagsOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPassed:
    case Outcome::kNotFinished:
    case Outcome::kNotStarted:
      return 3;
    case Outcome::kPassedConfirmed:
      return 1;
    case Outcome::kFailed:
    case Outcome::kFailedDuring:
    case Outcome::kFailedBefore:
      return 2;
    case Outcome::kNoBoot:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string ComposeBootLogText(const PreBootPlay& play, const EnabledTests& tests, bool ownUsbStack) {
  constexpr const char* kCheck = "FDE_COMPATIBILITY_CHECK ";
  std::string text;
  // Each line is "[source] body" ending in CR LF. For example, line("pbe", "X") appends "[pbe]
  // X\r\n".
  auto line = [&text](const std::string& source, const std::string& body) {
    text += "[" + source + "] " + body + "\r\n";
  };
  // noBoot writes nothing, not even the start line.
  if (play.outcome == Outcome::kNoBoot) return text;
  line("pbe", "Pre-boot environment started");
  if (play.outcome == Outcome::kNotStarted || play.outcome == Outcome::kFailedBefore) {
    // The environment came up but never reached its tests: no check line at all.
    line("pbe", "Restarting before the tests");
    return text;
  }
  line("pbe", std::string(kCheck) + "BEGIN");
  // With its own USB stack, the pre-boot logs the legacy handoff. A failed handoff shows as
  // STARTED with no PASSED line.
  if (ownUsbStack) {
    line("usb", std::string(kCheck) + "USB_LEGACY DISABLE STARTED");
    if (!play.usbHandoffFailed) line("usb", std::string(kCheck) + "USB_LEGACY DISABLE PASSED");
  }
  line("usb", "USB host controllers ready");
  line("pbe", std::string("Tests: keyboard ") + (tests.keyboard ? "on" : "off") + ", pointer " +
                  (tests.mouse ? "on" : "off") + ", tokens " + (tests.tokens ? "on" : "off") + ", network " +
                  (tests.network ? "on" : "off"));
  for (const std::string& issue : play.issues) {
    const IssueTag* tag = FindIssue(issue);
    // Tags are logged in the order read. For example, with keyboard tests off, KEY_ANY is dropped
    // while FAST_BOOT stays.
    if (tag != nullptr && Enabled(tag->gate, tests)) line("test", std::string(kCheck) + "ISSUE " + issue);
  }
  // Token lines depend only on the tokens test, not on whether a TOKENS issue tag was given.
  if (tests.tokens) {
    for (const PlayedToken& token : play.tokens) line("token", std::string(kCheck) + "TOKEN " + token.result + " " + token.name);
  }
  // failedDuring and notFinished end after the issue and token lines, without the END and restart
  // lines.
  const bool finished = play.outcome == Outcome::kPassed || play.outcome == Outcome::kPassedConfirmed ||
                        play.outcome == Outcome::kFailed;
  if (finished) {
    line("pbe", std::string(kCheck) + "END");
    line("pbe", "Test boot done, restarting");
  }
  return text;
}

}  // namespace tools::machine_booter
