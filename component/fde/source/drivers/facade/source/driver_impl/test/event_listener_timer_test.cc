// The listener's periodic tick: once right after the start, then every thirty minutes of
// the message clock, not a millisecond earlier. The expected period is written here as a
// duration of its own, not taken from the listener.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "drivers/facade/source/driver_impl/driver_event_listener.h"
#include "counting_events_handler.h"
#include "driver_machine_fixture.h"
#include "platform/window.h"

namespace fde::drivers {
namespace {

constexpr std::uint64_t kThirtyMinutesMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::minutes{30}).count();

using TickCounter = testing::CountingHandler;

class EventListenerTimerTest : public testing::DriverMachineTest {
 protected:
  // A log-updated event goes through the listener's queue behind anything posted before
  // it; once it is handled, every earlier message has been too.
  void Drain(TickCounter& handler) {
    int before = 0;
    {
      std::lock_guard lock(handler.mutex);
      before = handler.logUpdates;
    }
    std::uint8_t guid[16];
    std::memcpy(guid, details::GUID_FDE_EVENT_LOG_UPDATED_NOTIFICATION.data(), 16);
    // The driver's events carry 8 bytes before their own data.
    const std::vector<std::uint8_t> data(8, 0);
    ASSERT_EQ(platform::sim::RaiseCustomDeviceEvent(u"\\\\.\\PhysicalDrive0", guid, data), 1u);
    ASSERT_TRUE(handler.WaitFor([&] { return handler.logUpdates == before + 1; }));
  }
};

TEST_F(EventListenerTimerTest, TicksEveryThirtyMinutesAndNotBefore) {
  LoadMachine("");
  auto handler = std::make_shared<TickCounter>();
  DriverEventListener listener(handler);
  ASSERT_EQ(listener.Start(), 0);
  ASSERT_TRUE(handler->WaitFor([&] { return handler->timers == 1; }));  // the tick of the start

  for (int period = 1; period <= 2; ++period) {
    SCOPED_TRACE(period);
    platform::sim::AdvanceMessageClock(kThirtyMinutesMs - 1);
    Drain(*handler);
    EXPECT_EQ(handler->Timers(), period) << "a tick before thirty minutes";
    platform::sim::AdvanceMessageClock(1);
    ASSERT_TRUE(handler->WaitFor([&] { return handler->timers == period + 1; }));
  }
  EXPECT_EQ(listener.StopAndWait(), 0);
}

}  // namespace
}  // namespace fde::drivers
