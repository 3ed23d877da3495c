#pragma once
// Listens for the encryption driver's custom device events on physical drive 0 (a disk's
// state changed, its event log was updated) and for a periodic timer, on a thread of its own
// that owns a hidden window, and hands each to the events handler. It never changes a disk.

#include <array>
#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/driver_impl/driver_events_handler.h"
#include "platform/window.h"

namespace fde::drivers {

namespace details {
class DriverEventListenerPrivate;

inline constexpr char16_t kWindowClassName[] = u"FdeEventsListenerWindowClass";
inline constexpr char16_t kWindowName[] = u"FdeEventsListener";
inline constexpr char16_t kWatchedDevice[] = u"\\\\.\\PhysicalDrive0";
inline constexpr platform::UINT_PTR kTimerId = 1;
inline constexpr std::uint32_t kTimerPeriodMs = 1800000;  // 30 minutes
// The passport record starts 8 bytes into the event's data.
inline constexpr std::uint32_t kEventPassportOffset = 48;

// {EFF07547-EC5A-4516-B614-89F21D44E297} and {C5F72417-EF33-4869-83B8-2E6C32AB60C8}, in
// storage order.
inline constexpr std::array<std::uint8_t, 16> GUID_FDE_DISK_STATE_CHANGED_EVENT = {
    0x47, 0x75, 0xF0, 0xEF, 0x5A, 0xEC, 0x16, 0x45, 0xB6, 0x14, 0x89, 0xF2, 0x1D, 0x44, 0xE2, 0x97};
inline constexpr std::array<std::uint8_t, 16> GUID_FDE_EVENT_LOG_UPDATED_NOTIFICATION = {
    0x17, 0x24, 0xF7, 0xC5, 0x33, 0xEF, 0x69, 0x48, 0x83, 0xB8, 0x2E, 0x6C, 0x32, 0xAB, 0x60, 0xC8};

// One WM_DEVICECHANGE: `header` is the DEV_BROADCAST_HDR the system handed over, valid for
// the size its first word gives.
void ProcessDeviceChangeMessage(IDriverEventsHandler& handler, platform::WPARAM wParam,
                                const std::uint8_t* header) noexcept;
// One WM_TIMER.
void ProcessTimerMessage(IDriverEventsHandler& handler, platform::WPARAM timerId) noexcept;
}  // namespace details

class DriverEventListener {
 public:
  explicit DriverEventListener(std::shared_ptr<IDriverEventsHandler> handler);
  virtual ~DriverEventListener();
  DriverEventListener(const DriverEventListener&) = delete;
  DriverEventListener& operator=(const DriverEventListener&) = delete;

  // Returns once the thread has its window, notification and timer, or with the thread's
  // failure when it could not get them.
  ulo::ResultCode Start() noexcept;
  // Ends the thread and waits for it; always 0.
  ulo::ResultCode StopAndWait() noexcept;

 private:
  std::unique_ptr<details::DriverEventListenerPrivate> m_private;
};

}  // namespace fde::drivers
