#pragma once
// What the driver event listener hands its events to (the endpoint's events processor). It
// is called on the listener's thread only; the listener ignores its results.

#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/driver_records.h"

namespace fde::drivers {

class IDriverEventsHandler {
 public:
  virtual ~IDriverEventsHandler() = default;
  // A disk's state changed; the passport is the one the event carried.
  virtual ulo::ResultCode ProcessDiskStateChangedEvent(const DiskPassport& passport) noexcept = 0;
  // Once when the listener has started, then on every timer tick.
  virtual ulo::ResultCode ProcessTimerEvent() noexcept = 0;
  // After every event with a known GUID.
  virtual ulo::ResultCode ProcessEventLogUpdatedEvent() noexcept = 0;
};

}  // namespace fde::drivers
