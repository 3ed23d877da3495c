/*
 * Tests StructuredStorage, which divides a byte stream into numbered slots, against an in-memory
 * stream that logs every offset asked of it. The tests check several rules. Slots stride by the
 * slot size rounded up to the alignment. Slots past the count, short streams and null streams are
 * refused. A media error reads as zeros only when recoveryMode is set. Offsets past 4 GiB keep
 * their full 64 bits. Every test calls Initialize before any ReadSlot or WriteSlot.
 */
#include "disk_access_layer/structured_storage.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

// A byte stream over memory that can fail its reads and that records where it was asked
// to go. A declared size larger than the memory lets a test address far slots without
// backing them.
class MemoryByteStream final : public streams::IByteStream {
 public:
  // With backed left at zero the vector covers the whole declared size. Otherwise only the first
  // backed bytes exist, so far offsets can be logged without allocating them.
  explicit MemoryByteStream(std::uint64_t size, std::size_t backed = 0)
      : size_(size), bytes_(backed != 0 ? backed : static_cast<std::size_t>(size), 0) {}

  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t count, void* buffer) const noexcept override {
    // The offset is logged before the error check, so even a failed read shows where the storage
    // aimed.
    offsets.push_back(offset);
    if (read_error != 0) return read_error;
    // A read past the backing memory returns kInvalidArgument instead of copying out of range.
    if (offset + count > bytes_.size()) return ulo::result::kInvalidArgument;
    std::memcpy(buffer, bytes_.data() + offset, count);
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t count, const void* data) noexcept override {
    offsets.push_back(offset);
    if (offset + count > bytes_.size()) return 0;  // unbacked far end: only the offset matters
    std::memcpy(bytes_.data() + offset, data, count);
    return 0;
  }
  std::uint64_t GetSize() const noexcept override { return size_; }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  // Mutable because the const Read must log too. Tests look at back() for the last call, or clear
  // the log to check that no call was made.
  mutable std::vector<std::uint64_t> offsets;
  // A nonzero value makes every Read return it without copying, leaving the caller's buffer as it
  // was.
  ulo::ResultCode read_error = 0;

 private:
  std::uint64_t size_;
  std::vector<std::uint8_t> bytes_;
};

// An allocation failure is only reported through EXPECT_EQ, so the test goes on running.
streams::AlignedBuffer Filled(std::uint32_t size, std::uint8_t value) {
  streams::AlignedBuffer buffer;
  EXPECT_EQ(buffer.Allocate(0, size), 0);
  std::memset(buffer.data(), value, size);
  return buffer;
}

TEST(StructuredStorageTest, SlotsAreStridesOfTheAlignedSlotSize) {
  // Three 4608-byte slots fit, plus a 100-byte tail too short for a fourth, so the count is 3.
  MemoryByteStream stream(3 * 4608 + 100);
  StructuredStorage storage(&stream);
  ASSERT_EQ(storage.Initialize(4608, 512), 0);
  EXPECT_EQ(storage.GetSlotCount(), 3u);
  ASSERT_EQ(storage.WriteSlot(2, Filled(4608, 0xAB)), 0);
  // Slot 2 starts at 2 * 4608 = 9216.
  EXPECT_EQ(stream.offsets.back(), 9216u);
  EXPECT_EQ(stream.bytes()[9215], 0);
  EXPECT_EQ(stream.bytes()[9216], 0xAB);
  EXPECT_EQ(stream.bytes()[3 * 4608], 0);  // the tail is never used
  // Slot 3 would start at 13824, inside the unused tail, so it is refused.
  EXPECT_EQ(storage.WriteSlot(3, Filled(4608, 1)), ulo::result::kInvalidArgument);

  // A slot size of 4600 still strides 4608; its last 8 bytes stay untouched.
  MemoryByteStream padded(3 * 4608);
  StructuredStorage unaligned(&padded);
  ASSERT_EQ(unaligned.Initialize(4600, 512), 0);
  ASSERT_EQ(unaligned.WriteSlot(1, Filled(4600, 0x5A)), 0);
  EXPECT_EQ(padded.offsets.back(), 4608u);
  EXPECT_EQ(padded.bytes()[4608 + 4599], 0x5A);
  EXPECT_EQ(padded.bytes()[4608 + 4600], 0);

  streams::AlignedBuffer header = Filled(46, 0);
  padded.bytes()[4708] = 0x77;
  // Offset 100 within slot 1 reads from 4608 + 100 = 4708, taking 46 bytes.
  ASSERT_EQ(unaligned.ReadSlot(1, 100, header), 0);
  EXPECT_EQ(padded.offsets.back(), 4708u);
  EXPECT_EQ(header.data()[0], 0x77);
}

TEST(StructuredStorageTest, StreamShorterThanOneSlotIsRefused) {
  streams::test::CapturingTracer tracer;
  MemoryByteStream stream(4607);
  StructuredStorage storage(&stream);
  // 4607 bytes is one short of a single slot. Initialize fails and traces the stream size.
  EXPECT_EQ(storage.Initialize(4608, 512), ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("fde::disk_access_layer::StructuredStorage::Initialize("));
  EXPECT_TRUE(tracer.Contains("returned 0x8000006B code, message: Invalid stream size: 4607"));
  StructuredStorage null_stream(nullptr);
  // A null stream is refused with the same code.
  EXPECT_EQ(null_stream.Initialize(512, 512), ulo::result::kNotInitialized);
}

TEST(StructuredStorageTest, MediaErrorReadsAsZerosOnlyInRecovery) {
  MemoryByteStream stream(2 * 512);
  StructuredStorage storage(&stream);
  ASSERT_EQ(storage.Initialize(512, 512), 0);
  streams::AlignedBuffer buffer = Filled(512, 0xCC);
  stream.read_error = ulo::result::kMediaError;
  // Outside recovery mode the media error passes through, and the buffer keeps its 0xCC fill.
  EXPECT_EQ(storage.ReadSlot(1, 0, buffer), ulo::result::kMediaError);
  EXPECT_EQ(buffer.data()[0], 0xCC);
  storage.recoveryMode = true;
  // In recovery mode the same error gives success, and the whole buffer is zeroed.
  EXPECT_EQ(storage.ReadSlot(1, 0, buffer), 0);
  EXPECT_EQ(buffer.data()[0], 0);
  EXPECT_EQ(buffer.data()[511], 0);
  stream.read_error = ulo::result::kAccessDenied;
  // Only kMediaError is softened; other read errors pass through even in recovery mode.
  EXPECT_EQ(storage.ReadSlot(1, 0, buffer), ulo::result::kAccessDenied);
}

TEST(StructuredStorageTest, SlotsPastFourGigabytesDoNotWrapOntoTheStart) {
  // A 4608-byte stride passes 2^32 at slot 932068; in 32 bits that slot would land at the
  // journal's first bytes.
  const std::uint64_t slots = 932070;
  // Declares 932070 slots but backs only the first 4608 bytes, so the test needs no 4 GiB
  // allocation.
  MemoryByteStream stream(slots * 4608, 4608);
  StructuredStorage storage(&stream);
  ASSERT_EQ(storage.Initialize(4608, 512), 0);
  ASSERT_EQ(storage.WriteSlot(932069, Filled(4608, 1)), 0);
  // 932069 * 4608 = 4294973952, which is 6656 past 2^32.
  EXPECT_EQ(stream.offsets.back(), 932069ull * 4608);
  // Byte 0 stays zero, so the write did not wrap onto the start.
  EXPECT_EQ(stream.bytes()[0], 0);
  streams::AlignedBuffer buffer = Filled(46, 0);
  stream.offsets.clear();
  // Slot 932070 equals the slot count. It is refused before any stream call, as the empty log
  // shows.
  EXPECT_EQ(storage.ReadSlot(932070, 0, buffer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(stream.offsets.empty());
}

}  // namespace
}  // namespace fde::disk_access_layer
