#include "compat_probe/source/message_boxes.h"

#include <cstdint>
#include <string_view>

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/ui.h"

namespace {

constexpr const char16_t* kCaption = u"Compat Probe";
constexpr std::uint32_t kQuestionStyle = platform::MB_YESNO | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND;
constexpr std::uint32_t kErrorStyle =
    platform::MB_OK | platform::MB_ICONERROR | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND;
constexpr std::uint32_t kNoticeStyle = platform::MB_OK | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND;

// An entry or exit line with more text after its fixed part.
ulo::trace::Line EntryExitLine(const ulo::trace::Function& fn, std::uint32_t line) {
  return ulo::trace::Line(fn.tracer(), ulo::trace_level::kInfo, [&](ulo::trace::Line& out) {
    out << "fde_pdk\t" << fn.name() << "(" << line << ")\t";
  });
}

void ShowNotice(std::string_view function, const char16_t* text) {
  ulo::trace::Operation op(function);
  platform::MessageBoxW(nullptr, text, kCaption, kNoticeStyle);
}

}  // namespace

ulo::ResultCode DoesUserWantToRunPrebootTests(bool& answer) {
  const ulo::trace::Function fn("DoesUserWantToRunPrebootTests");
  const std::uint32_t line = __LINE__;
  fn.Begin(ulo::trace_level::kInfo, line);
  const int button = platform::MessageBoxW(
      nullptr,
      u"Simple tests did not find fatal incompatibilities.\n"
      u"Running additional tests needed to make sure that your computer is compatible with Full Disk Encryption.\n"
      u"Machine will be prepared for testing and restarted automatically.\n\nRun additional tests?\n",
      kCaption, kQuestionStyle);
  if (button != platform::IDYES && button != platform::IDNO) {
    const ulo::ResultCode rc = fn.Fail(ulo::trace::Win32(platform::GetLastError())) << "MessageBoxW failed";
    fn.End(rc, ulo::trace_level::kInfo, line);
    return rc;
  }
  answer = button == platform::IDYES;
  EntryExitLine(fn, line) << "END: " << ulo::trace::Code(0) << (answer ? " true" : " false");
  return 0;
}

void ShowFatalError(const ulo::types::wstring_t& text) {
  const ulo::trace::Function fn("ShowFatalError");
  const std::uint32_t line = __LINE__;
  // The text follows BEGIN directly, so the log holds what the user was told.
  EntryExitLine(fn, line) << "BEGIN" << text;
  platform::MessageBoxW(nullptr, text.c_str(), kCaption, kErrorStyle);
  fn.End(0, ulo::trace_level::kInfo, line);
}

void AskForManualReboot() {
  ShowNotice("AskForManualReboot",
             u"Working in manual mode.\r\nReboot Windows and re-run compat_probe.exe manually to continue tests.");
}

void InformUserThatTestsCompleted() {
  // Shown after the log's END marker and its digest: tracing here would put lines after the
  // marker, outside what the digest vouches for.
  platform::MessageBoxW(nullptr, u"Compat Probe tests completed.\r\nSee tests result in compat_probe_report.txt",
                        kCaption, kNoticeStyle);
}

void InformUserThatCleanupCompleted() {
  ShowNotice("InformUserThatCleanupCompleted", u"Compat Probe cleanup completed");
}
