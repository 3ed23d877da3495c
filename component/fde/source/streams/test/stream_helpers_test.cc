/*
 * Unit tests for the sector-stream helpers: rounding byte counts up to whole sectors, reversing
 * the bytes of a 64-bit value, reading one buffer from a stream, and sizing aligned buffers from a
 * stream's sector size and alignment. The read test wraps an in-memory disk in the fault-injecting
 * stream, so it can check both how many reads reach the disk and what an injected failure returns.
 */
#include "streams/stream_helpers.h"

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::streams {
namespace {

using test::MemorySectorStream;

TEST(BytesToSectorsRoundUp, RoundsUpToWholeSectors) {
  // Any nonzero remainder costs a whole sector: 513 bytes at 512 is one full sector plus one more,
  // so 2, and 128 bytes at 4096 is still 1.
  struct Case {
    std::uint64_t bytes;
    std::uint16_t sector_size;
    std::uint64_t sectors;
  } cases[] = {{0, 512, 0}, {1, 512, 1}, {512, 512, 1}, {513, 512, 2}, {4096, 4096, 1}, {128, 4096, 1}};
  for (const Case& c : cases) EXPECT_EQ(BytesToSectorsRoundUp(c.bytes, c.sector_size), c.sectors) << c.bytes;
}

TEST(ByteSwap64, ReversesTheBytes) {
  EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(ByteSwap64(ByteSwap64(0x1122334455667788ull)), 0x1122334455667788ull);
}

TEST(ReadBufferFromSectorStream, ReadsWholeSectorsInOneCall) {
  auto memory = std::make_shared<MemorySectorStream>(32);
  memory->sector(5)[0] = 0x55;
  test::FaultInjectingSectorStream stream(memory);
  AlignedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(0, 4096), 0);
  ASSERT_EQ(ReadBufferFromSectorStream(stream, buffer, 5), 0);
  // The 4096-byte buffer spans eight 512-byte sectors, 5 through 12, and all of them must arrive
  // in a single read of the disk.
  EXPECT_EQ(memory->read_calls(), 1u);
  EXPECT_EQ(buffer.data()[0], 0x55);

  AlignedBuffer odd;
  ASSERT_EQ(odd.Allocate(0, 1000), 0);
  EXPECT_EQ(ReadBufferFromSectorStream(stream, odd, 0), ulo::result::kInvalidArgument);
  AlignedBuffer empty;
  EXPECT_EQ(ReadBufferFromSectorStream(stream, empty, 0), ulo::result::kInvalidArgument);
  // The 1000-byte and the empty buffer are both refused before any read is issued, so the disk
  // still counts just the one earlier read.
  EXPECT_EQ(memory->read_calls(), 1u);

  // The refused buffers never reached the wrapper, so its next read has index 1 and is the one
  // that fails.
  stream.FailRead(1, ulo::result::kMediaError);
  EXPECT_EQ(ReadBufferFromSectorStream(stream, buffer, 0), ulo::result::kMediaError);
}

TEST(AllocateAlignedBuffer, SizesFromTheStream) {
  // An I/O alignment of 12 asks for buffers aligned to 1 << 12 = 4096 bytes.
  const MemorySectorStream stream(16, 512, 12);
  AlignedBuffer buffer;
  ASSERT_EQ(ISectorStream::AllocateAlignedBuffer(stream, buffer, 3), 0);
  // Three 512-byte sectors give 3 * 512 = 1536 bytes.
  EXPECT_EQ(buffer.size(), 1536u);
  EXPECT_EQ(buffer.alignment(), 12);
  AlignedBuffer none, huge, bytes;
  EXPECT_EQ(ISectorStream::AllocateAlignedBuffer(stream, none, 0), ulo::result::kInvalidArgument);
  EXPECT_EQ(ISectorStream::AllocateAlignedBuffer(stream, huge, 1ull << 23), ulo::result::kInvalidArgument);
  // 513 bytes round up to two sectors, so 1024 bytes.
  ASSERT_EQ(ISectorStream::AllocateAlignedBufferForBytes(stream, bytes, 513), 0);
  EXPECT_EQ(bytes.size(), 1024u);
}

}  // namespace
}  // namespace fde::streams
