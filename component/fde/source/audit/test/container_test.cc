// The audit container: the geometry of an area, the refusals of its header, and what a
// container leaves on the area when it is closed or dropped.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audit/ft/container.h"
#include "audit/ft/container_header.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::audit::ft::v10 {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

// Checks the writable and read-only audit containers against in-memory sector streams. Create lays
// out a header sector, two equal volumes and a footer sector; Open validates the header field by
// field; Close or dropping the object decides what the volumes keep. Areas are prefilled with 0xA5
// or 0, so bytes Create must leave alone, or a marker written through the data stream, can be
// found afterwards. Header fields are read back as big-endian integers at fixed offsets. Refusals
// are checked for their result code, their traced text and, where the stream counts them, zero
// writes.
std::uint32_t BigEndian32(const std::uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint64_t BigEndian64(const std::uint8_t* p) {
  // Joins two big-endian 32-bit halves, high word first.
  return (std::uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4);
}

// The fill makes bytes that Create leaves alone recognisable afterwards.
std::shared_ptr<MemorySectorStream> Area(std::uint64_t sectors, std::uint16_t sector_size = 512, std::uint8_t fill = 0xA5) {
  auto area = std::make_shared<MemorySectorStream>(sectors, sector_size);
  std::memset(area->bytes().data(), fill, area->bytes().size());
  return area;
}

// One expected layout per area: padding fills the 159-byte header out to a sector, footer_padding
// does the same for the 16-byte footer, and untouched counts the bytes after the footer sector.
struct Geometry {
  std::uint16_t sector_size;
  std::uint64_t sectors;
  std::uint32_t padding;
  std::uint32_t footer_padding;
  std::uint32_t volume_size;
  std::uint64_t footer_offset;
  std::uint64_t untouched;
};

TEST(AuditContainer, CreateLaysOutTheArea) {
  // 4101 sectors of 512 bytes give (4101 − 2) / 2 = 2049 sectors per volume after rounding down,
  // which is 1,049,088 bytes. The footer starts at 512 + 2 × 1,049,088 = 2,098,688 and ends at
  // 2,099,200, leaving 512 bytes untouched. With 4096-byte sectors, 513 sectors give 255-sector
  // volumes and one untouched sector; 8 sectors of 512 give 3-sector volumes and fill the area
  // exactly.
  const Geometry cases[] = {
      {512, 0x200A00 / 512, 353, 496, 1'049'088, 2'098'688, 512},
      {4096, 513, 3937, 4080, 1'044'480, 2'093'056, 4096},
      {512, 8, 353, 496, 1536, 3584, 0},  // the smallest area
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(g.sectors);
    auto area = Area(g.sectors, g.sector_size);
    {
      // Scoped so the container is gone before its bytes are inspected.
      WriteableContainer container;
      ASSERT_EQ(container.Create(area), 0);
      ASSERT_NE(container.GetDataStream(), nullptr);
      ASSERT_EQ(container.Close(), 0);
      // Close releases the data stream.
      EXPECT_EQ(container.GetDataStream(), nullptr);
    }
    const std::uint8_t* bytes = area->bytes().data();
    const std::uint64_t area_bytes = g.sectors * g.sector_size;
    EXPECT_EQ(std::memcmp(bytes, "FDEAUDIT", 8), 0);
    // The format version, 6, follows the tag at byte 8.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + 8, bytes + 16), (std::vector<std::uint8_t>{6, 0, 0, 0, 0, 0, 0, 0}));
    // Header size 159 plus padding 353 fills one 512-byte sector, and 159 + 3937 fills one
    // 4096-byte sector.
    EXPECT_EQ(BigEndian32(bytes + 45), 159u);
    EXPECT_EQ(BigEndian32(bytes + 78), g.sector_size);
    EXPECT_EQ(BigEndian32(bytes + 114), g.volume_size);
    EXPECT_EQ(BigEndian32(bytes + 132), g.padding);
    EXPECT_EQ(std::memcmp(bytes + 136, "@CONTANER-SIZE:", 15), 0);
    // The container size field holds the whole area, 2,099,712 bytes in the first case.
    EXPECT_EQ(BigEndian64(bytes + 151), area_bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + 159, bytes + 159 + g.padding), std::vector<std::uint8_t>(g.padding, 'H'));
    EXPECT_EQ(std::memcmp(bytes + g.footer_offset, "*CONTAINER-FOOT*", 16), 0);
    const std::uint64_t footer_end = g.footer_offset + 16 + g.footer_padding;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + g.footer_offset + 16, bytes + footer_end),
              std::vector<std::uint8_t>(g.footer_padding, 'F'));
    // Beyond the footer sector the area keeps what it held.
    EXPECT_EQ(area_bytes - footer_end, g.untouched);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + footer_end, bytes + area_bytes),
              std::vector<std::uint8_t>(g.untouched, 0xA5));
  }
}

TEST(AuditContainer, VolumesStartAfterTheHeaderSectorAndEachOther) {
  // Volume 1 of the 0x200A00-byte area starts at sector 2050: a write through the data
  // stream reaches the same data sector of both volumes once flushed.
  auto area = Area(0x200A00 / 512, 512, 0);
  WriteableContainer container;
  ASSERT_EQ(container.Create(area), 0);
  const std::vector<std::uint8_t> marker(512, 0x5E);
  ASSERT_EQ(container.GetDataStream()->Write(0, 512, marker.data()), 0);
  ASSERT_EQ(container.Close(), 0);
  std::vector<std::uint64_t> found;
  // Scans every sector of the zero-filled area for the marker, which occurs nowhere else.
  for (std::uint64_t s = 0; s < area->GetStreamSize(); ++s) {
    if (std::memcmp(area->sector(s).data(), marker.data(), 512) == 0) found.push_back(s);
  }
  ASSERT_EQ(found.size(), 2u);
  // The two copies lie 2049 sectors apart, the length of one volume, and the first lies within the
  // first volume, sectors 1 to 2049.
  EXPECT_EQ(found[1] - found[0], 2049u);
  EXPECT_GE(found[0], 1u);
  EXPECT_LT(found[0], 2050u);
}

// A stream that claims a huge size and holds nothing: the size checks come before any I/O.
class HugeStream final : public streams::ISectorStream {
 public:
  explicit HugeStream(std::uint64_t sectors) : sectors_(sectors) {}
  // Read and Write fail, so any I/O would show up as an error; writes counts Write calls so the
  // test can show there were none.
  ulo::ResultCode Read(std::uint64_t, std::uint64_t, void*) const noexcept override { return ulo::result::kUnexpected; }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override {
    ++writes;
    return ulo::result::kUnexpected;
  }
  std::uint64_t GetStreamSize() const noexcept override { return sectors_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return 512; }
  std::uint8_t GetIoAlignment() const noexcept override { return 0; }
  int writes = 0;

 private:
  std::uint64_t sectors_;
};

TEST(AuditContainer, AreaTooSmallOrTooLargeIsRefusedUntouched) {
  struct Case {
    std::uint64_t sectors;
    std::uint16_t sector_size;
    ulo::ResultCode code;
    const char* text;
  };
  // 7 sectors leave volumes of (7 − 2) / 2 = 2 sectors, which is refused, while 8 sectors give 3
  // and are accepted. 2 sectors hold only the header and footer. A 256-byte sector is below the
  // 512 minimum.
  const Case cases[] = {
      {7, 512, ulo::result::kInvalidSize, "Not enough space for volume! Required:2, Provided:2, in bytes:1024"},
      {2, 512, ulo::result::kInvalidSize, "No space for volumes! Provided:1024, Required:1024"},
      {1, 256, ulo::result::kInvalidSize, "Invalid stream sector size! Expected at least:512, Provided:256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CapturingTracer tracer;
    auto area = Area(c.sectors, c.sector_size);
    // The byte copy and the write counter show that each refusal happens before any write.
    const std::vector<std::uint8_t> before = area->bytes();
    WriteableContainer container;
    EXPECT_EQ(container.Create(area), c.code);
    EXPECT_TRUE(tracer.Contains(c.text));
    EXPECT_EQ(area->bytes(), before);
    EXPECT_EQ(area->write_calls(), 0u);
  }
  CapturingTracer tracer;
  auto huge = std::make_shared<HugeStream>(std::uint64_t{20} << 20);  // 10 GiB: volumes beyond 32 bits
  WriteableContainer container;
  // (20,971,520 − 2) / 2 sectors of 512 bytes is about 5 GiB per volume, too much for a 32-bit
  // volume size, and Create stops before writing.
  EXPECT_EQ(container.Create(huge), ulo::result::kOutOfSpace);
  EXPECT_TRUE(tracer.Contains("Volume size overflow!"));
  EXPECT_EQ(huge->writes, 0);
  // A null stream is refused with kInvalidArgument.
  EXPECT_EQ(container.Create(nullptr), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid input storage"));
}

// One header damage: bytes copied over the pristine header at offset, plus the code and traced
// text Open must report.
struct Corruption {
  const char* name;
  std::uint32_t offset;
  std::vector<std::uint8_t> bytes;
  ulo::ResultCode code;
  const char* text;
};

// The 0x200A00-byte area: S 512, V 1,049,088 (0x00100200), P 353 (0x161), T 0x200A00.
TEST(AuditContainer, OpenValidatesTheHeaderInOrder) {
  // Header fields are at these offsets, all big-endian: tag 0, signature 31, header size 45,
  // container version 61, sector size 78, volume count 97, volume size 114, container size 151.
  // 2,099,713 is one byte past the area, and 0x00100201 = 1,049,089 is one past a sector multiple.
  // 0x200400 = 2,098,176 is below the 2,098,688 taken by the header sector and two volumes. The
  // last case writes 49 bytes from 0, so it also sets the header size to 1.
  const Corruption cases[] = {
      {"tag", 0, {'X'}, ulo::result::kInvalidSignature,
       "Invalid tag! Expected:{0x46, 0x44, 0x45, 0x41, 0x55, 0x44, 0x49, 0x54}, Provided:{0x58, 0x44, "},
      {"signature", 31, {'?'}, ulo::result::kInvalidSignature, "Invalid signature! Expected:{0x2A, 0x43,"},
      {"header size", 45, {0, 0, 0, 160}, ulo::result::kInvalidSize, "Invalid header size! Expected:159, Provided:160"},
      {"container version", 61, {0, 0, 0, 2}, ulo::result::kInvalidVersion,
       "Invalid container version! Expected:1, Provided:2"},
      {"volume amount", 97, {0, 0, 0, 3}, ulo::result::kOutOfRange, "Invalid amount of volumes! Expected:2, Provided:3"},
      {"container size", 151, {0, 0, 0, 0, 0, 0x20, 0x0A, 0x01}, ulo::result::kInvalidSize,
       "Invalid container size! Expected:2099712, Provided:2099713"},
      {"volume size", 114, {0, 0, 0, 0}, ulo::result::kInvalidSize, "Invalid volume size! Expected: non-null, Provided:0"},
      {"sector size", 78, {0, 0, 3, 0}, ulo::result::kInvalidSize,
       "Invalid volume sector size! Expected: non-null, power of two. Provided:768"},
      {"volume alignment", 114, {0, 0x10, 0x02, 0x01}, ulo::result::kInvalidArgument,
       "Size of volume (1049089) is not aligned by volume sector size (512)"},
      {"container below volumes", 151, {0, 0, 0, 0, 0, 0x20, 0x04, 0x00}, ulo::result::kInvalidSize,
       "Specified in header container size 2098176 cannot be less than actual 2098688"},
      // Earlier checks win: a wrong tag hides a wrong header size.
      {"tag before size", 0, {'X', 'D', 'E', 'A', 'U', 'D', 'I', 'T', 0, 0, 0, 0, 0, 0, 0, 0, '*', 'C', 'O', 'N',
                              'T', 'A', 'I', 'N', 'E', 'R', '-', 'H', 'E', 'A', 'D', '*', '@', 'H', 'E', 'A', 'D', 'E',
                              'R', '-', 'S', 'I', 'Z', 'E', ':', 0, 0, 0, 1},
       ulo::result::kInvalidSignature, "Invalid tag!"},
  };
  // Zero-filled and built once; each case starts from a copy of these bytes.
  auto pristine = Area(0x200A00 / 512, 512, 0);
  {
    WriteableContainer container;
    ASSERT_EQ(container.Create(pristine), 0);
    ASSERT_EQ(container.Close(), 0);
  }
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    auto area = Area(pristine->GetStreamSize(), 512);
    area->bytes() = pristine->bytes();
    std::memcpy(area->bytes().data() + c.offset, c.bytes.data(), c.bytes.size());
    CapturingTracer tracer;
    WriteableContainer writable;
    // Writable and read-only Open refuse with the same code, and the writable object keeps no
    // container.
    EXPECT_EQ(writable.Open(area), c.code);
    EXPECT_TRUE(tracer.Contains(c.text));
    EXPECT_TRUE(tracer.Contains("Failed to validate loaded header"));
    EXPECT_EQ(writable.GetContainer(), nullptr);
    ReadonlyContainer readonly;
    EXPECT_EQ(readonly.Open(area), c.code);
  }
  // The format version is not checked.
  auto area = Area(pristine->GetStreamSize(), 512);
  area->bytes() = pristine->bytes();
  area->bytes()[8] = 7;
  ReadonlyContainer readonly;
  EXPECT_EQ(readonly.Open(area), 0);
}

TEST(AuditContainer, ContainerOfAnotherSectorSizeIsRefused) {
  // The same bytes seen through 4096-byte sectors would put the volumes at the wrong offsets.
  auto area = Area(64, 512, 0);
  {
    WriteableContainer container;
    ASSERT_EQ(container.Create(area), 0);
    ASSERT_EQ(container.Close(), 0);
  }
  // 64 sectors of 512 bytes and 8 of 4096 bytes are both 32,768 bytes, so the copy fits exactly.
  auto other = Area(8, 4096, 0);
  other->bytes() = area->bytes();
  CapturingTracer tracer;
  WriteableContainer container;
  EXPECT_EQ(container.Open(other), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Container sector size differs from the stream's! Container:512, Stream:4096"));
  // The mismatch is found before any write.
  EXPECT_EQ(other->write_calls(), 0u);
}

TEST(AuditContainer, CloseKeepsAndDropRollsBack) {
  auto area = Area(64, 512, 0);
  // Distinct fills tell the closed write apart from the dropped one.
  const std::vector<std::uint8_t> first(100, 1);
  const std::vector<std::uint8_t> second(100, 2);
  {
    WriteableContainer container;
    ASSERT_EQ(container.Create(area), 0);
    ASSERT_EQ(container.GetDataStream()->Write(700, 100, first.data()), 0);
    // Close keeps the first write.
    ASSERT_EQ(container.Close(), 0);
  }
  {
    WriteableContainer container;
    ASSERT_EQ(container.Open(area), 0);
    // Overwrites the same bytes in the reopened container; since this object is never closed, the
    // read below still finds the first fill.
    ASSERT_EQ(container.GetDataStream()->Write(700, 100, second.data()), 0);
    // Create on an open object is refused before anything is written.
    const std::uint64_t writes = area->write_calls();
    EXPECT_EQ(container.Create(area), ulo::result::kInvalidState);
    EXPECT_EQ(area->write_calls(), writes);
  }  // dropped without Close
  ReadonlyContainer readonly;
  ASSERT_EQ(readonly.Open(area), 0);
  std::vector<std::uint8_t> read(100);
  ASSERT_EQ(readonly.GetDataStream()->Read(700, 100, read.data()), 0);
  EXPECT_EQ(read, first);
  // The read-only data stream refuses writes with kNotSupported.
  EXPECT_EQ(readonly.GetDataStream()->Write(700, 100, second.data()), ulo::result::kNotSupported);
}

}  // namespace
}  // namespace fde::audit::ft::v10
