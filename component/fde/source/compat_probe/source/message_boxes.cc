/*
 * Shows the program's message boxes, all system-modal, brought to the foreground, without an owner
 * and under one caption. The question box reports which button was pressed. The error and notice
 * boxes ignore the result. Every call except the completion notice runs inside a trace operation.
 */
#include "compat_probe/source/message_boxes.h"

#include <cstdint>
#include <string_view>

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/ui.h"

namespace {

constexpr const char16_t* kCaption = u"Compat Probe";
// Yes and No buttons with no icon; only these two answers count as success below.
constexpr std::uint32_t kQuestionStyle = platform::MB_YESNO | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND;
constexpr std::uint32_t kErrorStyle =
    platform::MB_OK | platform::MB_ICONERROR | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND;
constexpr std::uint32_t kNoticeStyle = platform::MB_OK | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND;

// The operation only brackets the box in the trace under the caller's name; the box's result is
// not checked.
void ShowNotice(std::string_view function, const char16_t* text) {
  ulo::trace::Operation op(function);
  platform::MessageBoxW(nullptr, text, kCaption, kNoticeStyle);
}

}  // namespace

ulo::ResultCode DoesUserWantToRunPrebootTests(bool& answer) {
  ulo::trace::DetailedOperation op("DoesUserWantToRunPrebootTests");
  op.Begin();
  const int button = platform::MessageBoxW(
      nullptr,
      u"Simple tests did not find fatal incompatibilities.\n"
      u"Running additional tests needed to make sure that your computer is compatible with Full Disk Encryption.\n"
      u"Machine will be prepared for testing and restarted automatically.\n\nRun additional tests?\n",
      kCaption, kQuestionStyle);
  // MessageBoxW returns 0 when it fails. Any result besides Yes or No is taken as that failure,
  // and its code is read from GetLastError.
  if (button != platform::IDYES && button != platform::IDNO) {
    return op.Fail(ulo::trace::Win32(platform::GetLastError())) << "MessageBoxW failed";
  }
  answer = button == platform::IDYES;
  // Appends the answer to the end line, e.g. " true".
  op.EndSuffix() << (answer ? " true" : " false");
  return op.Return(0);
}

void ShowFatalError(const ulo::types::wstring_t& text) {
  // The text follows BEGIN directly, so the log holds what the user was told.
  ulo::trace::DetailedOperation op("ShowFatalError");
  op.Begin() << text;
  platform::MessageBoxW(nullptr, text.c_str(), kCaption, kErrorStyle);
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
