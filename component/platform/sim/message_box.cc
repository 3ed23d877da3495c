/*
 * Stands in for MessageBoxW by printing the box on stderr and picking an answer without a window.
 * The first source that works wins: a queued answer in the machine description's ui.answers that
 * fits the caption, the text and the offered buttons (consumed and saved), then an interactive
 * prompt on a terminal, then the default button. Boxes with a single button skip both the queue
 * and the prompt. Each call records a UI event naming the answer and its source. ValidateUiSection
 * checks the queued answers with the same parser used at run time.
 */
#include "platform/machine.h"
#include "platform/ui.h"
#include "sim/text.h"
#include "sim/ui_log.h"
#include "sim/validators.h"

#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using sim::Tree;

struct ButtonSet {
  std::vector<int> buttons;
  std::vector<const char*> labels;
};

// The low four bits of the style select the layout, and unknown values fall back to a lone OK.
// Labels are index-aligned with buttons, for example MB_YESNO gives IDYES/IDNO with "Yes"/"No".
ButtonSet ButtonsOf(std::uint32_t type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, IDCANCEL}, {"OK", "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, IDRETRY, IDIGNORE}, {"Abort", "Retry", "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, IDNO, IDCANCEL}, {"Yes", "No", "Cancel"}};
    case MB_YESNO: return {{IDYES, IDNO}, {"Yes", "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, IDCANCEL}, {"Retry", "Cancel"}};
    default: return {{IDOK}, {"OK"}};
  }
}

// Accepts an ID name in any case or a plain number from 1 to 7, e.g. "idretry" gives IDRETRY, "4"
// gives 4, and "0" or "8" give nullopt.
std::optional<int> ParseAnswer(const std::string& text) {
  static const std::pair<const char*, int> kNames[] = {
      {"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
      {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},       {"IDNO", IDNO}};
  for (const auto& [name, value] : kNames) {
    if (sim::EqualsNoCase(text, name)) return value;
  }
  auto number = sim::ParseUnsigned(text);
  if (number && *number >= 1 && *number <= 7) return static_cast<int>(*number);
  return std::nullopt;
}

// The first queued answer that fits the box; it is consumed and the machine saved.
std::optional<int> QueuedAnswer(sim::Machine& machine, const std::string& caption,
                                const std::string& text, const ButtonSet& set) {
  Tree* ui = sim::Child(machine.Tree(), "ui");
  Tree* answers = ui == nullptr ? nullptr : sim::Child(*ui, "answers");
  // Without a ui or answers section there is no queue.
  if (answers == nullptr) return std::nullopt;
  for (auto it = answers->begin(); it != answers->end(); ++it) {
    const Tree& entry = it->second;
    // A caption must match exactly and a text only as a substring, and an absent field matches any
    // box; e.g. text "disk" fits the box text "Insert disk 2".
    if (const Tree* c = sim::Child(entry, "caption"); c != nullptr && c->data() != caption) continue;
    if (const Tree* t = sim::Child(entry, "text");
        t != nullptr && text.find(t->data()) == std::string::npos) {
      continue;
    }
    auto answer = ParseAnswer(sim::GetText(entry, "answer"));
    // Entries whose answer does not parse or is not a button of this box are skipped and stay
    // queued for later boxes.
    if (!answer) continue;
    bool offered = false;
    for (int b : set.buttons) offered = offered || b == *answer;
    if (!offered) continue;
    // The iterator is invalid after erase, so the function returns at once; saving makes each
    // queued answer serve only one box.
    answers->erase(it);
    machine.Save();
    return answer;
  }
  return std::nullopt;
}

// Only works when stdin is a terminal; it reprompts until a non-empty line is a case-insensitive
// prefix of a label, e.g. "r" in Abort/Retry/Ignore gives IDRETRY, and end of input gives nullopt.
std::optional<int> AskOnTerminal(const ButtonSet& set) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  for (;;) {
    std::cerr << "  answer (";
    for (std::size_t i = 0; i < set.labels.size(); ++i) {
      std::cerr << (i ? "/" : "") << set.labels[i];
    }
    std::cerr << "): " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    for (std::size_t i = 0; i < set.labels.size(); ++i) {
      if (!line.empty() && sim::EqualsNoCase(line, std::string(set.labels[i]).substr(0, line.size()))) {
        return set.buttons[i];
      }
    }
  }
}

}  // namespace

int MessageBoxW(HWND, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  // A null caption is shown and matched as "Error".
  const std::string caption8 = caption == nullptr ? "Error" : sim::ToUtf8(sim::FromPointer(caption));
  const std::string text8 = sim::ToUtf8(sim::FromPointer(text));
  const ButtonSet set = ButtonsOf(type);
  std::cerr << "+--- " << caption8 << " ---\n| ";
  // Each newline starts a new "| " line and carriage returns are dropped, so CRLF text prints like
  // LF text.
  for (char c : text8) {
    if (c == '\n') {
      std::cerr << "\n| ";
    } else if (c != '\r') {
      std::cerr << c;
    }
  }
  std::cerr << "\n+---\n";

  std::optional<int> answer;
  std::string source;
  {
    // The machine reference ends with this block, before the terminal prompt, which may wait
    // indefinitely.
    auto machine = sim::AcquireMachine();
    if (machine && set.buttons.size() > 1) answer = QueuedAnswer(*machine, caption8, text8, set);
    if (answer) source = "description";
  }
  if (!answer && set.buttons.size() > 1) {
    answer = AskOnTerminal(set);
    if (answer) source = "terminal";
  }
  if (!answer) {
    // Nobody to ask: the default button, as pressing Enter would choose.
    std::size_t index = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    if (index >= set.buttons.size()) index = 0;
    answer = set.buttons[index];
    source = "default";
  }
  // The answer is always one of the set's buttons, so the loop finds its label.
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < set.buttons.size(); ++i) {
    if (set.buttons[i] == *answer) chosen = i;
  }
  std::cerr << "  -> " << set.labels[chosen] << " (" << source << ")\n";
  char style[16];
  // Sixteen bytes hold "0x" plus up to eight hex digits of a 32-bit style and the terminator.
  std::snprintf(style, sizeof(style), "0x%X", type);
  sim::RecordUiEvent("MessageBox", {{"caption", caption8},
                                    {"text", text8},
                                    {"style", style},
                                    {"answer", std::to_string(*answer)},
                                    {"source", source}});
  return *answer;
}

namespace sim {

// Returns an empty string when the section is absent or valid, otherwise the first failing entry
// by its position.
std::string ValidateUiSection(const Description& description) {
  const Tree* ui = Child(description, "ui");
  const Tree* answers = ui == nullptr ? nullptr : Child(*ui, "answers");
  if (answers == nullptr) return {};
  std::size_t index = 0;
  for (const auto& [k, entry] : *answers) {
    if (!ParseAnswer(GetText(entry, "answer"))) {
      return "ui.answers[" + std::to_string(index) + "].answer: expected IDOK, IDCANCEL, IDABORT, "
             "IDRETRY, IDIGNORE, IDYES, IDNO or 1 to 7";
    }
    ++index;
  }
  return {};
}

}  // namespace sim
}  // namespace platform
