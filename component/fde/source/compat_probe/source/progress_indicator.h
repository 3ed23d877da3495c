#pragma once
// The small always-on-top window with one line of text and a marquee that the pre-check
// shows while a long step runs. The dialog lives on a thread of its own, which alone owns
// the window and its message queue; the main thread only signals the finish event and
// waits for the thread to end.

#include <cstdint>
#include <thread>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "platform/handle.h"
#include "platform/ui.h"

// Dialog resource 101: caption "Compat Probe", 211 x 46 dialog units, the text control 1006
// and the marquee progress bar 1001. Registered once; Start does it when needed.
inline constexpr int kProgressDialogResource = 101;
inline constexpr int kProgressTextControl = 1006;
inline constexpr int kProgressBarControl = 1001;
void RegisterProgressDialogTemplate();

class ProgressIndicator {
 public:
  ProgressIndicator() = default;
  ProgressIndicator(const ProgressIndicator&) = delete;
  ProgressIndicator& operator=(const ProgressIndicator&) = delete;
  // Finishes a thread that still runs.
  ~ProgressIndicator();

  // Shows the dialog with `text` on a new progress thread. Fails (0x8000006A) while a
  // thread of this indicator still runs, and with the converted error when the event or
  // the thread cannot be made.
  ulo::ResultCode Start(const ulo::types::wstring_t& text);
  // Closes the dialog and waits for the thread to end. Only after a successful Start, and
  // never from the progress thread.
  ulo::ResultCode Finish();

  bool IsRunning() const noexcept { return thread_.joinable(); }

  // The progress thread: the dialog and its message loop, until the finish event.
  static ulo::ResultCode Thread(platform::HANDLE finish_event, ulo::types::wstring_t text);

 private:
  std::thread thread_;
  platform::HANDLE finish_event_ = nullptr;
};

// Moves the window, size unchanged, to the middle of the primary screen.
void CenterWindowOnScreen(platform::HWND window);

// WM_DESTROY ends the thread's message loop; WM_CLOSE is swallowed, so the user cannot
// close the dialog.
platform::INT_PTR ProgressDialogProc(platform::HWND window, std::uint32_t message, platform::WPARAM w_param,
                                     platform::LPARAM l_param);
