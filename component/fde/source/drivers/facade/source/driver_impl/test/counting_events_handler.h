#pragma once
// An events handler for the listener tests: it counts the calls made from the listener
// thread so that a test can wait for them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/facade/source/driver_impl/driver_event_listener.h"

namespace fde::drivers::testing {

class CountingHandler : public IDriverEventsHandler {
 public:
  ulo::ResultCode ProcessDiskStateChangedEvent(const DiskPassport& passport) noexcept override {
    Bump([&] { passports.push_back(passport.runtimeId); });
    return 0;
  }
  ulo::ResultCode ProcessTimerEvent() noexcept override {
    Bump([&] { ++timers; });
    return 0;
  }
  ulo::ResultCode ProcessEventLogUpdatedEvent() noexcept override {
    Bump([&] { ++logUpdates; });
    return 0;
  }
  // Waits (bounded, as a safety net only) until `done` holds.
  template <class Done>
  bool WaitFor(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
  int Timers() {
    std::lock_guard lock(mutex);
    return timers;
  }

  std::mutex mutex;
  std::condition_variable changed;
  int timers = 0;
  int logUpdates = 0;
  std::vector<std::uint64_t> passports;

 private:
  template <class F>
  void Bump(F f) {
    std::lock_guard lock(mutex);
    f();
    changed.notify_all();
  }
};

}  // namespace fde::drivers::testing
