/*
 * Tests the window and adapter stream templates over a memory disk wrapped in a fault-injecting
 * stream. RelativeSectorStream shifts and bounds sector accesses, keeps its range when SetRange is
 * refused, and never writes through const policies. CreateRelativeSectorStream converts byte
 * extents into sectors. SectorBasedByteStream reads the boundary sectors of partial writes, and
 * RelativeByteStream windows a byte stream. Each test builds its own Parent, and CapturingTracer
 * collects trace text for the assertions.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "streams/create_relative_sector_stream.h"
#include "streams/relative_byte_stream.h"
#include "streams/relative_sector_stream.h"
#include "streams/sector_based_byte_stream.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::streams {
namespace {

using test::CapturingTracer;
using test::FaultInjectingSectorStream;
using test::MemorySectorStream;
namespace composition = ulo_px::composition;

// All-ones offset, used to make offset plus count wrap around.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

// Every byte of sector s holds the low byte of s, so the first byte of a read tells which parent
// sector it came from. Accesses go through faulty, which counts calls and injects failures, while
// memory is inspected directly.
struct Parent {
  explicit Parent(std::uint64_t sectors, std::uint8_t alignment = 0)
      : memory(std::make_shared<MemorySectorStream>(sectors, 512, alignment)),
        faulty(std::make_shared<FaultInjectingSectorStream>(memory)) {
    for (std::uint64_t s = 0; s < sectors; ++s) std::memset(memory->sector(s).data(), static_cast<int>(s), 512);
  }
  std::shared_ptr<MemorySectorStream> memory;
  std::shared_ptr<FaultInjectingSectorStream> faulty;
};

TEST(RelativeSectorStream, NewWindowIsEmptyUntilSetRange) {
  CapturingTracer tracer;
  Parent parent(100);
  // Until SetRange the window is empty, so any nonzero count is beyond it.
  RelativeSectorStream<composition::shared_ptr> window(parent.faulty);
  std::vector<std::uint8_t> buffer(512);
  EXPECT_EQ(window.GetStreamSize(), 0u);
  EXPECT_EQ(window.Read(0, 1, buffer.data()), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains(
      "Requested access beyond the stream range. offset=0 sectors, sectorCount=1 sectors, streamSize=0 sectors"));
  EXPECT_TRUE(tracer.Contains("ValidateReadWriteArguments() failed."));
  // A zero count passes the checks and is still forwarded, so the parent counts one read.
  EXPECT_EQ(window.Read(0, 0, buffer.data()), 0);
  EXPECT_EQ(parent.faulty->read_count(), 1u);  // the zero-count access reached the parent
}

TEST(RelativeSectorStream, SetRangeKeepsTheOldWindowOnRefusal) {
  CapturingTracer tracer;
  Parent parent(100);
  RelativeSectorStream<composition::shared_ptr> window(parent.faulty);
  ASSERT_EQ(window.SetRange(Extent{90, 10}), 0);
  // 90 + 20 = 110 exceeds the 100-sector parent. The refusal keeps the earlier window of parent
  // sectors 90 to 99.
  EXPECT_EQ(window.SetRange(Extent{90, 20}), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("relativeExtent extends beyond the parent stream. relativeExtent="
                              "{0x000000000000005A:0x0000000000000014}, parent stream size=100 sectors"));
  EXPECT_EQ(window.SetRange(Extent{kMax, 1}), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("relativeExtent.offset + relativeExtent.length overflow. relativeExtent="
                              "{0xFFFFFFFFFFFFFFFF:0x0000000000000001}"));
  EXPECT_EQ(window.GetStreamSize(), 10u);
  std::vector<std::uint8_t> buffer(512);
  // Window sector 9 is parent sector 90 + 9 = 99, whose bytes are 99.
  ASSERT_EQ(window.Read(9, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 99);
}

TEST(RelativeSectorStream, AccessesAreShiftedAndBounded) {
  CapturingTracer tracer;
  Parent parent(100);
  RelativeSectorStream<composition::shared_ptr> window(parent.faulty);
  ASSERT_EQ(window.SetRange(Extent{20, 10}), 0);
  std::vector<std::uint8_t> buffer(5 * 512);
  // With the window at 20..29, window sectors 5..9 are parent sectors 25..29. The fifth sector in
  // the buffer starts at 4 x 512.
  ASSERT_EQ(window.Read(5, 5, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 25);
  EXPECT_EQ(buffer[4 * 512], 29);
  // 6 + 5 = 11 runs past the end of the 10-sector window.
  EXPECT_EQ(window.Read(6, 5, buffer.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(window.Read(kMax, 2, buffer.data()), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("offset + sectorCount overflow."));
  EXPECT_EQ(window.Read(0, 1, nullptr), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("buffer is null."));

  std::memset(buffer.data(), 0xAA, 512);
  ASSERT_EQ(window.Write(0, 1, buffer.data()), 0);
  EXPECT_EQ(parent.memory->sector(20)[0], 0xAA);
  parent.faulty->FailWrite(parent.faulty->write_count());
  // The window returns the parent's failure code unchanged and traces it.
  EXPECT_EQ(window.Write(0, 1, buffer.data()), ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("Base stream Write() failed."));
  // The length is fixed, so the window keeps its 10 sectors.
  EXPECT_EQ(window.SetStreamSize(5), ulo::result::kNotSupported);
  EXPECT_EQ(window.GetStreamSize(), 10u);
}

TEST(RelativeSectorStream, AlignmentIsCheckedBeforeTheRange) {
  CapturingTracer tracer;
  // The parent requires buffers aligned to 2^12 = 4096 bytes, and the window reports the same
  // alignment.
  Parent parent(100, 12);
  RelativeSectorStream<composition::reference> window(*parent.faulty);
  AlignedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(12, 8192), 0);
  EXPECT_EQ(window.GetIoAlignment(), 12);
  // buffer + 512 is not a multiple of 4096. The alignment check fails and traces before any range
  // message.
  EXPECT_EQ(window.Read(0, 1, buffer.data() + 512), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains(" is not aligned to 0x0C bits."));
  EXPECT_FALSE(tracer.Contains("Requested access beyond"));
}

TEST(RelativeSectorStream, ConstPoliciesNeverWrite) {
  CapturingTracer tracer;
  Parent parent(10);
  std::vector<std::uint8_t> buffer(512);
  // One window shares ownership of a const parent; the other borrows a const reference to it.
  RelativeSectorStream<composition::const_shared_ptr> shared{std::shared_ptr<const ISectorStream>(parent.faulty)};
  RelativeSectorStream<composition::const_reference> borrowed(*parent.faulty);
  for (ISectorStream* window : {static_cast<ISectorStream*>(&shared), static_cast<ISectorStream*>(&borrowed)}) {
    // Both ranges are set on every pass, before the current window is used.
    ASSERT_EQ(shared.SetRange(Extent{0, 10}), 0);
    ASSERT_EQ(borrowed.SetRange(Extent{0, 10}), 0);
    // A const parent refuses even a zero-count write.
    EXPECT_EQ(window->Write(0, 0, buffer.data()), ulo::result::kNotSupported);
    EXPECT_EQ(window->Write(0, 1, buffer.data()), ulo::result::kNotSupported);
    // Sector 10 is past the window, and the range check runs before the const refusal.
    EXPECT_EQ(window->Write(10, 1, buffer.data()), ulo::result::kInvalidArgument);  // validated first
    EXPECT_EQ(window->Read(1, 1, buffer.data()), 0);
  }
  // No call through either window reached the parent's Write.
  EXPECT_EQ(parent.faulty->write_count(), 0u);
}

TEST(CreateRelativeSectorStream, ConvertsByteExtentsOrRefusesThem) {
  CapturingTracer tracer;
  Parent parent(100);
  std::shared_ptr<ISectorStream> window;
  // Byte offset 1000 is not a multiple of 512, so the conversion fails and window stays empty.
  EXPECT_EQ(CreateRelativeSectorStream(parent.faulty, Extent{1000, 4096}, kExtentInBytes, &window),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Could not convert disk extent {0x00000000000003E8:0x0000000000001000} to sector "
                              "extent, sector size: 512 bytes/sector"));
  EXPECT_FALSE(window);
  // This extent is sectors 50 for 51, ending at 101, which is past the 100-sector parent, so
  // SetRange refuses it.
  EXPECT_EQ(CreateRelativeSectorStream(parent.faulty, Extent{50 * 512, 51 * 512}, kExtentInBytes, &window),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Could not create relative sector stream"));
  EXPECT_TRUE(tracer.Contains("Failed to set range for relative stream"));
  // 1024 / 512 gives first sector 2 and 4096 / 512 gives 8 sectors. Window sector 0 is parent
  // sector 2, whose bytes are 2.
  ASSERT_EQ(CreateRelativeSectorStream(parent.faulty, Extent{1024, 4096}, kExtentInBytes, &window), 0);
  EXPECT_EQ(window->GetStreamSize(), 8u);
  std::vector<std::uint8_t> buffer(512);
  ASSERT_EQ(window->Read(0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_TRUE(tracer.Contains("fde::streams::CreateRelativeSectorStream("));
}

TEST(SectorBasedByteStream, PartialWritesReadTheBoundarySectors) {
  Parent parent(8);
  SectorBasedByteStream<composition::shared_ptr> bytes(parent.faulty);
  EXPECT_EQ(bytes.GetSize(), 8u * 512);
  const std::vector<std::uint8_t> data(1024, 0xEE);
  const std::uint64_t reads = parent.faulty->read_count();
  // Head 510 plus 10 bytes is 520 bytes, which round up to sectors 0 and 1. Both sectors are
  // partial, so both are read first, then written as one 2-sector run.
  ASSERT_EQ(bytes.Write(510, 10, data.data()), 0);
  EXPECT_EQ(parent.faulty->read_count(), reads + 2);
  ASSERT_EQ(parent.faulty->writes().size(), 1u);
  EXPECT_EQ(parent.faulty->writes()[0].first_sector, 0u);
  EXPECT_EQ(parent.faulty->writes()[0].sector_count, 2u);
  // Only bytes 510..511 of sector 0 and 0..7 of sector 1 take 0xEE; the neighbouring bytes keep
  // their sector's value.
  EXPECT_EQ(parent.memory->sector(0)[509], 0);
  EXPECT_EQ(parent.memory->sector(0)[510], 0xEE);
  EXPECT_EQ(parent.memory->sector(1)[7], 0xEE);
  EXPECT_EQ(parent.memory->sector(1)[8], 1);

  // Offset 512 and length 1024 are exactly sectors 1 and 2, so there are no reads and one write.
  ASSERT_EQ(bytes.Write(512, 1024, data.data()), 0);
  EXPECT_EQ(parent.faulty->read_count(), reads + 2);  // whole sectors: nothing read
  EXPECT_EQ(parent.faulty->writes()[1].first_sector, 1u);
  EXPECT_EQ(parent.faulty->writes()[1].sector_count, 2u);

  std::vector<std::uint8_t> out(6);
  // Bytes 1534 and 1535 end sector 2, written 0xEE above. Bytes 1536 onward are sector 3, still
  // holding 3.
  ASSERT_EQ(bytes.Read(1534, 6, out.data()), 0);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xEE, 0xEE, 3, 3, 3, 3}));
  // 4094 + 3 = 4097 exceeds the 4096-byte size.
  EXPECT_EQ(bytes.Read(4094, 3, out.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(bytes.SetSize(1), ulo::result::kNotSupported);
}

TEST(SectorBasedByteStream, ZeroCountsAndConstPolicy) {
  Parent parent(8);
  SectorBasedByteStream<composition::shared_ptr> bytes(parent.faulty);
  std::uint8_t one = 0;
  // A null buffer is refused even for zero bytes. A zero count with a buffer returns before any
  // parent read.
  EXPECT_EQ(bytes.Read(0, 0, nullptr), ulo::result::kInvalidArgument);
  EXPECT_EQ(bytes.Read(0, 0, &one), 0);
  EXPECT_EQ(parent.faulty->read_count(), 0u);

  SectorBasedByteStream<composition::const_reference> readonly(*parent.faulty);
  // The const flavour accepts a zero-length write as a no-op but refuses a real one.
  EXPECT_EQ(readonly.Write(0, 0, &one), 0);
  EXPECT_EQ(readonly.Write(0, 1, &one), ulo::result::kNotSupported);
  EXPECT_EQ(parent.faulty->write_count(), 0u);
}

TEST(RelativeByteStream, WindowsAByteStream) {
  CapturingTracer tracer;
  Parent parent(8);
  auto whole = std::make_shared<SectorBasedByteStream<composition::shared_ptr>>(parent.faulty);
  RelativeByteStream<composition::shared_ptr> window(whole);
  // The window starts at byte 1000 of the 4096-byte adapter, which is byte 1000 - 512 = 488 of
  // sector 1.
  ASSERT_EQ(window.SetRange(Extent{1000, 100}), 0);
  const std::vector<std::uint8_t> data(100, 0x71);
  ASSERT_EQ(window.Write(0, 100, data.data()), 0);
  EXPECT_EQ(parent.memory->sector(1)[1000 - 512], 0x71);
  // 1 + 100 = 101 exceeds the window's 100 bytes.
  EXPECT_EQ(window.Write(1, 100, data.data()), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains(
      "Requested access beyond the stream range. offset=1 bytes, byteCount=100 bytes, streamSize=100 bytes"));
  // 4000 + 100 = 4100 exceeds the 4096-byte parent.
  EXPECT_EQ(window.SetRange(Extent{4000, 100}), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains(", parent stream size=4096 bytes"));

  // A const-shared window over the same adapter can read but refuses writes.
  RelativeByteStream<composition::const_shared_ptr> readonly{std::shared_ptr<const IByteStream>(whole)};
  ASSERT_EQ(readonly.SetRange(Extent{0, 10}), 0);
  std::vector<std::uint8_t> out(10);
  EXPECT_EQ(readonly.Read(0, 10, out.data()), 0);
  EXPECT_EQ(readonly.Write(0, 1, out.data()), ulo::result::kNotSupported);
}

}  // namespace
}  // namespace fde::streams
