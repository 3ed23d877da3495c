// The slot ring and its enumerator: the state checks, the slot bytes, full and empty rings,
// wrapping, and damaged slots.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audit/v10/circular_buffer.h"
#include "audit_log_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;

// The wrapper owns a memory stream and a version 0x10000 buffer over it. A default state gets its
// size from the stream, so Ring(4096) starts as {size 4096, head 0, tail 0}.
struct Ring {
  explicit Ring(std::uint32_t size, BufferState state = {}) : stream(std::make_shared<MemoryByteStream>(size)) {
    // A size of zero means "use the stream size". A nonzero size is kept as given, which is how a
    // mismatch can be tested.
    if (state.size == 0) state.size = size;
    EXPECT_EQ(BufferCreator::CreateBuffer(0x10000, stream, state, buffer), 0);
  }
  // Each call builds a new enumerator from the buffer's state at that moment. It sees the pushes
  // and pops made before the call, but none made after it.
  std::shared_ptr<IBufferEnumerator> Enumerator() const {
    BufferState state;
    buffer->GetState(&state);
    std::shared_ptr<IBufferEnumerator> out;
    EXPECT_EQ(BufferCreator::CreateEnumerator(0x10000, stream, state, out), 0);
    return out;
  }
  std::uint32_t Free() const {
    std::uint32_t free = 0;
    buffer->GetFreeSpace(&free);
    return free;
  }
  BufferState State() const {
    BufferState state;
    buffer->GetState(&state);
    return state;
  }
  std::shared_ptr<MemoryByteStream> stream;
  std::shared_ptr<IBuffer> buffer;
};

// Returns `size` bytes, each equal to `fill`.
ByteVector Item(std::size_t size, std::uint8_t fill) { return Bytes(std::vector<std::uint8_t>(size, fill)); }

TEST(AuditRing, CreatorsRefuseStatesInTheirOrder) {
  struct Case {
    std::uint32_t stream_size;
    BufferState state;
    std::uint32_t version;
    ulo::ResultCode code;
    const char* text;
  };
  // Each case breaks one check, except the tail-5000 case, which breaks both the range check and
  // the alignment check. The messages show that the slot is 1024 bytes and that the minimum size
  // is two slots, 2048 bytes. 0x20000 appears in the message as 131072.
  const Case cases[] = {
      {4096, {4096, 0, 0}, 0x20000, ulo::result::kInvalidVersion, "Invalid version:131072"},
      {4096, {5120, 0, 0}, 0x10000, ulo::result::kInvalidArgument, "Incorrect stream size"},
      {4096, {4096, 4096, 0}, 0x10000, ulo::result::kInvalidArgument, "Invalid head position! Size:4096, Head:4096"},
      // Range checks come before alignment.
      {4096, {4096, 0, 5000}, 0x10000, ulo::result::kInvalidArgument, "Size:4096, Tail:5000"},
      {4000, {4000, 0, 0}, 0x10000, ulo::result::kInvalidArgument, "Size is not aligned! Size:4000, Item:1024"},
      {4096, {4096, 1000, 0}, 0x10000, ulo::result::kInvalidArgument, "Head is not aligned! Head:1000, Item:1024"},
      {4096, {4096, 0, 1000}, 0x10000, ulo::result::kInvalidArgument, "Tail is not aligned! Tail:1000, Item:1024"},
      {1024, {1024, 0, 0}, 0x10000, ulo::result::kInvalidArgument, "Size is too short! Size:1024, Min:2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto stream = std::make_shared<MemoryByteStream>(c.stream_size);
    CapturingTracer tracer;
    std::shared_ptr<IBuffer> buffer;
    // Both creators run the same checks, so each one must fail with the same code and leave its
    // out-pointer null.
    EXPECT_EQ(BufferCreator::CreateBuffer(c.version, stream, c.state, buffer), c.code);
    EXPECT_EQ(buffer, nullptr);
    std::shared_ptr<IBufferEnumerator> enumerator;
    EXPECT_EQ(BufferCreator::CreateEnumerator(c.version, stream, c.state, enumerator), c.code);
    EXPECT_EQ(enumerator, nullptr);
    // The count is 2 because each creator logs the text once.
    EXPECT_EQ(tracer.Count(c.text), 2u);
    // The two initialization messages are checked only for argument failures, not for the version
    // case.
    if (c.code == ulo::result::kInvalidArgument) {
      EXPECT_EQ(tracer.Count("Failed to initialize object"), 2u);
      EXPECT_TRUE(tracer.Contains("Failed to initialize base"));
    }
  }
}

TEST(AuditRing, TwoSlotRingHoldsOneItem) {
  Ring ring(2048);
  // Two slots leave only 1024 bytes free. One slot always stays empty, so a full ring (head one
  // slot before tail, 1024 before 0 after wrapping) differs from an empty one, where head equals
  // tail.
  EXPECT_EQ(ring.Free(), 1024u);
  ASSERT_EQ(ring.buffer->PushItem(Item(10, 1)), 0);
  EXPECT_EQ(ring.State(), (BufferState{2048, 1024, 0}));
  EXPECT_EQ(ring.Free(), 0u);
  CapturingTracer tracer;
  // The write count is taken before the refused push, to show that the push wrote nothing to the
  // stream.
  const int writes = ring.stream->writes;
  EXPECT_EQ(ring.buffer->PushItem(Item(10, 2)), ulo::result::kOutOfSpace);
  EXPECT_TRUE(tracer.Contains("Buffer is full"));
  EXPECT_EQ(ring.stream->writes, writes);
}

TEST(AuditRing, FourSlotRingFillsDrainsAndWraps) {
  Ring ring(4096);
  std::uint32_t capacity = 0;
  ASSERT_EQ(ring.buffer->GetCapacity(&capacity), 0);
  // The capacity is 4096 minus the one slot that is kept empty, which gives 3072.
  EXPECT_EQ(capacity, 3072u);
  EXPECT_EQ(ring.Free(), 3072u);
  EXPECT_FALSE(ring.buffer->HasItems());
  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_EQ(ring.buffer->PushItem(Item(i, i)), 0);
  EXPECT_EQ(ring.State(), (BufferState{4096, 3072, 0}));
  EXPECT_EQ(ring.Free(), 0u);
  std::uint32_t count = 0;
  ring.Enumerator()->GetCount(&count);
  EXPECT_EQ(count, 3u);

  ByteVector out;
  ASSERT_EQ(ring.buffer->PopItem(&out), 0);
  EXPECT_EQ(ToStd(out), std::vector<std::uint8_t>{1});
  // The pop moves the tail one slot, from 0 to 1024, which frees 1024 bytes.
  EXPECT_EQ(ring.State(), (BufferState{4096, 3072, 1024}));
  EXPECT_EQ(ring.Free(), 1024u);
  ring.Enumerator()->GetCount(&count);
  EXPECT_EQ(count, 2u);

  // The next push writes the last slot and wraps the head to 0.
  ASSERT_EQ(ring.buffer->PushItem(Item(4, 4)), 0);
  // The head goes to 3072 + 1024 = 4096 and wraps to 0. That puts it one slot before the tail at
  // 1024, so the ring is full again.
  EXPECT_EQ(ring.State(), (BufferState{4096, 0, 1024}));
  EXPECT_EQ(ring.Free(), 0u);
  ring.Enumerator()->GetCount(&count);
  EXPECT_EQ(count, 3u);
  // The last slot starts at 3072. Its fourth byte is the low byte of the big-endian length word,
  // which here is 4.
  EXPECT_EQ(ring.stream->bytes[3072 + 3], 4);
  std::vector<std::vector<std::uint8_t>> walked;
  for (auto e = ring.Enumerator(); e->HasCurrent(); e->MoveNext()) {
    ASSERT_EQ(e->GetCurrent(&out), 0);
    walked.push_back(ToStd(out));
  }
  // The walk runs from the tail at 1024 to the head at 0 in push order, so item 1, which was
  // popped, is gone.
  EXPECT_EQ(walked, (std::vector<std::vector<std::uint8_t>>{{2, 2}, {3, 3, 3}, {4, 4, 4, 4}}));
}

TEST(AuditRing, SlotBytes) {
  Ring ring(4096);
  const std::vector<std::uint8_t> blob = ReadGolden("storage_created_blob.bin");
  ASSERT_EQ(blob.size(), 193u);
  ASSERT_EQ(ring.buffer->PushItem(Item(1020, 0x11)), 0);  // fills its slot to the last byte
  ASSERT_EQ(ring.buffer->PushItem(ByteVector{}), 0);      // only the length word
  ASSERT_EQ(ring.buffer->PushItem(Bytes(blob)), 0);       // at ring offset 2048
  const auto& bytes = ring.stream->bytes;
  // 0x03FC is 1020, the item's length. 4 + 1020 fills the slot, so byte 1023 is the last data
  // byte.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0, 0, 3, 0xFC}));
  EXPECT_EQ(bytes[1023], 0x11);
  // The empty item writes only a zero length word. Byte 1028 keeps the stream's starting 0xCC, the
  // same value that fills the unused rest of the third slot.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1024, bytes.begin() + 1028), (std::vector<std::uint8_t>(4, 0)));
  EXPECT_EQ(bytes[1028], 0xCC);
  // 0xC1 is 193, the length of the blob, which fills bytes 2052 to 2244.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 2048, bytes.begin() + 2052),
            (std::vector<std::uint8_t>{0, 0, 0, 0xC1}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 2052, bytes.begin() + 2245), blob);
  // 3072 - 2245 = 827 bytes of the third slot are left unwritten.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 2245, bytes.begin() + 3072), std::vector<std::uint8_t>(827, 0xCC));

  // The empty item reads back empty.
  ByteVector out;
  ASSERT_EQ(ring.buffer->PopItem(&out), 0);
  // The first pop takes the 1020-byte item and the second takes the empty one.
  ASSERT_EQ(ring.buffer->PopItem(&out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(AuditRing, OversizedItemIsRefusedBeforeAnythingIsWritten) {
  Ring ring(4096);
  CapturingTracer tracer;
  // With a 4-byte length word, 1020 is the largest item that fits. A 1021-byte item is refused
  // before any write, so the write count stays 0 and the state does not change.
  EXPECT_EQ(ring.buffer->PushItem(Item(1021, 1)), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid item size! Expected:1024, Provided:1021"));
  EXPECT_TRUE(tracer.Contains("Failed to write item"));
  EXPECT_EQ(ring.stream->writes, 0);
  EXPECT_EQ(ring.State(), (BufferState{4096, 0, 0}));
}

TEST(AuditRing, DamagedLengthWordMovesNothing) {
  Ring ring(4096);
  ASSERT_EQ(ring.buffer->PushItem(Item(5, 5)), 0);
  ASSERT_EQ(ring.buffer->PushItem(Item(6, 6)), 0);
  // These two bytes are the low half of the first slot's length word. They now read 0x03FD, which
  // is 1021, one byte more than a slot can hold.
  ring.stream->bytes[2] = 0x03;
  ring.stream->bytes[3] = 0xFD;  // 1021
  CapturingTracer tracer;
  ByteVector out = Bytes({7});
  // The pop fails and does not move the tail, and out keeps its 7.
  EXPECT_EQ(ring.buffer->PopItem(&out), ulo::result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("Invalid data size! Provided: 1021, Expected:1024"));
  EXPECT_EQ(ring.State(), (BufferState{4096, 2048, 0}));
  EXPECT_EQ(ToStd(out), std::vector<std::uint8_t>{7});
  auto enumerator = ring.Enumerator();
  // The enumerator fails on the same slot but still reports it as current, so a walk does not step
  // past it on its own.
  EXPECT_EQ(enumerator->GetCurrent(&out), ulo::result::kUnexpected);
  EXPECT_TRUE(enumerator->HasCurrent());

  // The way past it: the slot is given up unread.
  ASSERT_EQ(ring.buffer->DropItem(), 0);
  ASSERT_EQ(ring.buffer->PopItem(&out), 0);
  EXPECT_EQ(ToStd(out), std::vector<std::uint8_t>(6, 6));
  // An empty ring gives up nothing: its tail would pass its head.
  EXPECT_EQ(ring.buffer->DropItem(), ulo::result::kInvalidState);
  EXPECT_EQ(ring.buffer->PopItem(&out), ulo::result::kInvalidState);
  EXPECT_EQ(ring.State(), (BufferState{4096, 2048, 2048}));
}

TEST(AuditRing, EnumeratorSteps) {
  // An 8192-byte ring has eight slots, enough for three one-byte items with room to spare.
  Ring ring(8192);
  auto empty = ring.Enumerator();
  ByteVector out;
  EXPECT_FALSE(empty->HasCurrent());
  EXPECT_EQ(empty->GetCurrent(&out), ulo::result::kInvalidState);
  // On an empty ring, MoveNext returns kUnspecifiedError rather than kFalse.
  EXPECT_EQ(empty->MoveNext(), ulo::result::kUnspecifiedError);
  EXPECT_EQ(empty->GetVersion(), 0x10000u);

  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_EQ(ring.buffer->PushItem(Item(1, i)), 0);
  auto walker = ring.Enumerator();
  ASSERT_EQ(walker->GetCurrent(&out), 0);
  EXPECT_EQ(ToStd(out), std::vector<std::uint8_t>{1});
  EXPECT_EQ(walker->MoveNext(), 0);
  EXPECT_EQ(walker->MoveNext(), 0);
  // With three items, two moves succeed. The third steps off the end and returns kFalse, and any
  // move after that returns kUnspecifiedError.
  EXPECT_EQ(walker->MoveNext(), ulo::result::kFalse);
  EXPECT_EQ(walker->MoveNext(), ulo::result::kUnspecifiedError);
  std::uint32_t count = 0;
  walker->GetCount(&count);
  EXPECT_EQ(count, 3u);
  // Reset brings the walk back to the item at the tail.
  ASSERT_EQ(walker->Reset(), 0);
  ASSERT_EQ(walker->GetCurrent(&out), 0);
  EXPECT_EQ(ToStd(out), std::vector<std::uint8_t>{1});
}

}  // namespace
}  // namespace fde::audit::test
