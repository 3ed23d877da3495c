/*
 * Simulates a small set of Win32 window and message calls so dialog code can run without a
 * display. Dialogs are built from templates registered by resource id and become heap
 * `WindowObject`s, with their controls as owned children; every live dialog and control is kept in
 * a global set so each call can check a handle before using it. Showing a dialog starts a painter
 * thread that draws its caption, text and progress marquee on standard error, and text or marquee
 * changes made under the dialog's mutex wake that thread. Posted messages go into a thread-local
 * queue guarded by the shared wait lock, and `MsgWaitForMultipleObjects` registers that queue as a
 * waitable kernel object. `DestroyWindow` stops the painter before it frees the dialog.
 */
#include "platform/kernel_object.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "sim/text.h"
#include "sim/ui_log.h"
#include "src/message_window.h"
#include "src/wait_lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace platform {

struct WindowObject {
  std::mutex mutex;
  std::u16string text;  // caption of a dialog, text of a control
  std::u16string class_name;
  // Control id that `GetDlgItem` matches; dialogs keep 0.
  int id = 0;
  // For a control this is its dialog, whose mutex guards the control's text and marquee; for a
  // dialog it is the parent handle given at creation.
  WindowObject* parent = nullptr;
  // Owned controls; a window with children counts as a dialog in `ShowWindow`, `SetWindowTextW`
  // and `DestroyWindow`, even when it has a parent.
  std::vector<std::unique_ptr<WindowObject>> children;
  // Receives `WM_INITDIALOG`, `WM_DESTROY` and the messages that are sent, dispatched or checked
  // by `IsDialogMessageW`; controls built from templates have none.
  DLGPROC procedure = nullptr;
  // Pixels, converted from dialog units at creation or set directly by `MoveWindow`.
  RECT rect{};
  bool visible = false;
  // Set by `PBM_SETMARQUEE` on a progress bar and read by the painter under the dialog's mutex.
  bool marquee = false;
  // The marquee painter of a shown dialog.
  std::thread painter;
  // Wakes the painter before its 120 ms tick, after a change or a stop request.
  std::condition_variable wake;
  // Set under `mutex` by `StopPainter`; the paint loop exits once it sees it.
  bool stopping = false;
};

namespace {

// `IsWindow` checks a handle by membership in `windows`, so a handle that has been destroyed and
// erased is rejected instead of being dereferenced.
struct Registry {
  std::mutex resources_mutex;
  std::map<int, DialogTemplate> resources;
  std::mutex windows_mutex;
  std::set<WindowObject*> windows;  // dialogs and their controls
};
// The function-local static is built on first use.
Registry& Windows() {
  static Registry registry;
  return registry;
}

bool IsWindow(HWND window) {
  std::lock_guard lock(Windows().windows_mutex);
  return window != nullptr && Windows().windows.count(window) != 0;
}

bool Fail(Win32Error error) {
  SetLastError(error);
  return false;
}

// The thread's message queue; waitable while it holds a message.
class MessageQueue : public KernelObject {
 public:
  bool IsWaitable() const noexcept override { return true; }
  // A waiter counts the queue as signalled while at least one message is queued.
  bool IsSignalledFor(std::uint32_t) const noexcept override { return !messages.empty(); }
  // Waiting takes nothing from the queue; messages leave it only through `PeekMessageW` with
  // `PM_REMOVE`.
  bool Acquire(std::uint32_t) noexcept override { return false; }
  std::deque<MSG> messages;  // guarded by the wait lock
};

// One queue per thread; `handle` is created on the first `MsgWaitForMultipleObjects` call and
// closed when the thread ends.
struct ThreadQueue {
  std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  HANDLE handle = nullptr;
  ~ThreadQueue() {
    if (handle != nullptr) CloseHandle(handle);
  }
};
thread_local ThreadQueue t_queue;

// Appends to the calling thread's queue under the wait lock, then notifies waiters after the lock
// is released so a blocked wait re-checks `IsSignalledFor`.
void Post(const MSG& message) {
  {
    std::lock_guard lock(detail::WaitLock());
    t_queue.queue->messages.push_back(message);
  }
  detail::NotifyWaiters();
}

bool IsProgressBar(const WindowObject& w) { return sim::EqualsNoCase(w.class_name, u"msctls_progress32"); }

// Draws "caption: text [  ===  ]" on one line of standard error until the dialog goes away.
void Paint(WindowObject* dialog) {
  // On a terminal the line is redrawn in place each tick; otherwise a new line is written only
  // when the text changes.
  const bool terminal = ::isatty(STDERR_FILENO);
  std::string last_line;
  int frame = 0;
  std::unique_lock lock(dialog->mutex);
  while (!dialog->stopping) {
    std::string text;
    bool marquee = false;
    for (const auto& child : dialog->children) {
      if (IsProgressBar(*child)) {
        marquee = marquee || child->marquee;
      } else if (!child->text.empty()) {
        text = sim::ToUtf8(child->text);
      }
    }
    std::string line = sim::ToUtf8(dialog->text) + ": " + text;
    if (terminal) {
      std::string bar(20, ' ');
      if (marquee) {
        // Four '=' start at `frame` and wrap around the 20 columns; at frame 18 they fill
        // positions 18, 19, 0 and 1.
        for (int i = 0; i < 4; ++i) bar[(frame + i) % 20] = '=';
      }
      std::cerr << "\r\033[K" << line << " [" << bar << "]" << std::flush;
      ++frame;
    } else if (line != last_line) {
      std::cerr << "[progress] " << line << "\n" << std::flush;
    }
    last_line = line;
    // The wait releases the mutex, so `SetWindowTextW` and `SendMessageW` can update children
    // while the painter sleeps.
    dialog->wake.wait_for(lock, std::chrono::milliseconds(120));
  }
  // Clears the progress line so that later output starts at column 0.
  if (terminal && !last_line.empty()) std::cerr << "\r\033[K" << std::flush;
}

void StopPainter(WindowObject* dialog) {
  {
    std::lock_guard lock(dialog->mutex);
    dialog->stopping = true;
  }
  dialog->wake.notify_all();
  // The join happens after the mutex is released, because the painter needs that mutex to leave
  // its wait; `joinable` also covers a dialog that was never shown.
  if (dialog->painter.joinable()) dialog->painter.join();
}

}  // namespace

void RegisterDialogTemplate(int resource_id, DialogTemplate dialog) {
  std::lock_guard lock(Windows().resources_mutex);
  // A later registration for the same id replaces the earlier one.
  Windows().resources[resource_id] = std::move(dialog);
}

bool InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
  // Only the size field is checked; no control classes are loaded.
  if (controls == nullptr || controls->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return true;
}

HWND CreateDialogParamW(HINSTANCE, int resource_id, HWND parent, DLGPROC procedure,
                        LPARAM parameter) {
  DialogTemplate resource;
  {
    std::lock_guard lock(Windows().resources_mutex);
    auto it = Windows().resources.find(resource_id);
    if (it == Windows().resources.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // The template is copied so it can be used after the lock is released, and a later
    // re-registration does not alter a dialog being built.
    resource = it->second;
  }
  auto* dialog = new WindowObject;
  dialog->text = resource.caption;
  dialog->class_name = u"#32770";
  dialog->parent = parent;
  dialog->procedure = procedure;
  // Dialog units at the usual 8-point font: 1.5 x 1.625 pixels each.
  dialog->rect = RECT{0, 0, resource.cx * 3 / 2, resource.cy * 13 / 8};
  for (const auto& item : resource.items) {
    auto child = std::make_unique<WindowObject>();
    child->id = item.id;
    child->class_name = item.class_name;
    child->text = item.text;
    child->parent = dialog;
    // Example: an item at x 10, y 8, cx 20, cy 16 gets the rectangle {15, 13, 45, 39}.
    child->rect = RECT{item.x * 3 / 2, item.y * 13 / 8, (item.x + item.cx) * 3 / 2,
                       (item.y + item.cy) * 13 / 8};
    dialog->children.push_back(std::move(child));
  }
  {
    // Dialog and controls are registered before `WM_INITDIALOG`, so the procedure can already call
    // `GetDlgItem` and `SetWindowTextW` on them.
    std::lock_guard lock(Windows().windows_mutex);
    Windows().windows.insert(dialog);
    for (auto& child : dialog->children) Windows().windows.insert(child.get());
  }
  if (procedure != nullptr) procedure(dialog, WM_INITDIALOG, 0, parameter);
  return dialog;
}

// Returns the visibility the window had before the call.
bool ShowWindow(HWND window, int show) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  const bool was_visible = window->visible;
  if (window->parent == nullptr || window->children.size() > 0) {
    // A dialog gets at most one painter: a second show while the painter runs does nothing, and a
    // hide stops and joins it.
    if (show != 0 && !window->painter.joinable()) {
      window->visible = true;
      window->stopping = false;
      sim::RecordUiEvent("ProgressDialog", {{"action", "show"}, {"caption", sim::ToUtf8(window->text)}});
      window->painter = std::thread(Paint, window);
    } else if (show == 0 && window->painter.joinable()) {
      StopPainter(window);
      window->visible = false;
    }
  } else {
    window->visible = show != 0;
  }
  return was_visible;
}

HWND GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (auto& child : dialog->children) {
    if (child->id == id) return child.get();
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

bool SetWindowTextW(HWND window, const char16_t* text) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // A control's text is written under its dialog's mutex, because the painter reads the children's
  // text while holding that mutex.
  WindowObject* dialog = window->parent != nullptr && !window->children.size() ? window->parent : window;
  {
    std::lock_guard lock(dialog->mutex);
    window->text = sim::FromPointer(text);
  }
  sim::RecordUiEvent("ProgressDialog", {{"action", "text"}, {"id", std::to_string(window->id)},
                                        {"text", sim::ToUtf8(window->text)}});
  // Wakes the painter so the new text is drawn without waiting for the next tick.
  dialog->wake.notify_all();
  return true;
}

LRESULT SendMessageW(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (message == WM_SETTEXT) {
    return SetWindowTextW(window, reinterpret_cast<const char16_t*>(l_param)) ? 1 : 0;
  }
  // A nonzero `w_param` turns the marquee on, and zero turns it off; on any other control the
  // message falls through to that control's procedure.
  if (message == PBM_SETMARQUEE && IsProgressBar(*window)) {
    WindowObject* dialog = window->parent;
    {
      std::lock_guard lock(dialog->mutex);
      window->marquee = w_param != 0;
    }
    dialog->wake.notify_all();
    return 1;
  }
  // Messages that are not handled above go to the window's own procedure and are not passed to its
  // parent, so a control without a procedure returns 0.
  if (window->procedure != nullptr) return window->procedure(window, message, w_param, l_param);
  return 0;
}

bool DestroyWindow(HWND window) {
  // Message-only windows are checked first, since they are not in the registry.
  if (detail::IsMessageWindow(window)) return detail::DestroyMessageWindow(window);
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // A control without a procedure is left in place and freed when its dialog is destroyed.
  if (window->parent != nullptr && window->children.empty() && window->procedure == nullptr) {
    return true;  // controls go with their dialog
  }
  // The painter is joined before `WM_DESTROY` and `delete`, so it never reads a freed dialog.
  StopPainter(window);
  if (window->procedure != nullptr) window->procedure(window, WM_DESTROY, 0, 0);
  sim::RecordUiEvent("ProgressDialog", {{"action", "destroy"}, {"caption", sim::ToUtf8(window->text)}});
  {
    // Handles are erased before the delete, so `IsWindow` rejects them afterwards.
    std::lock_guard lock(Windows().windows_mutex);
    Windows().windows.erase(window);
    for (auto& child : window->children) Windows().windows.erase(child.get());
  }
  delete window;
  return true;
}

bool GetWindowRect(HWND window, RECT* rect) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (rect == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *rect = window->rect;
  return true;
}

bool MoveWindow(HWND window, int x, int y, int width, int height, bool) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The stored rectangle is right = x + width, bottom = y + height; the repaint flag is ignored.
  window->rect = RECT{x, y, x + width, y + height};
  return true;
}

void PostQuitMessage(int exit_code) {
  // A thread message with no window, carrying the exit code in `wParam`.
  Post(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0});
}

bool PostMessageW(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param) {
  if (detail::IsMessageWindow(window)) return detail::PostToMessageWindow(window, message, w_param, l_param);
  // A null window is accepted and posts a thread message.
  if (window != nullptr && !IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  Post(MSG{window, message, w_param, l_param});
  return true;
}

// The window and range filters are ignored: the front message is always the one returned, and
// without `PM_REMOVE` it stays queued.
bool PeekMessageW(MSG* message, HWND, std::uint32_t, std::uint32_t, std::uint32_t remove) {
  if (message == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(detail::WaitLock());
  auto& messages = t_queue.queue->messages;
  if (messages.empty()) return false;
  *message = messages.front();
  if ((remove & PM_REMOVE) != 0) messages.pop_front();
  return true;
}

bool IsDialogMessageW(HWND dialog, MSG* message) {
  // `WM_QUIT` is never consumed here, so the caller's loop still sees it.
  if (message == nullptr || !IsWindow(dialog) || message->message == WM_QUIT) return false;
  const bool for_dialog = message->hwnd == dialog ||
                          (message->hwnd != nullptr && IsWindow(message->hwnd) && message->hwnd->parent == dialog);
  if (!for_dialog) return false;
  // Messages for the dialog or any of its controls go to the dialog's procedure and are reported
  // as handled, whatever the procedure returns.
  if (dialog->procedure != nullptr) dialog->procedure(dialog, message->message, message->wParam, message->lParam);
  return true;
}

bool TranslateMessage(const MSG*) { return false; }

LRESULT DispatchMessageW(const MSG* message) {
  if (message != nullptr && detail::IsMessageWindow(message->hwnd)) return detail::DispatchToMessageWindow(message);
  if (message == nullptr || message->hwnd == nullptr || !IsWindow(message->hwnd)) return 0;
  HWND target = message->hwnd;
  // A control without a procedure hands the message to its dialog's procedure.
  if (target->procedure == nullptr && target->parent != nullptr) target = target->parent;
  if (target->procedure == nullptr) return 0;
  return target->procedure(target, message->message, message->wParam, message->lParam);
}

std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool wait_all,
                                        std::uint32_t milliseconds, std::uint32_t) {
  // `>=` keeps one slot free, so `count + 1` handles including the queue never exceed the limit.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The queue is inserted as a kernel object only once per thread, and the handle is reused by
  // later calls.
  if (t_queue.handle == nullptr) {
    t_queue.handle = InsertObject(t_queue.queue);
    if (t_queue.handle == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return WAIT_FAILED;
    }
  }
  std::vector<HANDLE> all(handles, handles + count);
  if (wait_all) {
    // All objects, or a message: wait for the objects first when the queue is empty.
    const std::uint32_t result = WaitForMultipleObjects(count, all.data(), true, milliseconds);
    // With `wait_all` only the caller's handles are waited on, and the queue is not included.
    return result;
  }
  // The queue handle goes last, at index `count`, so a wake caused by a message reports that
  // position.
  all.push_back(t_queue.handle);
  return WaitForMultipleObjects(count + 1, all.data(), false, milliseconds);
}

}  // namespace platform
