#pragma once
// Windows of a registered class, their messages, timers and device notifications, as far as
// a hidden window that listens for device events needs them (dialogs are in ui.h, whose
// handle and message types these windows share; DestroyWindow, PostMessageW and
// DispatchMessageW of ui.h serve both kinds). A window belongs to the thread that created it;
// messages posted to it wait in that thread's window queue, which GetMessageW reads. Timers
// run on a message clock that tests advance (platform::sim below), never on the wall clock,
// so a test decides when a tick happens.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/ui.h"

namespace platform {

using HDEVNOTIFY = void*;
using ATOM = std::uint16_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using WNDPROC = LRESULT (*)(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param);

struct WNDCLASSEXW {
  std::uint32_t cbSize = sizeof(WNDCLASSEXW);
  std::uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  std::int32_t cbClsExtra = 0;
  std::int32_t cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  void* hIcon = nullptr;
  void* hCursor = nullptr;
  void* hbrBackground = nullptr;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
  void* hIconSm = nullptr;
};

inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;

inline constexpr std::int32_t GWLP_USERDATA = -21;

inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_CUSTOMEVENT = 0x8006;
inline constexpr std::uint32_t DBT_DEVTYP_HANDLE = 6;
inline constexpr std::uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0;

// DEV_BROADCAST_HANDLE in the 32-bit layout the driver and its listeners share:
// dbch_size u32 @0, dbch_devicetype u32 @4, dbch_reserved u32 @8, dbch_handle u32 @12,
// dbch_hdevnotify u32 @16, dbch_eventguid 16 bytes @20, dbch_nameoffset i32 @36,
// dbch_data @40; its size is 44.
inline constexpr std::uint32_t kDevBroadcastHandleSize = 44;
inline constexpr std::uint32_t kDevBroadcastHandleDataOffset = 40;

inline constexpr std::uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr std::uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr std::uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr std::uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr std::uint32_t ERROR_TIMER_NOT_FOUND = 1402;

// A class name registered twice (per instance) fails with ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
bool UnregisterClassW(const char16_t* class_name, HINSTANCE instance);
// Windows here are never shown: styles, position, size, parent and menu are kept only.
HWND CreateWindowExW(std::uint32_t ex_style, const char16_t* class_name, const char16_t* window_name,
                     std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     HWND parent, void* menu, HINSTANCE instance, void* param);
// The previous value; on failure 0 with the last error set (a success leaves the last error
// as it was, so a caller clears it first to tell a stored 0 from a failure).
LONG_PTR SetWindowLongPtrW(HWND window, std::int32_t index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, std::int32_t index);

// Waits for the next message in the calling thread's window queue (of `window` only when
// given; the range 0, 0 takes every message). 0 for WM_QUIT, -1 on failure, else non-zero.
// A WM_DEVICECHANGE's broadcast stays readable until the thread's next GetMessageW. WM_QUIT
// ends the loop when posted to one of these windows (ui.h's PostQuitMessage serves dialogs).
// DestroyWindow sends WM_DESTROY to the window procedure and forgets the window with its
// timers; WM_CLOSE's default (DefWindowProcW) destroys the window.
std::int32_t GetMessageW(MSG* message, HWND window, std::uint32_t filter_min, std::uint32_t filter_max);
LRESULT DefWindowProcW(HWND window, std::uint32_t message, WPARAM w_param, LPARAM l_param);

// Timers post WM_TIMER (wParam: the id) to the window's thread each time the message clock
// passes their period. A timer procedure is not supported (must be null).
UINT_PTR SetTimer(HWND window, UINT_PTR id, std::uint32_t elapse_ms, void* timer_procedure);
bool KillTimer(HWND window, UINT_PTR id);

// `filter` is a DEV_BROADCAST_HANDLE (32-bit layout above) naming an open device handle;
// the window then receives WM_DEVICECHANGE for the custom events of that device. Only
// DEVICE_NOTIFY_WINDOW_HANDLE delivery is offered.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, const void* filter, std::uint32_t flags);
bool UnregisterDeviceNotification(HDEVNOTIFY notification);

}  // namespace platform

namespace platform::sim {

// The message clock: starts at 0 and moves only here. Every timer whose time has come posts
// one WM_TIMER (ticks that fall due together are coalesced, as Windows does).
void AdvanceMessageClock(std::uint64_t milliseconds);
std::uint64_t MessageClock();

// The device at `device_path` ("\\.\PhysicalDrive0") raises a custom event: every window
// registered for a handle of that device gets WM_DEVICECHANGE with DBT_CUSTOMEVENT and a
// DEV_BROADCAST_HANDLE image (32-bit layout, name offset -1) carrying `event_guid` and
// `data`. Returns the number of windows reached.
std::size_t RaiseCustomDeviceEvent(std::u16string_view device_path, const std::uint8_t (&event_guid)[16],
                                   const std::vector<std::uint8_t>& data);
// The same with a broadcast image and wParam given byte for byte (malformed ones included).
std::size_t RaiseDeviceChange(std::u16string_view device_path, WPARAM w_param,
                              const std::vector<std::uint8_t>& broadcast);

}  // namespace platform::sim
