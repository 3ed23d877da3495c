#pragma once
// The endpoint's handler of the encryption driver's events, called on the drivers facade's
// listener thread: it finishes decryption on every disk the driver reports fully decrypted,
// trims the free space of encrypted disks and passes the event-log notification on to the
// one subscriber the application may register. No failure or exception leaves a handler.

#include <cstdint>
#include <memory>

#include "drivers/facade/source/driver_impl/driver_events_handler.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "endpoint/events/event_log_subscriber.h"
#include "platform/sync.h"

namespace fde::endpoint {

class DriverEventsProcessor final : public drivers::IDriverEventsHandler {
 public:
  explicit DriverEventsProcessor(const EndpointSubsystemDependencies& dependencies) noexcept;
  DriverEventsProcessor(const DriverEventsProcessor&) = delete;
  DriverEventsProcessor& operator=(const DriverEventsProcessor&) = delete;
  ~DriverEventsProcessor() override;

  // 0x80000067 while another subscriber is registered (it stays registered).
  ulo::ResultCode SetEventLogSubscriber(std::shared_ptr<IEventLogSubscriber> subscriber) noexcept;
  void ResetEventLogSubscriber() noexcept;

  // Each returns 0 whatever happened inside; failures are only traced.
  ulo::ResultCode ProcessDiskStateChangedEvent(const drivers::DiskPassport& passport) noexcept override;
  ulo::ResultCode ProcessTimerEvent() noexcept override;
  ulo::ResultCode ProcessEventLogUpdatedEvent() noexcept override;

  // A disk that fails does not stop the others; only the enumeration's failure is returned.
  ulo::ResultCode EnumerateDisksAndPerformDecryptionCompletion() noexcept;
  // 0x8000006A unless the disk is in the decryption-complete state.
  ulo::ResultCode PerformDecryptionCompletionForDisk(std::uint64_t runtimeId) noexcept;
  // Failures are only traced.
  void TrimFreeSpaceOnDisk(std::uint32_t storageId) noexcept;

 private:
  EndpointSubsystemDependencies dependencies_;
  // Guards only the subscriber slot; re-entrant for its owning thread.
  platform::CRITICAL_SECTION lock_;
  std::shared_ptr<IEventLogSubscriber> subscriber_;
};

}  // namespace fde::endpoint
