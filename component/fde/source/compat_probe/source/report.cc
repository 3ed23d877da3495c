/*
 * Collects the pre-check's findings in three lists and turns them into one text. The Add methods
 * append to the lists and trace each entry. Render builds UTF-16 text in fixed sections:
 * information, summary, issues, then tokens. SaveToTextFileAndLog traces that text, converts it to
 * UTF-8 and writes it to a file. The stored lists keep their insertion order; only Render reorders
 * issues, and it does so on a copy of pointers.
 */
#include "compat_probe/source/report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "component/ulo/io/file.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/util/trace/operation.h"

namespace {

using ulo::types::wstring_t;

void Append(wstring_t& out, const char16_t* text) { out.append(text); }
void Append(wstring_t& out, const wstring_t& text) { out.append(text); }

// Every line feed becomes CR LF, also those inside descriptions, so that the report's
// lines are Windows lines wherever they came from.
wstring_t WithCrLf(const wstring_t& text) {
  wstring_t out;
  // Reserves one extra unit per eight as room for the inserted CRs; a text with more line feeds
  // simply grows again.
  out.reserve(text.size() + text.size() / 8);
  for (const char16_t unit : text) {
    // The CR is inserted just before the LF it belongs to, so "a\nb" becomes "a\r\nb".
    if (unit == u'\n') out.append(u"\r", 1);
    out.append(&unit, 1);
  }
  return out;
}

ulo::ResultCode WriteAll(ulo::File& file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    // Writes at most 0x10000000 bytes per call so the count fits the 32-bit length; a
    // 0x18000000-byte buffer goes out as 0x10000000 then 0x08000000.
    const std::uint32_t piece = left > 0x10000000u ? 0x10000000u : static_cast<std::uint32_t>(left);
    std::uint32_t written = 0;
    if (const ulo::ResultCode rc = file.Write(bytes.data() + done, piece, &written); rc < 0) return rc;
    // A write that succeeds but reports zero bytes would make this loop spin forever, so it is
    // turned into an error.
    if (written == 0) return ulo::result::kUnspecifiedError;
    done += written;
  }
  // The flush result is the function's result, so a failure to flush also fails the save.
  return file.Flush();
}

}  // namespace

void Report::AddCompatibilityIssue(IssueLevel level, const wstring_t& text) {
  issues_.push_back(Issue{level, text});
  const ulo::trace::Function fn("Report::AddCompatibilityIssue");
  // The note shows the text as given, with bare LF lines; the CR LF conversion happens only in
  // Render.
  fn.Note() << "Found compatibility issue: \r\n" << text;
}

void Report::AddInformationLine(const wstring_t& text) {
  information_.push_back(text);
  const ulo::trace::Function fn("Report::AddInformationLine");
  fn.Note() << text;
}

void Report::AddTokenTestResult(std::int32_t result, const wstring_t& name) {
  tokens_.push_back(TokenTestResult{result, name});
  const ulo::trace::Function fn("Report::AddTokenTestResult");
  fn.Note() << "Added token test result: " << ResultName(result) << " " << name;
}

// Any value other than kTokenPassed and kTokenFailed, for example the default 0 of
// TokenTestResult, yields "UNKNOWN".
const char16_t* Report::ResultName(std::int32_t result) noexcept {
  switch (result) {
    case kTokenPassed: return u"PASSED";
    case kTokenFailed: return u"FAILED";
    default: return u"UNKNOWN";
  }
}

const char16_t* Report::LevelLabel(IssueLevel level) noexcept {
  switch (level) {
    case kSkipped: return u"SKIPPED";
    case kMinor: return u"MINOR";
    // Major and fatal share one label; fatal issues still print before major ones because sorting
    // uses the numeric level.
    case kMajor:
    case kFatal: return u"MAJOR";
    case kInternal: return u"INTERNAL";
    default: return u"UNKNOWN";
  }
}

wstring_t Report::Render() const {
  wstring_t text;
  for (const wstring_t& line : information_) {
    Append(text, line);
    Append(text, u"\n");
  }
  Append(text, u"\n");
  Append(text, u"------------- SUMMARY -------------\n\n");

  // Returns true when any stored issue matches the predicate, and false for an empty list.
  const auto any = [this](auto predicate) { return std::any_of(issues_.begin(), issues_.end(), predicate); };
  if (any([](const Issue& i) { return i.level == kInternal; })) Append(text, u"Internal error occurred during tests.\n");
  // Every level except skipped counts here, internal included, so a report holding only an
  // internal error prints both the internal-error line and "Found compatibility issues".
  if (any([](const Issue& i) { return i.level != kSkipped; })) {
    Append(text, u"Found compatibility issues.\n");
  } else {
    Append(text, u"No compatibility issues were found.\n");
  }
  if (any([](const Issue& i) { return i.level == kSkipped; })) Append(text, u"Some tests were skipped by user.\n");
  Append(text, u"\n");

  if (!issues_.empty()) {
    Append(text, u"------------- ISSUES --------------\n\n");
    // The most severe first; the stored list keeps the order in which issues were found.
    std::vector<const Issue*> sorted;
    sorted.reserve(issues_.size());
    for (const Issue& issue : issues_) sorted.push_back(&issue);
    // Sorts descending by level; being stable, it keeps issues of one level in found order, so
    // levels [1,3,1,4] print as 4, 3, 1, 1 with the two minors in their original order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Issue* a, const Issue* b) { return a->level > b->level; });
    for (const Issue* issue : sorted) {
      Append(text, u"* [");
      Append(text, LevelLabel(issue->level));
      Append(text, u"] ");
      Append(text, issue->description);
      Append(text, u"\n\n");
    }
  }

  if (!tokens_.empty()) {
    Append(text, u"---------- TESTED TOKENS ----------\n\n");
    for (const TokenTestResult& token : tokens_) {
      wstring_t name(ResultName(token.result));
      while (name.size() < 8) name.append(u" ", 1);
      Append(text, name);
      Append(text, u" ");
      Append(text, token.description);
      Append(text, u"\n");
    }
    Append(text, u"\n");
  }
  Append(text, u"-----------------------------------\n");
  // Runs once over the finished text, so it also converts line feeds stored inside descriptions.
  return WithCrLf(text);
}

ulo::ResultCode Report::SaveToTextFileAndLog(const wstring_t& file_name) const {
  ulo::trace::Operation op("Report::SaveToTextFileAndLog");
  const wstring_t text = Render();
  // Traced before the file is touched: a report that cannot be saved is still in the log.
  op.Note() << "\r\n===== BEGIN PRECHECK REPORT =====\r\n" << text << "===== END PRECHECK REPORT =====";

  std::string utf8;
  // For text that is not valid UTF-16, the conversion's own result code is returned.
  ULO_RETURN_IF_FAILED(op, ulo::text::AppendUtf16AsUtf8(text.data(), text.data() + text.size(), utf8))
      << "Could not convert report to utf-8";

  ulo::File file;
  // kCreateAlways truncates an existing file; open and write failures are both reported as
  // kUnspecifiedError rather than the file layer's own code.
  ULO_FAIL_IF(op, file.Create(file_name.c_str(), ulo::File::kWrite, ulo::File::kCreateAlways) < 0,
              ulo::result::kUnspecifiedError)
      << "Could not open report file for write";
  ULO_FAIL_IF(op, WriteAll(file, utf8) < 0, ulo::result::kUnspecifiedError) << "Could not write report";
  return op.Return(0);
}
