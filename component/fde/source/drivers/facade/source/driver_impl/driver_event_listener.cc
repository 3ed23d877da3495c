/*
 * Listens for encryption-driver events on a background thread that owns a hidden window. Start
 * registers the window class, creates a manual-reset event and starts the thread, then waits until
 * either the event is signaled or the thread ends. The thread creates the window and stores the
 * listener pointer in its user data. It then registers for device notifications on the watched
 * device's handle, starts a timer, publishes the window in window_ and pumps messages.
 * WndProcedure reads the pointer back and passes WM_DEVICECHANGE and WM_TIMER to the free
 * functions that call the handler. StopAndWait posts WM_CLOSE to the published window and joins
 * the thread; DriverEventListener only forwards to this object.
 */
#include "drivers/facade/source/driver_impl/driver_event_listener.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "component/ulo/io/file.h"
#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "drivers/facade/source/driver_impl/serialization.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace fde::drivers::details {
namespace {

using ulo::trace::Win32;

using metadata::detail::GetU16;
using metadata::detail::GetU32;
using metadata::detail::GetU64;
using metadata::detail::PutU16;
using metadata::detail::PutU32;
using metadata::detail::PutU64;

// Converts the calling thread's last Win32 error into a ResultCode.
ulo::ResultCode LastErrorCode() noexcept { return ulo::ResultFromWin32Error(platform::GetLastError()); }

// A function and its argument, run by the thread and freed when it returns.
class ThreadRunnable {
 public:
  using Function = ulo::ResultCode (*)(void*);
  ThreadRunnable(Function function, void* argument) noexcept : function_(function), argument_(argument) {}
  virtual ~ThreadRunnable() = default;
  // Virtual so the entry function can invoke and delete through the base pointer.
  virtual ulo::ResultCode Invoke() noexcept { return function_(argument_); }

 private:
  Function function_;
  void* argument_;
};

// Owns the runnable: it is deleted right after it runs. The ResultCode is cast to the 32-bit exit
// code, and Start casts it back, so a negative code survives the round trip.
std::uint32_t RunnableEntry(void* parameter) {
  auto* runnable = static_cast<ThreadRunnable*>(parameter);
  const ulo::ResultCode result = runnable->Invoke();
  delete runnable;
  return static_cast<std::uint32_t>(result);
}

class ThreadHolder {
 public:
  ~ThreadHolder() { Join(); }
  // Ownership of the runnable passes in on every path: on success to the thread, on failure it is
  // deleted here. A handle held from an earlier start is closed, not waited for.
  ulo::ResultCode Start(ThreadRunnable* runnable) noexcept {
    std::uint32_t id = 0;
    platform::HANDLE handle = platform::CreateThread(nullptr, 0, &RunnableEntry, runnable, 0, &id);
    if (handle == nullptr) {
      const ulo::ResultCode rc = LastErrorCode();
      delete runnable;
      return rc;
    }
    if (handle_ != nullptr) platform::CloseHandle(handle_);
    handle_ = handle;
    id_ = id;
    return 0;
  }
  // With no thread held this returns 0. Otherwise it waits without timeout and closes the handle;
  // only WAIT_ABANDONED maps to an error, and any other wait result returns 0.
  ulo::ResultCode Join() noexcept {
    if (handle_ == nullptr) return 0;
    const std::uint32_t wait = platform::WaitForSingleObject(handle_, platform::INFINITE);
    platform::CloseHandle(handle_);
    handle_ = nullptr;
    return wait == platform::WAIT_ABANDONED ? ulo::result::kWaitAbandoned : 0;
  }
  platform::HANDLE handle() const noexcept { return handle_; }

 private:
  std::uint32_t id_ = 0;
  platform::HANDLE handle_ = nullptr;
};

// GetModuleHandleW(nullptr) gives the module of the running process. Registration, lookup and
// unregistration all use it, so they agree on the class's owner.
platform::HINSTANCE ModuleInstance() noexcept { return platform::GetModuleHandleW(nullptr); }

class WindowClassUnregisterGuard {
 public:
  // Unregisters only after a successful Register. A failure here can only be traced, since a
  // destructor cannot return it.
  ~WindowClassUnregisterGuard() {
    if (!registered_) return;
    if (!platform::UnregisterClassW(kWindowClassName, ModuleInstance())) {
      const ulo::trace::Function fn("fde::drivers::details::WindowClassUnregisterGuard::~WindowClassUnregisterGuard");
      fn.Failed(Win32(platform::GetLastError())) << "failed to unregister window class";
    }
  }
  ulo::ResultCode Register(platform::WNDPROC procedure) noexcept {
    const ulo::trace::Function fn("fde::drivers::details::WindowClassUnregisterGuard::Register");
    platform::WNDCLASSEXW windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ModuleInstance();
    windowClass.lpszClassName = kWindowClassName;
    if (platform::RegisterClassExW(&windowClass) == 0)
      return fn.Fail(Win32(platform::GetLastError())) << "Could not register window class";
    // Set only on success, so a failed registration leaves nothing for the destructor to undo.
    registered_ = true;
    return 0;
  }

 private:
  bool registered_ = false;
};

class DeviceNotificationGuard {
 public:
  ~DeviceNotificationGuard() { Reset(nullptr); }
  // The previous registration is undone before the new one is stored, and Reset(nullptr) simply
  // releases.
  void Reset(platform::HDEVNOTIFY notification) noexcept {
    if (notification_ != nullptr) platform::UnregisterDeviceNotification(notification_);
    notification_ = notification;
  }

 private:
  platform::HDEVNOTIFY notification_ = nullptr;
};

class TimerGuard {
 public:
  ~TimerGuard() { Reset(nullptr, 0); }
  // Both window and id must be set for a timer to be killed; Reset(nullptr, 0) clears the guard.
  void Reset(platform::HWND window, platform::UINT_PTR id) noexcept {
    if (window_ != nullptr && id_ != 0) platform::KillTimer(window_, id_);
    window_ = window;
    id_ = id;
  }

 private:
  platform::HWND window_ = nullptr;
  platform::UINT_PTR id_ = 0;
};

class WindowGuard {
 public:
  explicit WindowGuard(platform::HWND window) noexcept : window_(window) {}
  ~WindowGuard() {
    if (window_ != nullptr) platform::DestroyWindow(window_);
  }
  platform::HWND get() const noexcept { return window_; }
  // Hands the window out without destroying it, leaving the guard empty.
  platform::HWND release() noexcept { return std::exchange(window_, nullptr); }
  void reset(platform::HWND window) noexcept {
    // Passing the handle already held does not destroy it.
    if (window_ != nullptr && window_ != window) platform::DestroyWindow(window_);
    window_ = window;
  }

  // Stores the listener pointer in the window's user data, where WndProcedure reads it back for
  // every timer and device-change message.
  ulo::ResultCode RegisterEventListener(void* listener) noexcept {
    const ulo::trace::Function fn("fde::drivers::details::WindowGuard::RegisterEventListener");
    // A stored value of 0 before would read as a failure unless the last error is clear.
    platform::SetLastError(0);
    if (platform::SetWindowLongPtrW(window_, platform::GWLP_USERDATA, reinterpret_cast<platform::LONG_PTR>(listener)) ==
            0 &&
        platform::GetLastError() != 0) {
      const std::uint32_t error = platform::GetLastError();
      fn.Failed(Win32(error)) << "MetadataRemoverThread stopped. Could not set window long_ptr";
      return ulo::ResultFromWin32Error(error);
    }
    return 0;
  }

  // The filter bytes go to RegisterDeviceNotificationW unchanged; on success the guard takes the
  // notification and unregisters it later.
  ulo::ResultCode CreateDeviceNotificationGuard(const std::uint8_t* filter, DeviceNotificationGuard& guard) noexcept {
    const ulo::trace::Function fn("fde::drivers::details::WindowGuard::CreateDeviceNotificationGuard");
    platform::HDEVNOTIFY notification =
        platform::RegisterDeviceNotificationW(window_, filter, platform::DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification == nullptr)
      return fn.Fail(Win32(platform::GetLastError())) << "Could not register device notification";
    guard.Reset(notification);
    return 0;
  }

  // On success the guard records both window and timer id, so the timer is killed when the guard
  // goes.
  ulo::ResultCode CreateTimer(TimerGuard& guard) noexcept {
    const ulo::trace::Function fn("fde::drivers::details::WindowGuard::CreateTimer");
    const platform::UINT_PTR timer = platform::SetTimer(window_, kTimerId, kTimerPeriodMs, nullptr);
    if (timer == 0) return fn.Fail(Win32(platform::GetLastError())) << "Could not create timer";
    guard.Reset(window_, timer);
    return 0;
  }

 private:
  platform::HWND window_;
};

}  // namespace

// Owns the thread, the window class, the published window, the creation event and the handler. The
// window is touched by both the listener thread and the caller's thread.
class DriverEventListenerPrivate {
 public:
  explicit DriverEventListenerPrivate(std::shared_ptr<IDriverEventsHandler> handler) : handler_(std::move(handler)) {}

  // Stops the thread first, so the handler is released only once no message can reach it any more.
  ~DriverEventListenerPrivate() {
    StopAndWait();
    handler_.reset();
    if (creationEvent_ != nullptr) platform::CloseHandle(creationEvent_);
    if (platform::HWND window = window_.exchange(nullptr); window != nullptr) platform::DestroyWindow(window);
    // The class guard unregisters when it goes; the thread holder joins a thread still held.
    thread_.Join();
  }

  ulo::ResultCode Start() noexcept {
    ulo::trace::Operation op("fde::drivers::details::DriverEventListenerPrivate::Start");
    ULO_RETURN_IF_FAILED(op, classGuard_.Register(&WndProcedure)) << "failed to register window class";
    if (creationEvent_ != nullptr) platform::CloseHandle(creationEvent_);
    // Manual reset, initially unsignaled: once set, it stays set for the wait below however late
    // that wait begins.
    creationEvent_ = platform::CreateEventW(nullptr, true, false, nullptr);
    if (creationEvent_ == nullptr)
      return op.Fail(Win32(platform::GetLastError())) << "Could not create window creation wait event";
    // nothrow new keeps allocation failure a return value; after this line, thread_.Start owns the
    // runnable on every path.
    auto* runnable = new (std::nothrow) ThreadRunnable(&Run, this);
    ULO_FAIL_IF(op, runnable == nullptr, ulo::result::kOutOfMemory) << "Could not start metadata remover thread";
    ULO_RETURN_IF_FAILED(op, thread_.Start(runnable)) << "Could not start metadata remover thread";
    // The thread signals the event only once its window is ready; when it ends before, its
    // exit code is the failure, and waiting for the event alone would never return.
    const platform::HANDLE waits[2] = {creationEvent_, thread_.handle()};
    const std::uint32_t wait = platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE);
    // The thread ended before signaling. A negative exit code is its failure result; any other
    // exit code, such as 0, is reported as kUnexpected.
    if (wait == platform::WAIT_OBJECT_0 + 1) {
      std::uint32_t exitCode = 0;
      platform::GetExitCodeThread(thread_.handle(), &exitCode);
      const auto failure = static_cast<ulo::ResultCode>(exitCode);
      return op.Fail(failure < 0 ? failure : ulo::result::kUnexpected)
             << "listener thread ended before its window was ready";
    }
    // Anything other than the event, such as WAIT_FAILED, is a failure of the wait itself.
    if (wait != platform::WAIT_OBJECT_0)
      return op.Fail(Win32(platform::GetLastError())) << "Could not wait window creation wait event";
    return op.Return(0);
  }

  ulo::ResultCode StopAndWait() noexcept {
    // WM_CLOSE is posted only once the thread has published its window. Joining then waits for the
    // loop in RunThread to see it and return.
    if (thread_.handle() != nullptr) {
      if (platform::HWND window = window_.load(); window != nullptr)
        platform::PostMessageW(window, platform::WM_CLOSE, 0, 0);
      thread_.Join();
    }
    if (creationEvent_ != nullptr) {
      platform::CloseHandle(creationEvent_);
      creationEvent_ = nullptr;
    }
    return 0;
  }

 private:
  // Static entry for ThreadRunnable: the argument is the listener that Start passed as this.
  static ulo::ResultCode Run(void* argument) noexcept {
    return static_cast<DriverEventListenerPrivate*>(argument)->RunThread();
  }

  // Runs on the listener thread. The window is created here because its messages are delivered to
  // the queue of the thread that created it.
  ulo::ResultCode RunThread() noexcept {
    ulo::trace::Operation op("fde::drivers::details::DriverEventListenerPrivate::Run");
    WindowGuard window(platform::CreateWindowExW(0, kWindowClassName, kWindowName, 0, 0, 0, 0, 0, nullptr, nullptr,
                                                 ModuleInstance(), nullptr));
    if (window.get() == nullptr)
      return op.Fail(Win32(platform::GetLastError())) << "FdeEventsListener could not create window";
    ULO_RETURN_IF_FAILED(op, window.RegisterEventListener(this)) << "failed to register event listener";
    // Opened with no access rights: the handle is only needed as the target of the device
    // notification. It stays open until the function returns.
    ulo::File disk;
    if (disk.CreateRaw(kWatchedDevice, 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                       platform::OPEN_EXISTING, platform::FILE_FLAG_NO_BUFFERING) < 0)
      return op.Fail(Win32(platform::GetLastError())) << "Could not create control device";
    // DEV_BROADCAST_HANDLE, 32-bit layout: the disk's handle and the state-changed GUID.
    std::uint8_t filter[platform::kDevBroadcastHandleSize] = {};
    PutU32(filter, platform::kDevBroadcastHandleSize);
    PutU32(filter + 4, platform::DBT_DEVTYP_HANDLE);
    PutU32(filter + 12, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(disk.handle())));
    std::memcpy(filter + 20, GUID_FDE_DISK_STATE_CHANGED_EVENT.data(), 16);
    // Locals are destroyed in reverse order: the timer is killed and the notification unregistered
    // before the disk closes and the window is destroyed.
    DeviceNotificationGuard notification;
    ULO_RETURN_IF_FAILED(op, window.CreateDeviceNotificationGuard(filter, notification))
        << "failed to create device notification guard";
    TimerGuard timer;
    ULO_RETURN_IF_FAILED(op, window.CreateTimer(timer)) << "failed to create timer";
    // Publishes the window so StopAndWait can post to it. Ownership moves from the guard to
    // window_, and replaced keeps the earlier value, normally null.
    const platform::HWND replaced = window_.exchange(window.release());
    // Signaled only after the window is published, so Start returns only when StopAndWait can find
    // the window.
    if (!platform::SetEvent(creationEvent_))
      return op.Fail(Win32(platform::GetLastError())) << "could not set window creation wait event";
    // Runs the timer work once at once instead of waiting a full period for the first tick.
    handler_->ProcessTimerEvent();
    platform::MSG message;
    for (;;) {
      // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
      const std::int32_t got = platform::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        op.Note() << "thread message loop stopped by WM_QUIT";
        break;
      }
      if (got == -1) {
        op.Failed(Win32(platform::GetLastError())) << "Error in GetMessage. Message loop stopped";
        break;
      }
      // The posted WM_CLOSE is caught before dispatch. The window goes back into the guard, to be
      // destroyed on return, and window_ gets its earlier value again.
      if (message.message == platform::WM_CLOSE) {
        op.Note() << "thread message loop stopped by WM_CLOSE";
        window.reset(window_.exchange(replaced));
        break;
      }
      // Routes messages to WndProcedure; there is no TranslateMessage step.
      platform::DispatchMessageW(&message);
    }
    return op.Return(0);
  }

  // Static window procedure: the listener is found through the window's user data, not a captured
  // pointer.
  static platform::LRESULT WndProcedure(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                                        platform::LPARAM lParam) {
    const ulo::trace::Function fn("fde::drivers::details::DriverEventListenerPrivate::WndProcedure");
    fn.Note() << "Msg = " << message;
    // Only timer and device-change messages reach the handler; all others get default processing.
    if (message != platform::WM_TIMER && message != platform::WM_DEVICECHANGE)
      return platform::DefWindowProcW(window, message, wParam, lParam);
    // A stored value of 0 and a failed read both return 0. Clearing the error first lets the two
    // cases be traced apart.
    platform::SetLastError(0);
    const platform::LONG_PTR value = platform::GetWindowLongPtrW(window, platform::GWLP_USERDATA);
    if (value == 0) {
      if (const std::uint32_t error = platform::GetLastError(); error != 0) {
        fn.Failed(Win32(error)) << "Could not get window long_ptr";
      } else {
        fn.Failed(ulo::result::kUnexpected) << "Window long value was not set before receiving WM_DEVICECHANGE.";
      }
      return 0;
    }
    auto* self = reinterpret_cast<DriverEventListenerPrivate*>(value);
    if (message == platform::WM_DEVICECHANGE) {
      ProcessDeviceChangeMessage(*self->handler_, wParam, reinterpret_cast<const std::uint8_t*>(lParam));
    } else {
      ProcessTimerMessage(*self->handler_, wParam);
    }
    return 0;
  }

  // Declared first, so destroyed last; its destructor joins any thread still held.
  ThreadHolder thread_;
  WindowClassUnregisterGuard classGuard_;
  // Atomic because the listener thread writes it while StopAndWait reads it from another thread.
  std::atomic<platform::HWND> window_{nullptr};
  platform::HANDLE creationEvent_ = nullptr;
  std::shared_ptr<IDriverEventsHandler> handler_;
};

// Only the timer id this file creates triggers the handler; any other id is just traced.
void ProcessTimerMessage(IDriverEventsHandler& handler, platform::WPARAM timerId) noexcept {
  const ulo::trace::Function fn("fde::drivers::details::DriverEventListenerPrivate::ProcessTimerMessage");
  if (timerId == kTimerId) {
    handler.ProcessTimerEvent();
    return;
  }
  fn.Note() << "unknown timer Id: " << static_cast<std::uint64_t>(timerId);
}

namespace {

// The passport is read only when the header's declared size covers the passport offset plus the
// passport size. Checking size >= offset first keeps size - offset from wrapping to a huge
// unsigned value. No tracer is passed to the conversion.
void ProcessDiskStateChangedEvent(IDriverEventsHandler& handler, const std::uint8_t* header) noexcept {
  const ulo::trace::Function fn("fde::drivers::details::DriverEventListenerPrivate::ProcessDiskStateChangedEvent");
  // Only the bytes the header declares are there: a shorter event is a malformed one.
  const std::uint32_t size = GetU32(header);
  DiskPassport passport;
  ulo::ResultCode rc = ulo::result::kBufferTooSmall;
  if (size >= kEventPassportOffset && size - kEventPassportOffset >= serialization::kDiskPassportSize) {
    rc = serialization::ConvertIoctlToDiskPassport(
        nullptr, serialization::Bytes(header + kEventPassportOffset, serialization::kDiskPassportSize), passport);
  }
  if (ulo::Failed(rc)) {
    fn.Failed(rc) << "failed to convert disk passport from event";
    return;
  }
  handler.ProcessDiskStateChangedEvent(passport);
}

}  // namespace

// Before the GUID at offset 20 is read, the checks require a custom event, a non-null header,
// handle type and a declared size of at least the handle structure.
void ProcessDeviceChangeMessage(IDriverEventsHandler& handler, platform::WPARAM wParam,
                                const std::uint8_t* header) noexcept {
  ulo::trace::Operation op("fde::drivers::details::DriverEventListenerPrivate::ProcessDeviceChangeMessage");
  if (wParam != platform::DBT_CUSTOMEVENT) {
    op.Note() << "wParam != DBT_CUSTOMEVENT";
    return;
  }
  if (header == nullptr) return;
  if (GetU32(header + 4) != platform::DBT_DEVTYP_HANDLE) {
    op.Note() << "broadcastHeader->dbch_devicetype != DBT_DEVTYP_HANDLE";
    return;
  }
  if (GetU32(header) < platform::kDevBroadcastHandleSize) {
    op.Note() << "broadcastHeader->dbch_size < sizeof(DEV_BROADCAST_HANDLE)";
    return;
  }
  const std::uint8_t* guid = header + 20;
  if (std::memcmp(guid, GUID_FDE_DISK_STATE_CHANGED_EVENT.data(), 16) == 0) {
    op.Note() << "Event: GUID_FDE_DISK_STATE_CHANGED_EVENT";
    // A disk-state event calls the state handler and then falls through to the log-updated call
    // below, even when the passport could not be decoded.
    ProcessDiskStateChangedEvent(handler, header);
  } else if (std::memcmp(guid, GUID_FDE_EVENT_LOG_UPDATED_NOTIFICATION.data(), 16) == 0) {
    op.Note() << "Event: GUID_FDE_EVENT_LOG_UPDATED_NOTIFICATION";
  } else {
    op.Note() << "Unknown event GUID: " << ulo::trace::Guid(guid);
    return;
  }
  // Reached for both known GUIDs; an unknown GUID returns before it.
  handler.ProcessEventLogUpdatedEvent();
}

}  // namespace fde::drivers::details

namespace fde::drivers {

// make_unique can throw, and this constructor is not noexcept.
DriverEventListener::DriverEventListener(std::shared_ptr<IDriverEventsHandler> handler)
    : m_private(std::make_unique<details::DriverEventListenerPrivate>(std::move(handler))) {}

// Defaulted in this file, where DriverEventListenerPrivate is a complete type, so the unique_ptr
// can destroy it.
DriverEventListener::~DriverEventListener() = default;

ulo::ResultCode DriverEventListener::Start() noexcept { return m_private->Start(); }

// Forwards; the private method always returns 0.
ulo::ResultCode DriverEventListener::StopAndWait() noexcept { return m_private->StopAndWait(); }

}  // namespace fde::drivers
