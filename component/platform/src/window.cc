/*
 * Emulates message-only windows inside the process. One global WindowSystem, guarded by its own
 * mutex, holds registered classes, windows keyed by handle value, per-thread message queues,
 * timers and device-notification registrations. Posting appends to the owning thread's queue and
 * wakes its condition, and GetMessageW blocks on that condition under the same mutex. Timers fire
 * only when sim::AdvanceMessageClock moves the simulated clock. Device events come from the sim
 * raise functions, and each event's payload is kept alive until the receiving thread's next
 * GetMessageW. Window procedures are called with the mutex released.
 */
#include "platform/window.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/kernel_object.h"
#include "platform/thread.h"
#include "src/file_handle.h"
#include "src/message_window.h"
#include "src/text_conversion.h"

namespace platform {
namespace {

struct QueuedMessage {
  MSG message;
  // Shared so the bytes outlive the queue entry and stay valid while the receiver handles the
  // message.
  std::shared_ptr<const std::vector<std::uint8_t>> payload;  // what lParam points into
};

struct ThreadQueue {
  std::deque<QueuedMessage> messages;
  // Always waited on with WindowSystem::lock, which also guards messages.
  std::condition_variable ready;
  // The payload of the message GetMessageW handed out last; kept until the next one.
  std::shared_ptr<const std::vector<std::uint8_t>> current_payload;
};

struct WindowClass {
  std::u16string name;
  HINSTANCE instance = nullptr;
  WNDPROC procedure = nullptr;
};

struct Window {
  std::uint32_t thread_id = 0;
  WNDPROC procedure = nullptr;
  std::u16string class_name;
  HINSTANCE instance = nullptr;
  LONG_PTR user_data = 0;
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  std::uint64_t period = 0;
  std::uint64_t due = 0;
};

struct Notification {
  HWND window = nullptr;
  std::u16string device_root;
  std::uint32_t handle_value = 0;
};

struct WindowSystem {
  std::mutex lock;
  std::map<std::uint32_t, std::shared_ptr<ThreadQueue>> queues;
  std::vector<WindowClass> classes;
  std::map<std::uintptr_t, Window> windows;
  // Handle values step by 4 from distinct bases, so window and notification handles stay nonzero
  // and apart from each other for a long time.
  std::uintptr_t next_window = 0x10010;
  std::vector<Timer> timers;
  std::map<std::uintptr_t, Notification> notifications;
  std::uintptr_t next_notification = 0x20010;
  // Simulated milliseconds; only AdvanceMessageClock moves it.
  std::uint64_t clock = 0;
};

WindowSystem& System() {
  static WindowSystem* system = new WindowSystem;  // outlives static destructors
  return *system;
}

std::shared_ptr<ThreadQueue> QueueOf(WindowSystem& system, std::uint32_t thread_id) {
  // operator[] creates the map slot on first use, and the queue is then filled in, so every thread
  // asked about gets a queue.
  auto& queue = system.queues[thread_id];
  if (!queue) queue = std::make_shared<ThreadQueue>();
  return queue;
}

Window* FindWindow(WindowSystem& system, HWND window) {
  auto it = system.windows.find(reinterpret_cast<std::uintptr_t>(window));
  return it == system.windows.end() ? nullptr : &it->second;
}

// Call with the lock held.
void PostLocked(WindowSystem& system, HWND window, std::uint32_t thread_id, std::uint32_t message, WPARAM w_param,
                LPARAM l_param, std::shared_ptr<const std::vector<std::uint8_t>> payload = nullptr) {
  auto queue = QueueOf(system, thread_id);
  QueuedMessage entry;
  entry.message = MSG{window, message, w_param, l_param};
  entry.payload = std::move(payload);
  queue->messages.push_back(std::move(entry));
  // notify_all because waiters on one thread with different filters share this condition, and each
  // must re-check.
  queue->ready.notify_all();
}

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool Fail(std::uint32_t error) {
  SetLastError(error);
  return false;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXW) ||
      window_class->lpszClassName == nullptr || window_class->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  for (const WindowClass& known : system.classes) {
    if (known.instance == window_class->hInstance &&
        detail::EqualsIgnoreCase(known.name, window_class->lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  system.classes.push_back(WindowClass{window_class->lpszClassName, window_class->hInstance, window_class->lpfnWndProc});
  // Atoms count registrations, so the first class gets 0xC001.
  return static_cast<ATOM>(0xC000 + system.classes.size());
}

bool UnregisterClassW(const char16_t* class_name, HINSTANCE instance) {
  if (class_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  for (auto it = system.classes.begin(); it != system.classes.end(); ++it) {
    // A class is identified by instance plus case-insensitive name; the same name under another
    // instance is a separate class.
    if (it->instance != instance || !detail::EqualsIgnoreCase(it->name, class_name)) continue;
    for (const auto& [value, window] : system.windows)
      if (window.instance == instance && detail::EqualsIgnoreCase(window.class_name, class_name))
        return Fail(ERROR_CLASS_HAS_WINDOWS);
    system.classes.erase(it);
    return true;
  }
  return Fail(ERROR_CLASS_DOES_NOT_EXIST);
}

// Only the class name and instance are used; all other arguments are ignored.
HWND CreateWindowExW(std::uint32_t, const char16_t* class_name, const char16_t*, std::uint32_t, std::int32_t,
                     std::int32_t, std::int32_t, std::int32_t, HWND, void*, HINSTANCE instance, void*) {
  if (class_name == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  for (const WindowClass& known : system.classes) {
    if (known.instance != instance || !detail::EqualsIgnoreCase(known.name, class_name)) continue;
    const std::uintptr_t value = system.next_window;
    system.next_window += 4;
    Window window;
    window.thread_id = GetCurrentThreadId();
    window.procedure = known.procedure;
    window.class_name = known.name;
    window.instance = instance;
    system.windows.emplace(value, window);
    // Creates the owner thread's queue now, so posts before its first GetMessageW have somewhere
    // to land.
    QueueOf(system, window.thread_id);
    return reinterpret_cast<HWND>(value);
  }
  SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
  return nullptr;
}

namespace detail {

bool IsMessageWindow(HWND window) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  return FindWindow(system, window) != nullptr;
}

// The procedure runs with the mutex released, since it may call back into functions here and
// std::mutex is not recursive. The window and its timers are removed only after WM_DESTROY
// returns.
bool DestroyMessageWindow(HWND window) {
  WNDPROC procedure = nullptr;
  {
    WindowSystem& system = System();
    std::lock_guard guard(system.lock);
    Window* found = FindWindow(system, window);
    if (found == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    procedure = found->procedure;
  }
  procedure(window, WM_DESTROY, 0, 0);
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  system.windows.erase(reinterpret_cast<std::uintptr_t>(window));
  std::erase_if(system.timers, [&](const Timer& timer) { return timer.window == window; });
  return true;
}

}  // namespace detail

LONG_PTR SetWindowLongPtrW(HWND window, std::int32_t index, LONG_PTR value) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  Window* found = FindWindow(system, window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Only GWLP_USERDATA is stored per window.
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_PARAMETER);  // no extra window bytes are offered
    return 0;
  }
  const LONG_PTR previous = found->user_data;
  found->user_data = value;
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, std::int32_t index) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  Window* found = FindWindow(system, window);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return found->user_data;
}

// Returns 1 for a message, 0 for WM_QUIT and -1 on bad arguments. Only the calling thread's queue
// is searched. WM_QUIT matches regardless of window or filter, and a 0/0 filter accepts every
// message.
std::int32_t GetMessageW(MSG* message, HWND window, std::uint32_t filter_min, std::uint32_t filter_max) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  WindowSystem& system = System();
  std::unique_lock guard(system.lock);
  if (window != nullptr && FindWindow(system, window) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto queue = QueueOf(system, GetCurrentThreadId());
  // Releases the payload handed out by the previous call, so lParam from that message must not be
  // used after this.
  queue->current_payload.reset();
  auto matches = [&](const QueuedMessage& entry) {
    if (entry.message.message == WM_QUIT) return true;
    if (window != nullptr && entry.message.hwnd != window) return false;
    if (filter_min == 0 && filter_max == 0) return true;
    return entry.message.message >= filter_min && entry.message.message <= filter_max;
  };
  for (;;) {
    for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
      if (!matches(*it)) continue;
      *message = it->message;
      queue->current_payload = std::move(it->payload);
      queue->messages.erase(it);
      return message->message == WM_QUIT ? 0 : 1;
    }
    // wait releases the mutex while asleep; after any wakeup, spurious or not, the whole queue is
    // scanned again.
    queue->ready.wait(guard);
  }
}

namespace detail {

LRESULT DispatchToMessageWindow(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  WNDPROC procedure = nullptr;
  {
    WindowSystem& system = System();
    std::lock_guard guard(system.lock);
    Window* found = FindWindow(system, message->hwnd);
    if (found == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    procedure = found->procedure;
  }
  // Called after the mutex is released, for the same reason as in DestroyMessageWindow.
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

bool PostToMessageWindow(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  Window* found = FindWindow(system, window);
  if (found == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  PostLocked(system, window, found->thread_id, message, w_param, l_param);
  return true;
}

}  // namespace detail

LRESULT DefWindowProcW(HWND window, std::uint32_t message, WPARAM, LPARAM) {
  // WM_CLOSE's default is to destroy the window.
  if (message == WM_CLOSE) DestroyWindow(window);  // ui.h's, which hands it to this kind
  return 0;
}

// Only window timers without a callback are supported. A zero id reports 1 to the caller.
UINT_PTR SetTimer(HWND window, UINT_PTR id, std::uint32_t elapse_ms, void* timer_procedure) {
  if (window == nullptr || timer_procedure != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  if (FindWindow(system, window) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const std::uint64_t period = elapse_ms == 0 ? 1 : elapse_ms;  // USER_TIMER_MINIMUM stands in for 0
  for (Timer& timer : system.timers) {
    if (timer.window == window && timer.id == id) {
      timer.period = period;
      // Setting an existing window/id pair restarts it from the current clock with the new period.
      timer.due = system.clock + period;
      return id == 0 ? 1 : id;
    }
  }
  system.timers.push_back(Timer{window, id, period, system.clock + period});
  return id == 0 ? 1 : id;
}

bool KillTimer(HWND window, UINT_PTR id) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  const auto removed =
      std::erase_if(system.timers, [&](const Timer& timer) { return timer.window == window && timer.id == id; });
  if (removed == 0) return Fail(ERROR_TIMER_NOT_FOUND);
  return true;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, const void* filter, std::uint32_t flags) {
  if (filter == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(filter);
  // Reads dbch_size at 0 and dbch_devicetype at 4; the handle follows at 12.
  if (Get32(bytes) < kDevBroadcastHandleSize || Get32(bytes + 4) != DBT_DEVTYP_HANDLE) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The 32-bit handle value, sign-extended as a 32-bit program's handle would be.
  const std::uint32_t handle_value = Get32(bytes + 12);
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle_value)));
  auto file = LookupObjectAs<detail::FileHandle>(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only the device root of the file's path is kept; events are matched against it later.
  const std::u16string root = file->path.parsed.root;
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  const auto window = static_cast<HWND>(recipient);
  if (FindWindow(system, window) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const std::uintptr_t value = system.next_notification;
  system.next_notification += 4;
  system.notifications.emplace(value, Notification{window, root, handle_value});
  return reinterpret_cast<HDEVNOTIFY>(value);
}

bool UnregisterDeviceNotification(HDEVNOTIFY notification) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  if (system.notifications.erase(reinterpret_cast<std::uintptr_t>(notification)) == 0)
    return Fail(ERROR_INVALID_HANDLE);
  return true;
}

}  // namespace platform

namespace platform::sim {

// Each due timer posts at most one WM_TIMER per call, however many periods passed. Example: period
// 100, due 100, clock moved from 0 to 350: late is 250, due becomes 100 + 3 × 100 = 400, and one
// message is posted.
void AdvanceMessageClock(std::uint64_t milliseconds) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  system.clock += milliseconds;
  for (Timer& timer : system.timers) {
    if (timer.due > system.clock) continue;
    const std::uint64_t late = system.clock - timer.due;
    timer.due += (late / timer.period + 1) * timer.period;
    // Timers whose window is gone still advance but post nothing.
    if (Window* window = FindWindow(system, timer.window))
      PostLocked(system, timer.window, window->thread_id, WM_TIMER, timer.id, 0);
  }
}

std::uint64_t MessageClock() {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  return system.clock;
}

namespace {

// Posts WM_DEVICECHANGE to every window whose registered root equals device_path, ignoring case.
// Each recipient gets its own payload built by image, and lParam points into that payload's bytes.
// Returns how many messages were posted.
std::size_t Deliver(std::u16string_view device_path, WPARAM w_param,
                    const std::function<std::vector<std::uint8_t>(const Notification&, std::uintptr_t)>& image) {
  WindowSystem& system = System();
  std::lock_guard guard(system.lock);
  std::size_t reached = 0;
  for (const auto& [value, notification] : system.notifications) {
    if (!detail::EqualsIgnoreCase(notification.device_root, device_path)) continue;
    Window* window = FindWindow(system, notification.window);
    if (window == nullptr) continue;
    auto payload = std::make_shared<const std::vector<std::uint8_t>>(image(notification, value));
    const auto l_param = reinterpret_cast<LPARAM>(payload->data());
    PostLocked(system, notification.window, window->thread_id, WM_DEVICECHANGE, w_param, l_param, payload);
    ++reached;
  }
  return reached;
}

}  // namespace

std::size_t RaiseCustomDeviceEvent(std::u16string_view device_path, const std::uint8_t (&event_guid)[16],
                                   const std::vector<std::uint8_t>& data) {
  return Deliver(device_path, DBT_CUSTOMEVENT, [&](const Notification& notification, std::uintptr_t value) {
    // Laid out as a handle broadcast: size at 0, device type at 4, handle at 12, notification
    // handle at 16, event GUID at 20, name offset at 36, and custom data from
    // kDevBroadcastHandleDataOffset on; other bytes stay zero.
    std::vector<std::uint8_t> image(kDevBroadcastHandleDataOffset + data.size(), 0);
    Put32(&image[0], static_cast<std::uint32_t>(image.size()));
    Put32(&image[4], DBT_DEVTYP_HANDLE);
    Put32(&image[12], notification.handle_value);
    Put32(&image[16], static_cast<std::uint32_t>(value));
    std::memcpy(&image[20], event_guid, 16);
    Put32(&image[36], 0xFFFFFFFFu);  // no name
    if (!data.empty()) std::memcpy(&image[kDevBroadcastHandleDataOffset], data.data(), data.size());
    return image;
  });
}

std::size_t RaiseDeviceChange(std::u16string_view device_path, WPARAM w_param,
                              const std::vector<std::uint8_t>& broadcast) {
  // Each recipient gets its own copy of the caller's broadcast bytes.
  return Deliver(device_path, w_param, [&](const Notification&, std::uintptr_t) { return broadcast; });
}

}  // namespace platform::sim
