/*
 * Tests DriverEventListener and the message handlers behind it. The first test calls
 * details::ProcessDeviceChangeMessage and ProcessTimerMessage directly with hand-built
 * DEV_BROADCAST_HANDLE images and a strict mock handler. The others start a real listener on the
 * simulated machine, raise custom device events, advance the message clock and wait on a
 * CountingHandler, whose counters change on the listener thread. The passport bytes come from a
 * golden file, whose runtime id the tests expect as 0x1122334455667788.
 */
#include "drivers/facade/source/driver_impl/driver_event_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "counting_events_handler.h"
#include "driver_machine_fixture.h"
#include "platform/window.h"

namespace fde::drivers {
namespace {

using ::testing::_;
using ::testing::Return;

class MockEventsHandler : public IDriverEventsHandler {
 public:
  MOCK_METHOD(ulo::ResultCode, ProcessDiskStateChangedEvent, (const DiskPassport&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, ProcessTimerEvent, (), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, ProcessEventLogUpdatedEvent, (), (noexcept, override));
};

using testing::CountingHandler;

// Reads the whole golden file as raw bytes in binary mode.
std::vector<std::uint8_t> PassportRecord() {
  std::ifstream in(std::string(PROJECT_SOURCE_DIR) +
                       "/component/fde/source/drivers/facade/source/driver_impl/test/golden/passport_managed.bin",
                   std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A DEV_BROADCAST_HANDLE image (32-bit layout) with `guid` and 8 bytes then `passport` as data.
std::vector<std::uint8_t> Broadcast(const std::array<std::uint8_t, 16>& guid, const std::vector<std::uint8_t>& passport,
                                    std::uint32_t declaredSize = 0) {
  // The 48-byte head holds the size word at offset 0, the device type at 4 and the GUID at 20.
  // After the GUID and 8 more bytes, the passport starts at offset 48.
  std::vector<std::uint8_t> image(48, 0);
  image.insert(image.end(), passport.begin(), passport.end());
  // A nonzero declaredSize overrides the real length, so a test can claim a shorter image. For
  // example, 48 + 383 is one byte short of the 384-byte passport.
  const std::uint32_t size = declaredSize != 0 ? declaredSize : static_cast<std::uint32_t>(image.size());
  // Writes the size little-endian: byte i takes bits 8i to 8i+7.
  for (int i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(size >> (8 * i));
  image[4] = platform::DBT_DEVTYP_HANDLE;
  std::memcpy(&image[20], guid.data(), 16);
  return image;
}

class DriverEventListenerTest : public testing::DriverMachineTest {};

TEST_F(DriverEventListenerTest, DeviceChangeMessagesReachTheHandler) {
  using details::GUID_FDE_DISK_STATE_CHANGED_EVENT;
  using details::GUID_FDE_EVENT_LOG_UPDATED_NOTIFICATION;
  MockEventsHandler handler;
  const auto passport = PassportRecord();
  {
    ::testing::InSequence order;
    // Under InSequence, one disk-state event must reach the handler first as a passport and then
    // as a log update, in that order.
    EXPECT_CALL(handler, ProcessDiskStateChangedEvent(_)).WillOnce([](const DiskPassport& p) {
      EXPECT_EQ(p.runtimeId, 0x1122334455667788u);
      return 0;
    });
    EXPECT_CALL(handler, ProcessEventLogUpdatedEvent()).WillOnce(Return(0));
  }
  details::ProcessDeviceChangeMessage(handler, platform::DBT_CUSTOMEVENT,
                                      Broadcast(GUID_FDE_DISK_STATE_CHANGED_EVENT, passport).data());
  ::testing::Mock::VerifyAndClearExpectations(&handler);

  // Log updated only; unknown GUID, other wParam and a header of 43 bytes: nothing.
  EXPECT_CALL(handler, ProcessEventLogUpdatedEvent()).Times(1);
  EXPECT_CALL(handler, ProcessDiskStateChangedEvent(_)).Times(0);
  details::ProcessDeviceChangeMessage(handler, platform::DBT_CUSTOMEVENT,
                                      Broadcast(GUID_FDE_EVENT_LOG_UPDATED_NOTIFICATION, {}).data());
  std::array<std::uint8_t, 16> unknown{};
  unknown.fill(0x5A);
  // A GUID of all 0x5A bytes matches neither event.
  details::ProcessDeviceChangeMessage(handler, platform::DBT_CUSTOMEVENT, Broadcast(unknown, passport).data());
  details::ProcessDeviceChangeMessage(handler, platform::DBT_DEVICEARRIVAL,
                                      Broadcast(GUID_FDE_DISK_STATE_CHANGED_EVENT, passport).data());
  details::ProcessDeviceChangeMessage(handler, platform::DBT_CUSTOMEVENT,
                                      Broadcast(GUID_FDE_DISK_STATE_CHANGED_EVENT, passport, 43).data());
  ::testing::Mock::VerifyAndClearExpectations(&handler);

  // A state-changed event too short for its passport: log updated, no passport.
  EXPECT_CALL(handler, ProcessEventLogUpdatedEvent()).Times(1);
  EXPECT_CALL(handler, ProcessDiskStateChangedEvent(_)).Times(0);
  // A declared size of 431 leaves the passport one byte short. The passport is dropped, but the
  // log update is still delivered.
  details::ProcessDeviceChangeMessage(handler, platform::DBT_CUSTOMEVENT,
                                      Broadcast(GUID_FDE_DISK_STATE_CHANGED_EVENT, passport, 48 + 383).data());
  ::testing::Mock::VerifyAndClearExpectations(&handler);

  EXPECT_CALL(handler, ProcessTimerEvent()).Times(1);
  // Only kTimerId reaches the handler. The call with id 2 must not add a second call beyond
  // Times(1).
  details::ProcessTimerMessage(handler, details::kTimerId);
  details::ProcessTimerMessage(handler, 2);
}

TEST_F(DriverEventListenerTest, ListenerDeliversEventsFromItsThread) {
  LoadMachine("");
  auto handler = std::make_shared<CountingHandler>();
  DriverEventListener listener(handler);
  ASSERT_EQ(listener.Start(), 0);
  // Start fires one timer event straight away, so the count is 1 before any time passes.
  ASSERT_TRUE(handler->WaitFor([&] { return handler->timers == 1; }));  // once right after the start

  // The driver raises a disk-state event on physical drive 0: 8 bytes, then the passport.
  std::vector<std::uint8_t> data(8, 0);
  const auto passport = PassportRecord();
  data.insert(data.end(), passport.begin(), passport.end());
  std::uint8_t guid[16];
  std::memcpy(guid, details::GUID_FDE_DISK_STATE_CHANGED_EVENT.data(), 16);
  // RaiseCustomDeviceEvent returns 1 while the listener runs and 0 after it stops.
  EXPECT_EQ(platform::sim::RaiseCustomDeviceEvent(u"\\\\.\\PhysicalDrive0", guid, data), 1u);
  // The passport is delivered before the log update, so once logUpdates reaches 1 the passport
  // list is already complete.
  ASSERT_TRUE(handler->WaitFor([&] { return handler->logUpdates == 1; }));
  EXPECT_EQ(handler->passports, (std::vector<std::uint64_t>{0x1122334455667788u}));

  // Half an hour passes: one tick.
  platform::sim::AdvanceMessageClock(details::kTimerPeriodMs);
  ASSERT_TRUE(handler->WaitFor([&] { return handler->timers == 2; }));

  // StopAndWait can be repeated, and each call returns 0.
  EXPECT_EQ(listener.StopAndWait(), 0);
  EXPECT_EQ(listener.StopAndWait(), 0);
  EXPECT_EQ(platform::sim::RaiseCustomDeviceEvent(u"\\\\.\\PhysicalDrive0", guid, data), 0u);
}

TEST_F(DriverEventListenerTest, FailingThreadDoesNotHangStart) {
  LoadMachine("");
  auto handler = std::make_shared<CountingHandler>();
  {
    // No physical drive 0 to watch: the thread fails before its window is published.
    platform::sim::UnloadMachine();
    DriverEventListener listener(handler);
    EXPECT_EQ(listener.Start(), ulo::ResultFromWin32Error(platform::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(listener.StopAndWait(), 0);
  }
  // The handler was never called, not even for the start-up tick.
  EXPECT_EQ(handler->timers, 0);
  // The window class went with the listener: a new one starts.
  LoadMachine("");
  // The first listener's window class went away with it, so a new listener starts.
  DriverEventListener second(handler);
  EXPECT_EQ(second.Start(), 0);
  // A second start fails on the window class.
  EXPECT_LT(second.Start(), 0);
}

// StopAndWait on a listener that never started returns 0, and so does a second call.
TEST_F(DriverEventListenerTest, StoppingANeverStartedListenerDoesNothing) {
  DriverEventListener listener(std::make_shared<CountingHandler>());
  EXPECT_EQ(listener.StopAndWait(), 0);
  EXPECT_EQ(listener.StopAndWait(), 0);
}

}  // namespace
}  // namespace fde::drivers
