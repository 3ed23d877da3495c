// Which parent sectors a byte access reads and writes, and the refusals of both flavours.

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "streams/sector_based_byte_stream.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::streams {
namespace {

using test::FaultInjectingSectorStream;
using test::MemorySectorStream;
namespace composition = ulo_px::composition;

using SectorRun = std::pair<std::uint64_t, std::uint64_t>;  // first sector, count

// A memory disk that remembers every parent call in order.
class RecordingStream final : public ISectorStream {
 public:
  // Every byte of sector s holds 0x10 + s, so untouched bytes show which sector they belong to and
  // differ from the 0xEE the tests write.
  explicit RecordingStream(std::uint64_t sectors) : memory_(sectors) {
    for (std::uint64_t s = 0; s < sectors; ++s) std::memset(memory_.sector(s).data(), static_cast<int>(0x10 + s), 512);
  }
  // Each call is recorded before it is forwarded, so even a failing call appears in the log.
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    reads.emplace_back(first, count);
    return memory_.Read(first, count, buffer);
  }
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    writes.emplace_back(first, count);
    return memory_.Write(first, count, data);
  }
  std::uint64_t GetStreamSize() const noexcept override { return memory_.GetStreamSize(); }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  // The sector size is fixed at 512. Alignment 0 means 2^0, so buffers at any address are
  // accepted.
  std::uint16_t GetSectorSize() const noexcept override { return 512; }
  std::uint8_t GetIoAlignment() const noexcept override { return 0; }

  MemorySectorStream& memory() { return memory_; }
  // mutable because Read is const yet must record each call.
  mutable std::vector<SectorRun> reads;
  std::vector<SectorRun> writes;

 private:
  MemorySectorStream memory_;
};

// One byte write together with the exact parent calls it must cause: the boundary reads in order,
// then a single write run.
struct WriteCase {
  std::uint64_t offset;
  std::uint32_t length;
  std::vector<SectorRun> reads;
  SectorRun write;
};

TEST(SectorBasedByteStream, WriteReadsOnlyThePartialBoundarySectors) {
  // Traces through Validate and PrepareCoveredSectors. {1030,1}: head 6 gives one partial sector,
  // so sector 2 is read once. {500,600}: head 500 plus 600 bytes is 1100 bytes, sectors 0..2, so
  // the first and last are read. {0,700}: head is 0, but 2 x 512 = 1024 != 700, so sector 0 is
  // read as well as sector 1.
  const WriteCase cases[] = {
      {1024, 512, {}, {2, 1}},
      {1030, 1, {{2, 1}}, {2, 1}},
      {500, 600, {{0, 1}, {2, 1}}, {0, 3}},
      {0, 1024, {}, {0, 2}},
      // The first sector is read in full although the write covers it whole.
      {0, 700, {{0, 1}, {1, 1}}, {0, 2}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.offset);
    // A fresh parent for each case keeps the recorded calls to that case.
    auto parent = std::make_shared<RecordingStream>(8);
    SectorBasedByteStream<composition::shared_ptr> bytes(parent);
    const std::vector<std::uint8_t> data(c.length, 0xEE);
    ASSERT_EQ(bytes.Write(c.offset, c.length, data.data()), 0);
    EXPECT_EQ(parent->reads, c.reads);
    EXPECT_EQ(parent->writes, std::vector<SectorRun>{c.write});
    // The bytes around the range keep what the sectors held.
    const auto& image = parent->memory().bytes();
    // Every byte of the written run is either inside the range (0xEE) or keeps its sector's 0x10 +
    // sector value.
    for (std::uint64_t i = c.write.first * 512; i < (c.write.first + c.write.second) * 512; ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.length;
      ASSERT_EQ(image[i], inside ? 0xEE : 0x10 + i / 512) << i;
    }
  }
}

TEST(SectorBasedByteStream, ReadIsOneParentReadOfTheCoveringSectors) {
  auto parent = std::make_shared<RecordingStream>(8);
  // Read works through a const parent because it never takes the write path.
  SectorBasedByteStream<composition::const_shared_ptr> bytes{std::shared_ptr<const ISectorStream>(parent)};
  std::vector<std::uint8_t> out(600);
  // Bytes 0..158 lie in sector 0, giving one 1-sector read. Bytes 500..1099 span sectors 0..2 and
  // are read in one call.
  ASSERT_EQ(bytes.Read(0, 159, out.data()), 0);
  ASSERT_EQ(bytes.Read(500, 600, out.data()), 0);
  EXPECT_EQ(parent->reads, (std::vector<SectorRun>{{0, 1}, {0, 3}}));
  // out starts at byte 500. out[11] is byte 511, the last of sector 0, and out[12] is byte 512,
  // the first of sector 1.
  EXPECT_EQ(out[11], 0x10);
  EXPECT_EQ(out[12], 0x11);
}

TEST(SectorBasedByteStream, RangeAndBufferChecks) {
  auto parent = std::make_shared<RecordingStream>(8);
  SectorBasedByteStream<composition::shared_ptr> bytes(parent);
  std::vector<std::uint8_t> buffer(1024);
  EXPECT_EQ(bytes.GetSize(), 4096u);
  // 4086 + 10 = 4096 equals the size. The head is 502 in sector 7, and 502 + 10 = 512 fills
  // exactly one sector, so the parent sees {7,1}.
  EXPECT_EQ(bytes.Read(4096 - 10, 10, buffer.data()), 0);  // ends exactly at the size
  EXPECT_EQ(bytes.Read(4096 - 10, 11, buffer.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(bytes.Write(4096 - 10, 11, buffer.data()), ulo::result::kInvalidArgument);
  // The end wraps below the offset and is refused before any parent call.
  EXPECT_EQ(bytes.Read(~std::uint64_t{0} - 2, 10, buffer.data()), ulo::result::kInvalidArgument);
  // A null buffer is refused even for nothing; nothing at all is a success.
  EXPECT_EQ(bytes.Read(0, 0, nullptr), ulo::result::kInvalidArgument);
  EXPECT_EQ(bytes.Write(0, 0, nullptr), ulo::result::kInvalidArgument);
  // An offset equal to the size with no bytes is accepted and reads nothing.
  EXPECT_EQ(bytes.Read(4096, 0, buffer.data()), 0);
  EXPECT_EQ(bytes.Write(0, 0, buffer.data()), 0);
  EXPECT_EQ(bytes.SetSize(4096), ulo::result::kNotSupported);
  EXPECT_EQ(parent->reads, (std::vector<SectorRun>{{7, 1}}));  // only the accepted read
  EXPECT_TRUE(parent->writes.empty());
}

TEST(SectorBasedByteStream, ReadOnlyFlavourNeverWrites) {
  auto parent = std::make_shared<RecordingStream>(8);
  SectorBasedByteStream<composition::const_reference> by_reference(*parent);
  SectorBasedByteStream<composition::const_shared_ptr> shared{std::shared_ptr<const ISectorStream>(parent)};
  const std::vector<std::uint8_t> data(700, 1);
  for (IByteStream* bytes : {static_cast<IByteStream*>(&by_reference), static_cast<IByteStream*>(&shared)}) {
    // Whole-sector and partial writes both end in kNotSupported. 4000 + 700 exceeds 4096, and
    // Validate runs first, so that write gives kInvalidArgument.
    EXPECT_EQ(bytes->Write(0, 512, data.data()), ulo::result::kNotSupported);
    EXPECT_EQ(bytes->Write(10, 700, data.data()), ulo::result::kNotSupported);
    EXPECT_EQ(bytes->Write(4000, 700, data.data()), ulo::result::kInvalidArgument);
    EXPECT_EQ(bytes->SetSize(0), ulo::result::kNotSupported);
  }
  EXPECT_TRUE(parent->writes.empty());
}

TEST(SectorBasedByteStream, ParentFailuresPassThrough) {
  auto memory = std::make_shared<MemorySectorStream>(8);
  auto faulty = std::make_shared<FaultInjectingSectorStream>(memory);
  SectorBasedByteStream<composition::shared_ptr> bytes(faulty);
  SectorBasedByteStream<composition::const_reference> readonly(*faulty);
  std::vector<std::uint8_t> buffer(16, 3);
  faulty->FailRead(0, ulo::result::kAccessDenied);
  // A whole-byte read is a single parent Read, so the injected code comes back as is.
  EXPECT_EQ(bytes.Read(0, 16, buffer.data()), ulo::result::kAccessDenied);
  // A partial write whose boundary read fails writes nothing; so does the read-only one,
  // which reports the read's failure rather than its own refusal.
  faulty->FailRead(1);
  // 3 + 16 covers sector 0 only in part, so sector 0 is read first. When that read fails, Write
  // returns before writing.
  EXPECT_EQ(bytes.Write(3, 16, buffer.data()), FaultInjectingSectorStream::kInjectedFailure);
  faulty->FailRead(2);
  EXPECT_EQ(readonly.Write(3, 16, buffer.data()), FaultInjectingSectorStream::kInjectedFailure);
  EXPECT_EQ(faulty->write_count(), 0u);
  faulty->FailWrite(0, ulo::result::kOutOfSpace);
  // 16 bytes at offset 0 are still a partial sector, so sector 0 is read. The parent write then
  // fails, and its injected code passes through.
  EXPECT_EQ(bytes.Write(0, 16, buffer.data()), ulo::result::kOutOfSpace);
}

}  // namespace
}  // namespace fde::streams
