/*
 * Tests StreamHelper's sector copy and its geometry checks over in-memory streams. CopyFixture
 * fills a source in which every byte of a sector holds that sector's index plus one. Its
 * destination writes go through a fault-injecting wrapper that records each write. Tests can
 * therefore check both the spans written and the bytes that landed. With a bitmap mask of one bit
 * per sector, only runs of set bits are copied, each with one read and one write. Without a mask,
 * everything is copied in fixed chunks. Bad masks and mismatched streams are refused before any
 * read, with a note captured by the tracer.
 */
#include "ft/stream_helper.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::ft {
namespace {

using streams::test::CapturingTracer;
using streams::test::FaultInjectingSectorStream;
using streams::test::MemorySectorStream;

// Reduces a recorded write to its first sector and length so spans compare as pairs.
std::pair<std::uint64_t, std::uint64_t> Span(const streams::test::WriteRecord& w) {
  return {w.first_sector, w.sector_count};
}

struct CopyFixture {
  explicit CopyFixture(std::uint64_t sectors)
      : source(std::make_shared<MemorySectorStream>(sectors)),
        destination_memory(std::make_shared<MemorySectorStream>(sectors)),
        destination(destination_memory) {
    // Byte i falls in 512-byte sector i/512, so sector 5 holds 6. Destination sectors that are
    // never written stay 0.
    for (std::size_t i = 0; i < source->bytes().size(); ++i) source->bytes()[i] = static_cast<std::uint8_t>(i / 512 + 1);
  }
  std::shared_ptr<MemorySectorStream> source;
  std::shared_ptr<MemorySectorStream> destination_memory;
  // Writes pass through to destination_memory and are recorded in order.
  FaultInjectingSectorStream destination;
};

TEST(CopySectors, CopiesRunsOfSetBitsOnly) {
  CopyFixture f(8);
  Bitmap mask;
  ASSERT_EQ(mask.Assign(8, nullptr), 0);
  // Bits 0..2 and bit 5 form two runs, so the copy makes two writes, [0,3) and [5,6).
  SetBitRange(mask.bytes(), 0, 3);
  SetBitRange(mask.bytes(), 5, 1);
  ASSERT_EQ(StreamHelper::CopySectors(*f.source, f.destination, &mask), 0);
  ASSERT_EQ(f.destination.writes().size(), 2u);
  EXPECT_EQ(Span(f.destination.writes()[0]), std::make_pair(std::uint64_t{0}, std::uint64_t{3}));
  EXPECT_EQ(Span(f.destination.writes()[1]), std::make_pair(std::uint64_t{5}, std::uint64_t{1}));
  EXPECT_EQ(f.source->read_calls(), 2u);
  // Sector 5 arrived with its value 6, while the clear sector 4 was skipped.
  EXPECT_EQ(f.destination_memory->sector(5)[0], 6);
  EXPECT_EQ(f.destination_memory->sector(4)[0], 0);
}

TEST(CopySectors, AllClearMaskMovesNothing) {
  CopyFixture f(8);
  Bitmap mask;
  ASSERT_EQ(mask.Assign(8, nullptr), 0);
  ASSERT_EQ(StreamHelper::CopySectors(*f.source, f.destination, &mask), 0);
  // With no set bits, not even a read is made.
  EXPECT_EQ(f.source->read_calls(), 0u);
  EXPECT_TRUE(f.destination.writes().empty());
}

TEST(CopySectors, WithoutMaskCopiesEverythingInChunksOf256KiB) {
  CopyFixture f(1000);
  // 256 KiB holds 512 sectors of 512 bytes, so 1000 sectors go as 512 and then 488.
  ASSERT_EQ(StreamHelper::CopySectors(*f.source, f.destination, nullptr), 0);
  ASSERT_EQ(f.destination.writes().size(), 2u);
  EXPECT_EQ(Span(f.destination.writes()[0]), std::make_pair(std::uint64_t{0}, std::uint64_t{512}));
  EXPECT_EQ(Span(f.destination.writes()[1]), std::make_pair(std::uint64_t{512}, std::uint64_t{488}));
  EXPECT_EQ(f.destination_memory->bytes(), f.source->bytes());
}

TEST(CopySectors, RefusesBadMasksAndGeometryBeforeReading) {
  CapturingTracer tracer;
  CopyFixture f(8);
  Bitmap mask;
  // A 9-bit mask against 8 sectors is refused.
  ASSERT_EQ(mask.Assign(9, nullptr), 0);
  EXPECT_EQ(StreamHelper::CopySectors(*f.source, f.destination, &mask), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Bad size of dirty sectors mask"));
  // A 9-sector destination differs in sector count from the 8-sector source.
  MemorySectorStream other(9);
  EXPECT_EQ(StreamHelper::CopySectors(*f.source, other, nullptr), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Streams has different properties"));
  // Neither refusal read the source.
  EXPECT_EQ(f.source->read_calls(), 0u);
}

TEST(CopySectors, PassesStreamFailuresOn) {
  CapturingTracer tracer;
  CopyFixture f(8);
  // The first write fails, and the copy returns kMediaError.
  f.destination.FailWrite(0);
  EXPECT_EQ(StreamHelper::CopySectors(*f.source, f.destination, nullptr), ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("Write failed"));
}

TEST(CheckStreamsHaveSameProperties, ComparesSizesAndRanges) {
  CapturingTracer tracer;
  // b differs from a only in sector count, and c only in sector size.
  MemorySectorStream a(100), b(101), c(100, 4096);
  std::uint64_t count = 0;
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(a, b, &count), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Sector count not equal"));
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(a, c, &count), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Sector sizes not equal"));
  // On success the shared sector count is written out.
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(a, a, &count), 0);
  EXPECT_EQ(count, 100u);

  using Pointer = std::shared_ptr<streams::ISectorStream>;
  std::vector<Pointer> one{std::make_shared<MemorySectorStream>(10)};
  // The array form takes a range [begin, end): one stream passes and an empty range is refused.
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(one.data(), one.data() + 1), 0);
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(one.data(), one.data()), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Array of streams is empty"));
  // A null entry is refused as an invalid stream.
  std::vector<Pointer> with_null{one[0], nullptr};
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(with_null.data(), with_null.data() + 2),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid stream"));
  // When two entries differ, the array form adds its own note on top of the pairwise one.
  std::vector<Pointer> differing{one[0], std::make_shared<MemorySectorStream>(11)};
  EXPECT_EQ(StreamHelper::CheckStreamsHaveSameProperties(differing.data(), differing.data() + 2),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Failed to check streams"));
}

}  // namespace
}  // namespace fde::ft
