// The event fetcher as a queue over a real audit area, what its failures leave behind, and
// what a power cut at any write of a removal leaves; and the writer stub, which stores
// nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/event_writer_creator.h"
#include "audit/event_writer_stub.h"
#include "audit/ievent_fetcher.h"
#include "audit/ievent_serializer.h"
#include "audit_area_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;

const v10::Serializer kSerializer;

std::shared_ptr<IEventFetcher> MakeFetcher(const std::shared_ptr<streams::ISectorStream>& area) {
  std::shared_ptr<IEventFetcher> fetcher;
  RequireSuccess(EventFetcherCreator::CreateEventFetcher(area, &fetcher), "Creating the event fetcher");
  return fetcher;
}

// A log with events 2, 3, ... (StorageCreated with value = id).
void WriteEvents(Area& area, int count) {
  ASSERT_TRUE(CreateLog(area.memory));
  std::shared_ptr<IEventWriter> writer;
  ASSERT_EQ(EventWriterCreator::CreateEventWriter(area.memory, std::make_shared<StepClock>(SampleTime()), &writer), 0);
  for (int i = 0; i < count; ++i) ASSERT_EQ(writer->PutStorageCreatedEvent(2 + i), 0);
}

std::uint64_t FrontId(IEventFetcher& fetcher) {
  SerializedEvent event;
  EXPECT_EQ(fetcher.GetFrontEvent(event), 0);
  return event.head.eventId;
}

TEST(EventFetcher, HandsOutTheOldestEventUntilItIsPopped) {
  Area area(128);
  WriteEvents(area, 3);
  const auto fetcher = MakeFetcher(area.memory);

  SerializedEvent event;
  ASSERT_EQ(fetcher->GetFrontEvent(event), 0);
  EXPECT_EQ(event.head.eventId, 2u);
  EXPECT_EQ(event.head.type, 1u);
  std::shared_ptr<IEventSerializer> serializer;
  ASSERT_EQ(EventSerializerCreator::CreateEventSerializer(serializer), 0);
  StorageCreatedEvent record;
  ASSERT_EQ(serializer->Deserialize(event, record), 0);
  EXPECT_EQ(record.value, 2u);
  // The event now waits in the header, outside the ring.
  LogState log = Reopen(area.memory->bytes());
  EXPECT_TRUE(log.has_held);
  EXPECT_EQ(log.items.size(), 2u);

  EXPECT_EQ(FrontId(*fetcher), 2u);
  ASSERT_EQ(fetcher->PopFrontEvent(), 0);
  EXPECT_EQ(FrontId(*fetcher), 3u);
  ASSERT_EQ(fetcher->PopFrontEvent(), 0);
  ASSERT_EQ(fetcher->PopFrontEvent(), 0);
  log = Reopen(area.memory->bytes());
  EXPECT_FALSE(log.has_held);
  EXPECT_TRUE(log.items.empty());
  EXPECT_EQ(log.event_id, 4u);
}

TEST(EventFetcher, EmptyLogHasNoFrontButPopSucceeds) {
  Area area(128);
  ASSERT_TRUE(CreateLog(area.memory));
  const LogState before = Reopen(area.memory->bytes());
  const auto fetcher = MakeFetcher(area.faulty);
  SerializedEvent event;
  event.head.eventId = 77;
  {
    CapturingTracer tracer;
    EXPECT_EQ(fetcher->GetFrontEvent(event), ulo::result::kInvalidState);
    EXPECT_TRUE(tracer.Contains("code, message: Storage is empty"));
    EXPECT_TRUE(tracer.Contains("code, message: Failed to get front event"));
  }
  EXPECT_EQ(event.head.eventId, 77u);
  EXPECT_EQ(Reopen(area.memory->bytes()), before);
  EXPECT_EQ(fetcher->PopFrontEvent(), 0);
  EXPECT_EQ(Reopen(area.memory->bytes()), before);
}

// A front item that is not an event stays at the front: the failed call saves nothing.
TEST(EventFetcher, UndecodableFrontStaysWhereItIs) {
  Area area(128);
  ASSERT_TRUE(CreateLog(area.memory));
  {
    ft::v10::WriteableContainer container;
    std::shared_ptr<v10::IHeader> header;
    std::shared_ptr<IBuffer> ring;
    ASSERT_EQ(container.Open(area.memory), 0);
    ASSERT_EQ(DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring), 0);
    ASSERT_EQ(ring->PushItem(Bytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'v', 'e', 'n', 't'})), 0);
    BufferState state;
    ring->GetState(&state);
    header->SetBufferState(state);
    ASSERT_EQ(header->SaveHeader(*container.GetDataStream()), 0);
    ASSERT_EQ(container.Close(), 0);
  }
  const LogState before = Reopen(area.memory->bytes());
  const auto fetcher = MakeFetcher(area.memory);
  for (int i = 0; i < 2; ++i) {
    CapturingTracer tracer;
    SerializedEvent event;
    EXPECT_LT(fetcher->GetFrontEvent(event), 0);
    EXPECT_TRUE(tracer.Contains("code, message: Failed to deserialize event"));
    EXPECT_EQ(Reopen(area.memory->bytes()), before);
  }
}

TEST(EventFetcher, CreatorRefusesAMissingStream) {
  std::shared_ptr<IEventFetcher> fetcher;
  CapturingTracer tracer;
  EXPECT_EQ(EventFetcherCreator::CreateEventFetcher(nullptr, &fetcher), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("code, message: Invalid storage object"));
  EXPECT_TRUE(tracer.Contains("code, message: Failed to initialize object"));
  EXPECT_EQ(fetcher, nullptr);
}

// A power cut after any single write of a removal: the next open finds the queue before or
// after it, never the header ahead of its ring or the reverse.
TEST(EventFetcher, PowerCutAtEveryWriteOfAPopLeavesOldOrNewLog) {
  for (const bool taken : {false, true}) {
    for (const bool torn : {false, true}) {
      SCOPED_TRACE(std::string(taken ? "after GetFrontEvent" : "without GetFrontEvent") + (torn ? ", torn" : ""));
      Area area(128);
      WriteEvents(area, 3);
      if (taken) {
        ASSERT_EQ(FrontId(*MakeFetcher(area.memory)), 2u);
      }
      ExpectOldOrNewAfterEveryPowerCut(
          area.memory->bytes(), [](const auto& stream) { MakeFetcher(stream)->PopFrontEvent(); }, torn);
    }
  }
}

// A removal whose flush succeeded is done even when the close after it fails: reporting
// it as failed would invite a second removal, which would drop another event.
TEST(EventFetcher, CloseFailureAfterTheFlushReportsTheRemovalAsDone) {
  Area area(128);
  WriteEvents(area, 3);
  ASSERT_EQ(FrontId(*MakeFetcher(area.memory)), 2u);
  const Image image = area.memory->bytes();
  Area counted(image);
  ASSERT_EQ(MakeFetcher(counted.faulty)->PopFrontEvent(), 0);
  const LogState popped = Reopen(counted.memory->bytes());

  Area failing(image);
  failing.faulty->FailWrite(counted.faulty->write_count() - 1);
  CapturingTracer tracer;
  EXPECT_EQ(MakeFetcher(failing.faulty)->PopFrontEvent(), 0);
  EXPECT_TRUE(tracer.Contains("code, message: Failed to close FT container!"));
  EXPECT_TRUE(tracer.Contains("EventFetcher::PopFrontEvent("));
  EXPECT_EQ(Reopen(failing.memory->bytes()), popped);
  EXPECT_EQ(FrontId(*MakeFetcher(failing.memory)), 3u);
}

// Whichever single write of a removal or a taking fails, the call reported as failed left
// the queue as it was and one reported as done changed it: a caller that retries a removal
// it was told had failed never drops a second, unread event.
TEST(EventFetcher, EveryFailedWriteIsReportedAsTheLogHoldsIt) {
  struct Case {
    const char* name;
    bool taken;  // the front event was handed out before
    std::function<ulo::ResultCode(IEventFetcher&)> call;
  };
  const std::vector<Case> cases = {
      {"pop", false, [](IEventFetcher& f) { return f.PopFrontEvent(); }},
      {"pop after taking", true, [](IEventFetcher& f) { return f.PopFrontEvent(); }},
      {"take the front", false,
       [](IEventFetcher& f) {
         SerializedEvent event;
         return f.GetFrontEvent(event);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area(128);
    WriteEvents(area, 3);
    if (c.taken) {
      ASSERT_EQ(FrontId(*MakeFetcher(area.memory)), 2u);
    }
    ExpectReportedResultAfterEveryFailedWrite(area.memory->bytes(),
                                              [&](const auto& stream) { return c.call(*MakeFetcher(stream)); });
  }
}

// Every Put of the stub succeeds without a log; the update events trace only their end.
TEST(EventWriterStub, PutsSucceedAndTraceOnly) {
  std::shared_ptr<IEventWriter> stub;
  ASSERT_EQ(EventWriterStubCreator::CreateEventWriter(&stub), 0);
  const ByteVector bytes = Bytes({1, 2});
  const Utf16Text text;
  const std::uint32_t code = 3;
  const std::uint64_t value = 4;
  int calls = 0;
  const auto run = [&](const char* name, std::size_t lines, const auto& put) {
    CapturingTracer tracer;
    const ulo::ResultCode rc = put();
    ++calls;
    EXPECT_EQ(tracer.lines().size(), lines) << name;
    EXPECT_EQ(tracer.Count(std::string("fde::audit::EventWriterStub<0>::") + name + "("), lines) << name;
    EXPECT_TRUE(tracer.Contains(")\tEND: 0x00000000")) << name;
    EXPECT_EQ(rc, 0) << name;
  };
  run("PutStorageCreatedEvent", 2, [&] { return stub->PutStorageCreatedEvent(1); });
  run("PutStorageCorruptedEvent", 2, [&] { return stub->PutStorageCorruptedEvent(1, 2); });
  run("PutDiskConversionStartedEvent", 2, [&] { return stub->PutDiskConversionStartedEvent(code, code, code, value, code); });
  run("PutDiskConversionStatusChangedEvent", 2,
      [&] { return stub->PutDiskConversionStatusChangedEvent(code, code, code, value, value); });
  run("PutDiskConversionAreaFailedEvent", 2,
      [&] { return stub->PutDiskConversionAreaFailedEvent(code, code, code, value, value, value, value, -1); });
  run("PutDiskUnlockedEvent", 2, [&] { return stub->PutDiskUnlockedEvent(); });
  run("PutDiskAuthenticationDataChangedEvent", 2, [&] { return stub->PutDiskAuthenticationDataChangedEvent(); });
  run("PutPrebootStartedEvent", 2, [&] { return stub->PutPrebootStartedEvent(nullptr, 1000); });
  run("PutPrebootFinishedEvent", 2, [&] { return stub->PutPrebootFinishedEvent(code); });
  run("PutUserAuthenticationByPasswordFailedEvent", 2, [&] { return stub->PutUserAuthenticationByPasswordFailedEvent(text); });
  run("PutUserAuthenticationByPasswordSucceededEvent", 2,
      [&] { return stub->PutUserAuthenticationByPasswordSucceededEvent(text, bytes, bytes); });
  run("PutUserAuthenticationByTokenFailedEvent", 2, [&] { return stub->PutUserAuthenticationByTokenFailedEvent(bytes, bytes); });
  run("PutUserAuthenticationByTokenSucceededEvent", 2,
      [&] { return stub->PutUserAuthenticationByTokenSucceededEvent(bytes, bytes, bytes, bytes); });
  run("PutAuthenticationDataAccountChangedEvent", 2,
      [&] { return stub->PutAuthenticationDataAccountChangedEvent(bytes, text, code); });
  run("PutAuthenticationDataAccountCredentialsChangedEvent", 2,
      [&] { return stub->PutAuthenticationDataAccountCredentialsChangedEvent(bytes, text, code, 0, code); });
  run("PutAccessRecoveryStartedEvent", 2, [&] { return stub->PutAccessRecoveryStartedEvent(); });
  run("PutAccessRecoverySucceededEvent", 2, [&] { return stub->PutAccessRecoverySucceededEvent(bytes, text); });
  run("PutAccessRecoveryFailedEvent", 2, [&] { return stub->PutAccessRecoveryFailedEvent(); });
  run("PutSsoCredentialsAvailableEvent", 2, [&] { return stub->PutSsoCredentialsAvailableEvent(bytes, code); });
  run("PutSsoCredentialsSynchronizedEvent", 2, [&] { return stub->PutSsoCredentialsSynchronizedEvent(bytes, code); });
  run("PutUpdateInitiatedEvent", 1, [&] { return stub->PutUpdateInitiatedEvent(); });
  run("PutUpdateCompletedEvent", 1, [&] { return stub->PutUpdateCompletedEvent(); });
  run("PutUpdateRolledBackEvent", 1, [&] { return stub->PutUpdateRolledBackEvent(); });
  run("PutCompatibilityCheckStatusChangedEvent", 2, [&] { return stub->PutCompatibilityCheckStatusChangedEvent(code, code); });
  EXPECT_EQ(calls, 24);
}

}  // namespace
}  // namespace fde::audit::test
