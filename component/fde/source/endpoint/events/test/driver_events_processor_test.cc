// The driver events processor over a mocked drivers subsystem on a simulated machine: the
// enumeration and per-disk decryption check, free-space trimming of encrypted disks, and the
// event-log subscriber slot with its re-entrant and throwing subscribers.
#include "endpoint/events/driver_events_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "component/ulo/util/trace/global_tracer.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint_machine_fixture.h"

namespace fde::endpoint {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgReferee;


// The deployment tests' machine (its boot disk has volumes for the disk object), with the
// drivers subsystem replaced by a mock.
class DriverEventsProcessorTest : public testing::EndpointMachineTest {
 protected:
  // The mock has to be in place before the processor is built, because the processor keeps its own
  // copy of the dependencies.
  void SetUp() override {
    EndpointMachineTest::SetUp();
    // After a fatal failure in the base setup, no processor is built.
    if (HasFatalFailure()) return;
    dependencies_.driversSubsystem = drivers_;
    processor_ = std::make_shared<DriverEventsProcessor>(dependencies_);
  }
  void TearDown() override {
    // The processor, which still holds the mock through its copy of the dependencies, is released
    // before the base fixture tears the machine down.
    processor_.reset();
    EndpointMachineTest::TearDown();
  }

  // A disk on the machine's first disk whose passport stands in `base`.
  std::shared_ptr<drivers::IDisk> DiskInState(std::uint32_t base, std::uint32_t runtime, std::uint64_t runtimeId) {
    // A nice mock does not complain about calls the test did not script. Only the passport, disk
    // number, geometry and partition table info are given answers here.
    auto disk = std::make_shared<::testing::NiceMock<drivers::test::MockDisk>>();
    ON_CALL(*disk, GetDiskPassport)
        .WillByDefault(DoAll(SetArgReferee<0>(drivers::test::PassportInState(base, runtime, runtimeId)), Return(0)));
    // Disk number 0 places the mocked disk on the machine's first disk.
    ON_CALL(*disk, GetDiskNumber).WillByDefault(DoAll(SetArgReferee<0>(0u), Return(0)));
    ON_CALL(*disk, GetDiskGeometry).WillByDefault(Return(0));
    ON_CALL(*disk, GetDiskPartitionTableInfo).WillByDefault(Return(0));
    return disk;
  }

  // Checks whether any captured trace body contains the text.
  bool Has(const std::string& text) {
    for (const auto& body : Bodies())
      if (body.find(text) != std::string::npos) return true;
    return false;
  }

  // Calls that are not scripted return default values and are not reported.
  std::shared_ptr<::testing::NiceMock<drivers::test::MockDriversSubsystem>> drivers_ =
      std::make_shared<::testing::NiceMock<drivers::test::MockDriversSubsystem>>();
  std::shared_ptr<DriverEventsProcessor> processor_;
};

TEST_P(DriverEventsProcessorTest, TimerEventLeavesDisksOutsideDecryptionCompleteAloneAndGoesOnAfterAFailingDisk) {
  // The enumeration reports three runtime ids: 11, 12 and 13.
  ON_CALL(*drivers_, EnumerateDisks).WillByDefault([](ulo_px::vector_t<std::uint64_t>& ids) {
    for (const std::uint64_t id : {11, 12, 13}) EXPECT_EQ(ids.append(id), 0);
    return 0;
  });
  // The An<> matcher picks the OpenDisk overload that takes a runtime id.
  ON_CALL(*drivers_, OpenDisk(::testing::An<std::uint64_t>(), _))
      .WillByDefault([this](std::uint64_t id, std::shared_ptr<drivers::IDisk>& disk) -> ulo::ResultCode {
        // Disk 12 fails to open. The loop still goes on to disk 13.
        if (id == 12) return ulo::result::kAccessDenied;
        // Disk 11 gets passport (5,0) and disk 13 gets (1,2). The trace lines below show
        // 0x8000006A for both, so neither state counts as decryption-complete.
        disk = DiskInState(id == 11 ? 5 : 1, id == 11 ? 0 : 2, id);
        return 0;
      });
  // The timer event returns 0 even though one disk failed.
  EXPECT_EQ(processor_->ProcessTimerEvent(), 0);
  EXPECT_TRUE(Has("Processing timer event"));
  EXPECT_TRUE(Has("Current disk has unsuitable state: "));
  EXPECT_TRUE(Has("Failed to open disk by Id [12]"));
  EXPECT_TRUE(Has("failed to open disk by runtime ID 12"));
  // The code traced for each disk is what the per-disk completion returned. Disk 12 carries the
  // open failure from the mock.
  EXPECT_TRUE(Has("result code is 0x8000006A Disk 11 processed")) << ::testing::PrintToString(Bodies());
  EXPECT_TRUE(Has("result code is 0x80000045 Disk 12 processed"));
  EXPECT_TRUE(Has("result code is 0x8000006A Disk 13 processed"));
  // The enumeration itself succeeded, so its traced result is 0 even though disk 12 failed.
  EXPECT_TRUE(Has("result code is 0x00000000 Enumeration finished"));
}

TEST_P(DriverEventsProcessorTest, DiskStateChangeTrimsOnlyEncryptedDisksAndSurvivesAFailedEnumeration) {
  // Every case below runs into this enumeration failure. The event must still return 0 and still
  // decide about trimming.
  ON_CALL(*drivers_, EnumerateDisks).WillByDefault(Return(ulo::result::kAccessDenied));
  struct Case {
    std::uint32_t base, runtime;
    bool trimmed;
  };
  // Each case is a passport state (base, runtime) and whether a trim attempt is expected. The
  // passports with states 5, 9 and 12 are trimmed; the ones with 1 and 7 are not.
  for (const Case c : {Case{5, 0, true}, Case{9, 7, true}, Case{12, 8, true}, Case{1, 2, false}, Case{7, 5, false}}) {
    ClearLines();
    EXPECT_EQ(processor_->ProcessDiskStateChangedEvent(drivers::test::PassportInState(c.base, c.runtime, 0)), 0);
    EXPECT_TRUE(Has("Disk passport: ")) << c.base;
    EXPECT_TRUE(Has("Failed to enumerate disks")) << c.base;
    EXPECT_TRUE(Has("result code is 0x80000045 Enumeration finished")) << c.base;
    // The escaped literal matches the trace text \\.\PhysicalDrive0.
    EXPECT_EQ(Has("Attempting to trim disk \\\\.\\PhysicalDrive0"), c.trimmed) << c.base;
    EXPECT_FALSE(Has("TrimFreeSpaceIfPossible failed")) << c.base;
  }
}

// Counts each notification and runs the test's action before returning 0.
class Subscriber : public IEventLogSubscriber {
 public:
  std::function<void()> action = [] {};
  int calls = 0;
  ulo::ResultCode OnEventLogUpdated() override {
    ++calls;
    action();
    return 0;
  }
};

TEST_P(DriverEventsProcessorTest, OneSubscriberAtATime) {
  // With no subscriber set, the event still returns 0 and only leaves a trace line.
  EXPECT_EQ(processor_->ProcessEventLogUpdatedEvent(), 0);
  EXPECT_TRUE(Has("Subscriber is not set"));
  auto first = std::make_shared<Subscriber>();
  auto second = std::make_shared<Subscriber>();
  ASSERT_EQ(processor_->SetEventLogSubscriber(first), 0);
  // The second registration is refused with kAlreadyDone, and the first subscriber stays
  // registered.
  EXPECT_EQ(processor_->SetEventLogSubscriber(second), ulo::result::kAlreadyDone);
  EXPECT_TRUE(Has("Failed to set subscriber 0x"));
  EXPECT_TRUE(Has(" already set"));
  processor_->ProcessEventLogUpdatedEvent();
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 0);
  processor_->ResetEventLogSubscriber();
  processor_->ResetEventLogSubscriber();  // an empty slot stays empty
  ASSERT_EQ(processor_->SetEventLogSubscriber(second), 0);
  processor_->ProcessEventLogUpdatedEvent();
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
}

// The exception comes out of the subscriber's callback. It must not escape the handler, which
// still returns 0.
TEST_P(DriverEventsProcessorTest, ThrowingSubscriberIsSwallowed) {
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->action = [] { throw std::runtime_error("subscriber broke"); };
  ASSERT_EQ(processor_->SetEventLogSubscriber(subscriber), 0);
  EXPECT_EQ(processor_->ProcessEventLogUpdatedEvent(), 0);
  EXPECT_TRUE(Has("Exception occurred during event log updated event handling"));
}

TEST_P(DriverEventsProcessorTest, SubscriberMayChangeTheSlotOnItsOwnOrAnotherThread) {
  auto subscriber = std::make_shared<Subscriber>();
  auto replacement = std::make_shared<Subscriber>();
  // Re-entering on the listener's own thread.
  subscriber->action = [&] {
    // These run inside the notification on the same thread. They succeed only because the slot's
    // lock can be re-entered by the thread that owns it.
    processor_->ResetEventLogSubscriber();
    EXPECT_EQ(processor_->SetEventLogSubscriber(replacement), 0);
  };
  ASSERT_EQ(processor_->SetEventLogSubscriber(subscriber), 0);
  processor_->ProcessEventLogUpdatedEvent();
  EXPECT_EQ(subscriber->calls, 1);
  // The slot now holds the replacement, so this notification reaches the replacement and not the
  // original subscriber.
  processor_->ProcessEventLogUpdatedEvent();
  EXPECT_EQ(replacement->calls, 1);

  // Waiting for another thread that resets the slot: it must not wait for the notification.
  replacement->action = [&] {
    // A second thread resets the slot while the notification is still running. If the processor
    // held the lock across the callback, that thread would block and the wait would time out after
    // 30 seconds.
    auto done = std::async(std::launch::async, [&] { processor_->ResetEventLogSubscriber(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "deadlocked";
  };
  processor_->ProcessEventLogUpdatedEvent();
  // The notification already in progress is counted even though the slot was emptied during it.
  EXPECT_EQ(replacement->calls, 2);
  processor_->ProcessEventLogUpdatedEvent();
  // The slot is empty now, so no further call reaches the replacement.
  EXPECT_EQ(replacement->calls, 2);
}

// These tests run only on the UEFI GPT machine profile.
INSTANTIATE_TEST_SUITE_P(Profiles, DriverEventsProcessorTest,
                         ::testing::Values(tools::machine_maker::Profile::kUefiGpt), testing::ProfileName);

}  // namespace
}  // namespace fde::endpoint
