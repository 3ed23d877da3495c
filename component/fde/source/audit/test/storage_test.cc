// The event queue over header and ring, and the merging of evicted events into overflow
// records: the worked examples, the limits of small rings, and rings holding damage.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audit/data_helper.h"
#include "audit/storage.h"
#include "audit/v10/merger.h"
#include "audit_log_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;

struct Log {
  // A ring of `slots` slots over a stream of its own.
  static Log WithSlots(std::uint32_t slots) {
    Log log;
    auto stream = std::make_shared<MemoryByteStream>(slots * 1024);
    log.memory = stream;
    log.ring_stream = stream;
    EXPECT_EQ(BufferCreator::CreateBuffer(0x10000, stream, BufferState{slots * 1024, 0, 0}, log.ring), 0);
    log.header = std::make_shared<v10::Header>();
    EXPECT_EQ(StorageCreator::CreateStorage(log.header, log.ring, log.storage), 0);
    return log;
  }

  std::shared_ptr<v10::Merger> MergerFor(std::uint64_t overflow_id) const {
    return std::make_shared<v10::Merger>(3, overflow_id, SampleDiskId(), serializer, clock);
  }
  // Pushes the event `id` with the merger a writer would make for it.
  ulo::ResultCode Push(std::uint64_t id, std::uint32_t type = 8, std::uint32_t* merged = nullptr) const {
    auto merger = MergerFor(id + 1);
    const ulo::ResultCode rc = storage->Push(EventBlob(*serializer, id, type), *merger);
    if (merged != nullptr) *merged = merger->GetMergedCount();
    return rc;
  }
  std::vector<ByteVector> Items() const {
    BufferState state;
    ring->GetState(&state);
    std::shared_ptr<IBufferEnumerator> walker;
    EXPECT_EQ(BufferCreator::CreateEnumerator(0x10000, ring_stream, state, walker), 0);
    std::vector<ByteVector> items;
    for (; walker->HasCurrent(); walker->MoveNext()) {
      items.emplace_back();
      EXPECT_EQ(walker->GetCurrent(&items.back()), 0);
    }
    return items;
  }
  std::vector<std::uint64_t> Ids() const {
    std::vector<std::uint64_t> ids;
    for (const ByteVector& item : Items()) ids.push_back(HeadOf(*serializer, item).eventId);
    return ids;
  }
  std::uint32_t FreeSlots() const {
    std::uint32_t free = 0;
    ring->GetFreeSpace(&free);
    return free / 1024;
  }
  BufferState HeaderState() const {
    BufferState state;
    header->GetBufferState(&state);
    return state;
  }
  BufferState RingState() const {
    BufferState state;
    ring->GetState(&state);
    return state;
  }

  std::shared_ptr<MemoryByteStream> memory;
  std::shared_ptr<const streams::IByteStream> ring_stream;
  std::shared_ptr<v10::IHeader> header;
  std::shared_ptr<IBuffer> ring;
  std::shared_ptr<IStorage> storage;
  std::shared_ptr<v10::Serializer> serializer = std::make_shared<v10::Serializer>();
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
};

// The log a new audit area holds: made by the data helper over a whole data stream.
Log OverDataStream(std::size_t data_bytes) {
  auto data = std::make_shared<MemoryByteStream>(data_bytes);
  Log log;
  EXPECT_EQ(DataHelper::CreateStorage(platform::GUID{}, 0, data), 0);
  EXPECT_EQ(DataHelper::LoadForWrite(data, &log.header, &log.ring), 0);
  EXPECT_EQ(StorageCreator::CreateStorage(log.header, log.ring, log.storage), 0);
  // Items() reads the ring through a window of its own.
  class Window final : public streams::IByteStream {
   public:
    explicit Window(std::shared_ptr<MemoryByteStream> data) : data_(std::move(data)) {}
    ulo::ResultCode Read(std::uint64_t offset, std::uint32_t count, void* buffer) const noexcept override {
      return data_->Read(offset + 1265, count, buffer);
    }
    ulo::ResultCode Write(std::uint64_t, std::uint32_t, const void*) noexcept override {
      return ulo::result::kNotSupported;
    }
    std::uint64_t GetSize() const noexcept override { return (data_->GetSize() - 1265) / 1024 * 1024; }
    ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

   private:
    std::shared_ptr<MemoryByteStream> data_;
  };
  log.ring_stream = std::make_shared<Window>(data);
  return log;
}

class CountingMerger final : public IMerger {
 public:
  ulo::ResultCode Merge(const ByteVector&) noexcept override {
    ++calls;
    return 0;
  }
  ulo::ResultCode GetMergeResult(ByteVector*) noexcept override {
    ++calls;
    return 0;
  }
  int calls = 0;
};

TEST(AuditStorage, FrontAndPopWalkTheEventsOldestFirst) {
  const Log log = Log::WithSlots(8);
  CapturingTracer tracer;
  ByteVector front = Bytes({42});
  EXPECT_EQ(log.storage->GetFront(&front), ulo::result::kInvalidState);
  EXPECT_TRUE(tracer.Contains("Storage is empty"));
  EXPECT_EQ(ToStd(front), std::vector<std::uint8_t>{42});
  EXPECT_EQ(log.storage->Pop(), 0);  // nothing to drop: nothing changes
  EXPECT_FALSE(log.header->HasEvent());

  for (std::uint64_t id = 1; id <= 3; ++id) ASSERT_EQ(log.Push(id), 0);
  EXPECT_EQ(log.HeaderState(), (BufferState{8192, 3072, 0}));
  ASSERT_EQ(log.storage->GetFront(&front), 0);
  EXPECT_EQ(HeadOf(*log.serializer, front).eventId, 1u);
  EXPECT_TRUE(log.header->HasEvent());
  EXPECT_EQ(log.HeaderState(), (BufferState{8192, 3072, 1024}));  // moved out of the ring
  ASSERT_EQ(log.storage->GetFront(&front), 0);                    // the same event again
  EXPECT_EQ(HeadOf(*log.serializer, front).eventId, 1u);
  EXPECT_EQ(log.HeaderState().tail, 1024u);

  ASSERT_EQ(log.storage->Pop(), 0);
  ASSERT_EQ(log.storage->GetFront(&front), 0);
  EXPECT_EQ(HeadOf(*log.serializer, front).eventId, 2u);
  ASSERT_EQ(log.storage->Pop(), 0);
  ASSERT_EQ(log.storage->Pop(), 0);
  EXPECT_FALSE(log.header->HasEvent());
  EXPECT_EQ(log.storage->GetFront(&front), ulo::result::kInvalidState);
}

TEST(AuditStorage, PushWithRoomNeverMerges) {
  const Log log = Log::WithSlots(3);
  CountingMerger merger;
  CapturingTracer tracer;
  ASSERT_EQ(log.storage->Push(EventBlob(*log.serializer, 1), merger), 0);
  ASSERT_EQ(log.storage->Push(EventBlob(*log.serializer, 2), merger), 0);
  EXPECT_EQ(merger.calls, 0);
  EXPECT_FALSE(tracer.Contains("Merged audit events="));
  EXPECT_EQ(log.HeaderState(), log.RingState());
  EXPECT_EQ(log.FreeSlots(), 0u);
}

TEST(AuditStorage, ElevenSlotExampleAccumulatesCoverage) {
  const Log log = Log::WithSlots(11);
  // Odd ids are type 8, even ids type 10.
  const auto type_of = [](std::uint64_t id) { return id % 2 != 0 ? 8u : 10u; };
  for (std::uint64_t id = 1; id <= 10; ++id) ASSERT_EQ(log.Push(id, type_of(id)), 0);
  EXPECT_EQ(log.FreeSlots(), 0u);

  CapturingTracer tracer;
  std::uint32_t merged = 0;
  ASSERT_EQ(log.Push(11, type_of(11), &merged), 0);
  EXPECT_EQ(merged, 2u);
  EXPECT_TRUE(tracer.Contains("Merged audit events=2"));
  EXPECT_EQ(log.Ids(), (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(log.FreeSlots(), 0u);
  const OverflowEvent first = OverflowOf(*log.serializer, log.Items().back());
  EXPECT_EQ(first.eventId, 12u);
  EXPECT_EQ(first.version, 3u);
  EXPECT_EQ(first.diskId, SampleDiskId());
  EXPECT_EQ(first.firstDeletedEventId, 1u);
  EXPECT_EQ(first.lastDeletedEventId, 2u);
  EXPECT_EQ(std::vector<std::uint32_t>(first.deletedEventTypeIds.begin(), first.deletedEventTypeIds.end()),
            (std::vector<std::uint32_t>{8, 10}));
  EXPECT_EQ(log.HeaderState(), log.RingState());

  ASSERT_EQ(log.Push(13, type_of(13), &merged), 0);  // merges 3 and 4, stores 13 and 14
  EXPECT_EQ(merged, 2u);
  for (std::uint64_t id = 15; id <= 19; id += 2) ASSERT_EQ(log.Push(id, type_of(id)), 0);
  EXPECT_EQ(log.Ids(), (std::vector<std::uint64_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));

  // Evicting 11 and the overflow record 12: its range and types pass into the new record.
  log.clock->time.minute = 30;
  ASSERT_EQ(log.Push(21, 24), 0);
  const OverflowEvent second = OverflowOf(*log.serializer, log.Items().back());
  EXPECT_EQ(second.eventId, 22u);
  EXPECT_EQ(second.firstDeletedEventId, 1u);
  EXPECT_EQ(second.lastDeletedEventId, 12u);
  EXPECT_EQ(std::vector<std::uint32_t>(second.deletedEventTypeIds.begin(), second.deletedEventTypeIds.end()),
            (std::vector<std::uint32_t>{8, 3, 10}));
  EXPECT_EQ(second.recordTime.minute, 30);
}

TEST(AuditStorage, FullRingOf2049SlotsMerges410) {
  // The area's full data stream: 0x200A00 bytes, the header, then 2049 slots.
  const Log log = OverDataStream(0x200A00);
  EXPECT_EQ(log.HeaderState().size, 2049u * 1024);
  const std::uint32_t types[] = {12, 13, 8, 12, 24, 10};
  for (std::uint64_t id = 1; id <= 2048; ++id) ASSERT_EQ(log.Push(id, types[id % 6]), 0) << id;
  EXPECT_EQ(log.FreeSlots(), 0u);
  CapturingTracer tracer;
  std::uint32_t merged = 0;
  ASSERT_EQ(log.Push(2049, 11, &merged), 0);
  EXPECT_EQ(merged, 410u);
  EXPECT_TRUE(tracer.Contains("Merged audit events=410"));
  EXPECT_EQ(log.FreeSlots(), 408u);
  const std::vector<std::uint64_t> ids = log.Ids();
  ASSERT_EQ(ids.size(), 2048u - 410 + 2);
  EXPECT_EQ(ids.front(), 411u);
  EXPECT_EQ(ids[ids.size() - 2], 2049u);
  const OverflowEvent record = OverflowOf(*log.serializer, log.Items().back());
  EXPECT_EQ(record.eventId, 2050u);
  EXPECT_EQ(record.firstDeletedEventId, 1u);
  EXPECT_EQ(record.lastDeletedEventId, 410u);
  // Distinct types in order of first appearance: ids 1, 2, 3, ... have types 13, 8, 12, 24, 10.
  EXPECT_EQ(std::vector<std::uint32_t>(record.deletedEventTypeIds.begin(), record.deletedEventTypeIds.end()),
            (std::vector<std::uint32_t>{13, 8, 12, 24, 10}));
}

// A slot holds 1020 bytes of payload. An event of exactly that size is stored whatever the
// ring holds; one byte more is refused with the ring's code before anything is evicted,
// however much room the ring has.
TEST(AuditStorage, EventsUpToASlotsPayloadAreStoredAndLargerRefusedBeforeAnyEviction) {
  struct Case {
    const char* name;
    std::uint64_t stored;  // events in a ring of 11 slots (10 fit)
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {"full ring, largest event", 10, 1020, true},
      {"a fifth of the ring free, largest event", 8, 1020, true},  // two free slots: capacity / 5
      {"empty ring, largest event", 0, 1020, true},
      {"full ring", 10, 1021, false},
      {"a fifth of the ring free", 8, 2100, false},
      {"empty ring", 0, 1021, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Log log = Log::WithSlots(11);
    for (std::uint64_t id = 1; id <= c.stored; ++id) ASSERT_EQ(log.Push(id), 0);
    const BufferState before = log.RingState();
    const BufferState header_before = log.HeaderState();
    const std::vector<std::uint64_t> ids = log.Ids();
    CapturingTracer tracer;
    auto merger = log.MergerFor(c.stored + 2);
    const ByteVector event = Bytes(std::vector<std::uint8_t>(c.size, 1));
    const ulo::ResultCode rc = log.storage->Push(event, *merger);
    if (c.accepted) {
      EXPECT_EQ(rc, 0);
      if (rc != 0) continue;
      // Only a full ring evicts (down to a fifth free) and appends its overflow record.
      const bool evicted = c.stored == 10;
      EXPECT_EQ(merger->GetMergedCount(), evicted ? 2u : 0u);
      const std::vector<ByteVector> items = log.Items();
      ASSERT_EQ(items.size(), c.stored + 1 - (evicted ? 1 : 0));
      EXPECT_EQ(ToStd(items[items.size() - (evicted ? 2 : 1)]), ToStd(event));
      EXPECT_EQ(log.HeaderState(), log.RingState());
      continue;
    }
    EXPECT_EQ(rc, ulo::result::kInvalidArgument);
    EXPECT_EQ(merger->GetMergedCount(), 0u);
    EXPECT_TRUE(tracer.Contains("code, message: Failed to push item"));
    EXPECT_FALSE(tracer.Contains("Not merged!"));
    EXPECT_EQ(log.RingState(), before);
    EXPECT_EQ(log.HeaderState(), header_before);
    EXPECT_EQ(log.Ids(), ids);
  }
}

TEST(AuditStorage, FailedPushesLeaveTheHeaderAlone) {
  {
    // Six slots: a fifth of the capacity is one slot, so the overflow record finds no room.
    const Log log = Log::WithSlots(6);
    for (std::uint64_t id = 1; id <= 5; ++id) ASSERT_EQ(log.Push(id), 0);
    const BufferState before = log.HeaderState();
    CapturingTracer tracer;
    std::uint32_t merged = 0;
    EXPECT_EQ(log.Push(6, 8, &merged), ulo::result::kOutOfSpace);
    EXPECT_EQ(merged, 1u);
    EXPECT_TRUE(tracer.Contains("Failed to push merge result"));
    EXPECT_TRUE(tracer.Contains("Buffer is full"));
    EXPECT_EQ(log.HeaderState(), before);
  }
  {
    CapturingTracer tracer;
    const Log log = Log::WithSlots(4);
    ByteVector out = Bytes({1});
    EXPECT_EQ(log.MergerFor(1)->GetMergeResult(&out), ulo::result::kInvalidState);
    EXPECT_TRUE(tracer.Contains("Not merged!"));
    EXPECT_EQ(ToStd(out), std::vector<std::uint8_t>{1});
  }
}

TEST(AuditStorage, UnreadableOldestEventsAreEvictedWithoutAFreezingLog) {
  // A slot whose blob does not decode, and one whose length word is damaged: both leave the
  // ring without a record, the decodable ones are merged, and the log keeps taking events.
  const Log log = Log::WithSlots(11);
  auto merger = log.MergerFor(0);
  ASSERT_EQ(log.storage->Push(Bytes({'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'b'}), *merger), 0);
  for (std::uint64_t id = 2; id <= 10; ++id) ASSERT_EQ(log.Push(id), 0);
  CapturingTracer tracer;
  std::uint32_t merged = 0;
  ASSERT_EQ(log.Push(11, 8, &merged), 0);
  EXPECT_EQ(merged, 1u);
  EXPECT_TRUE(tracer.Contains("Undecodable audit event evicted without merging"));
  const OverflowEvent record = OverflowOf(*log.serializer, log.Items().back());
  EXPECT_EQ(record.firstDeletedEventId, 2u);
  EXPECT_EQ(record.lastDeletedEventId, 2u);

  // Now damage the length words of the two oldest slots (events 3 and 4).
  auto& bytes = log.memory->bytes;
  const BufferState state = log.RingState();
  for (std::uint32_t slot = 0; slot < 2; ++slot) bytes[(state.tail + slot * 1024) % state.size + 2] = 0x7F;
  tracer.Clear();
  ASSERT_EQ(log.Push(13, 8, &merged), 0);
  EXPECT_EQ(merged, 0u);  // nothing decodable was evicted: no record
  EXPECT_EQ(tracer.Count("Unreadable audit event slot evicted without merging"), 2u);
  EXPECT_FALSE(tracer.Contains("Merged audit events="));
  EXPECT_EQ(log.Ids(), (std::vector<std::uint64_t>{5, 6, 7, 8, 9, 10, 11, 12, 13}));
  ASSERT_EQ(log.Push(14), 0);
}

}  // namespace
}  // namespace fde::audit::test
