#pragma once
// What the administrator gets from the pre-check: a few lines about the machine, the
// compatibility issues and the token results of the pre-boot tests. The report travels
// between the runs inside the state file and is rendered once, at the end, into the
// trace and into "compat_probe_report.txt" (UTF-8, CR LF, no byte-order mark).

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"

class Report {
 public:
  // 0 Skipped (by the user), 1 Minor, 2 Major, 3 Fatal (stops before the pre-boot tests),
  // 4 Internal (the pre-check itself failed). Other values are kept and shown as UNKNOWN.
  using IssueLevel = std::int32_t;
  static constexpr IssueLevel kSkipped = 0;
  static constexpr IssueLevel kMinor = 1;
  static constexpr IssueLevel kMajor = 2;
  static constexpr IssueLevel kFatal = 3;
  static constexpr IssueLevel kInternal = 4;

  // Token results: 1 passed, 2 failed, anything else unknown.
  static constexpr std::int32_t kTokenPassed = 1;
  static constexpr std::int32_t kTokenFailed = 2;

  struct Issue {
    IssueLevel level = 0;
    ulo::types::wstring_t description;
  };
  struct TokenTestResult {
    std::int32_t result = 0;
    ulo::types::wstring_t description;  // the token's name
  };

  // Each appends and writes one note (level 700) to the trace.
  void AddCompatibilityIssue(IssueLevel level, const ulo::types::wstring_t& text);
  void AddInformationLine(const ulo::types::wstring_t& text);
  void AddTokenTestResult(std::int32_t result, const ulo::types::wstring_t& name);

  // Renders the report, traces it between the report markers, then writes it as UTF-8 to
  // `file_name` (created or truncated). The trace gets the text even when the file cannot
  // be written. Fails with the conversion's code for text that is not valid UTF-16, and
  // with 0x8000004B when the file cannot be opened or written.
  ulo::ResultCode SaveToTextFileAndLog(const ulo::types::wstring_t& file_name) const;

  // The whole text as it goes to the file, still UTF-16, every line ended by CR LF.
  ulo::types::wstring_t Render() const;

  // "PASSED", "FAILED" or "UNKNOWN".
  static const char16_t* ResultName(std::int32_t result) noexcept;
  // "SKIPPED", "MINOR", "MAJOR" (levels 2 and 3), "INTERNAL" or "UNKNOWN".
  static const char16_t* LevelLabel(IssueLevel level) noexcept;

  const ulo::types::vector_t<Issue>& issues() const noexcept { return issues_; }
  const ulo::types::vector_t<ulo::types::wstring_t>& information() const noexcept { return information_; }
  const ulo::types::vector_t<TokenTestResult>& tokens() const noexcept { return tokens_; }

 private:
  ulo::types::vector_t<Issue> issues_;
  ulo::types::vector_t<ulo::types::wstring_t> information_;
  ulo::types::vector_t<TokenTestResult> tokens_;
};
