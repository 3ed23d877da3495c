/*
 * Shows a small modeless dialog with a marquee progress bar on its own thread while long work
 * runs. Start creates an auto-reset event and a thread that builds the dialog from a template
 * registered once per process. That thread pumps messages until the event is signalled. Finish
 * signals the event, joins the thread and closes the handle, and the destructor calls Finish for a
 * thread that is still running. The dialog ignores WM_CLOSE, so only the event ends it.
 */
#include "compat_probe/source/progress_indicator.h"

#include <mutex>
#include <utility>

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "platform/system_info.h"

namespace {

// Standard classes for the static text, and the progress class for msctls_progress32.
constexpr std::uint32_t kCommonControlClasses = platform::ICC_STANDARD_CLASSES | platform::ICC_PROGRESS_CLASS;

}  // namespace

// call_once registers the template only once, even when several indicators start on different
// threads.
void RegisterProgressDialogTemplate() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    platform::DialogTemplate dialog;
    dialog.caption = u"Compat Probe";
    dialog.cx = 211;
    dialog.cy = 46;
    dialog.items.push_back({kProgressTextControl, u"static",
                            u"Compat Probe is running. Reboot is coming in several minutes.", 7, 7, 198, 8});
    dialog.items.push_back({kProgressBarControl, u"msctls_progress32", u"", 7, 25, 197, 14});
    platform::RegisterDialogTemplate(kProgressDialogResource, std::move(dialog));
  });
}

// Returning 1 for WM_CLOSE swallows the close box and Alt+F4. WM_DESTROY posts WM_QUIT to this
// thread's queue, and the pump in Thread takes that as its exit.
platform::INT_PTR ProgressDialogProc(platform::HWND, std::uint32_t message, platform::WPARAM, platform::LPARAM) {
  switch (message) {
    case platform::WM_DESTROY:
      platform::PostQuitMessage(0);
      return 1;
    case platform::WM_CLOSE:
      return 1;
    default:
      return 0;
  }
}

// Centers the window on the primary screen at its current size; for example, a 400x120 window on a
// 1920x1080 screen moves to (760, 480).
void CenterWindowOnScreen(platform::HWND window) {
  platform::RECT rect{};
  platform::GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int screen_width = platform::GetSystemMetrics(platform::SM_CXSCREEN);
  const int screen_height = platform::GetSystemMetrics(platform::SM_CYSCREEN);
  platform::MoveWindow(window, (screen_width - width) / 2, (screen_height - height) / 2, width, height, true);
}

// Runs on the indicator thread and takes the text by value, so the thread owns its copy. It
// returns after WM_QUIT follows the finish event, or fails on a creation or wait error;
// std::thread discards the result.
ulo::ResultCode ProgressIndicator::Thread(platform::HANDLE finish_event, ulo::types::wstring_t text) {
  ulo::trace::Operation op("ProgressIndicator::Thread");
  const platform::INITCOMMONCONTROLSEX controls{sizeof(platform::INITCOMMONCONTROLSEX), kCommonControlClasses};
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::InitCommonControlsEx(&controls)) << "InitCommonControlsEx failed";

  RegisterProgressDialogTemplate();
  const platform::HWND dialog = platform::CreateDialogParamW(platform::GetModuleHandleW(nullptr),
                                                             kProgressDialogResource, nullptr, ProgressDialogProc, 0);
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, dialog != nullptr) << "CreateDialogParam failed";
  platform::ShowWindow(dialog, platform::SW_SHOW);
  CenterWindowOnScreen(dialog);

  const platform::HWND label = platform::GetDlgItem(dialog, kProgressTextControl);
  if (label != nullptr) platform::SetWindowTextW(label, text.c_str());
  // bar is only looked up when label exists; if either control is missing, the dialog is destroyed
  // before the failure returns.
  const platform::HWND bar = label != nullptr ? platform::GetDlgItem(dialog, kProgressBarControl) : nullptr;
  if (label == nullptr || bar == nullptr) {
    const platform::Win32Error error = platform::GetLastError();
    platform::DestroyWindow(dialog);
    return op.Fail(ulo::trace::Win32(error)) << "GetDlgItem failed";
  }
  // wParam 1 starts the marquee animation.
  platform::SendMessageW(bar, platform::PBM_SETMARQUEE, 1, 0);

  for (;;) {
    platform::MSG message{};
    // Drains the queue before each wait, so messages already queued are handled.
    while (platform::PeekMessageW(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (message.message == platform::WM_QUIT) {
        op.Note() << "Got quit message";
        return op.Return(0);
      }
      if (platform::IsDialogMessageW(dialog, &message)) break;
      platform::TranslateMessage(&message);
      platform::DispatchMessageW(&message);
    }
    const std::uint32_t woken = platform::MsgWaitForMultipleObjects(1, &finish_event, false, platform::INFINITE,
                                                                    platform::QS_ALLEVENTS);
    // WAIT_OBJECT_0 is the finish event and WAIT_OBJECT_0 + 1 is new input; any other value is a
    // failure.
    if (woken == platform::WAIT_OBJECT_0) {
      op.Note() << "Got finish signal";
      // Its WM_DESTROY posts the quit message that ends the loop.
      platform::DestroyWindow(dialog);
    } else if (woken != platform::WAIT_OBJECT_0 + 1) {
      const platform::Win32Error error = platform::GetLastError();
      platform::DestroyWindow(dialog);
      return op.Fail(ulo::trace::Win32(error)) << "MsgWaitForMultipleObjects failed";
    }
  }
}

ulo::ResultCode ProgressIndicator::Start(const ulo::types::wstring_t& text) {
  ulo::trace::Operation op("ProgressIndicator::Start");
  // Replacing a running thread object would end the process.
  ULO_FAIL_IF(op, thread_.joinable(), ulo::result::kInvalidState) << "Progress indicator is already running";
  // Auto-reset and unsignalled. The object takes the handle only after the thread is running, so a
  // failed thread start closes it here.
  const platform::HANDLE event = platform::CreateEventW(nullptr, false, false, nullptr);
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, event != nullptr) << "CreateEvent failed";
  try {
    // Thread is static and gets the handle and a copy of the text, so the thread refers to nothing
    // in this object.
    thread_ = std::thread(&ProgressIndicator::Thread, event, ulo::types::wstring_t(text));
  } catch (...) {
    platform::CloseHandle(event);
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "Could not start progress thread";
  }
  finish_event_ = event;
  return op.Return(0);
}

ulo::ResultCode ProgressIndicator::Finish() {
  ulo::trace::Operation op("ProgressIndicator::Finish");
  // Expects a successful Start, so finish_event_ is a live handle. A SetEvent failure returns
  // before the join and leaves the thread and the handle as they were.
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::SetEvent(finish_event_)) << "SetEvent failed";
  if (thread_.joinable()) thread_.join();
  platform::CloseHandle(finish_event_);
  finish_event_ = nullptr;
  return op.Return(0);
}

ProgressIndicator::~ProgressIndicator() {
  // Only a running thread needs to be ended.
  if (!thread_.joinable()) return;
  if (Finish() < 0) {
    // The thread cannot be told to end; it holds nothing of this object, so let it go
    // rather than end the process.
    thread_.detach();
  }
}
