// GPTs whose checksums are sound but whose fields are not: every region must lie inside the
// disk, so such a layout is refused with a line naming the field instead of giving regions
// that wrap around to about 2^64 bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/ulo/util/trace/global_tracer.h"
#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/result_codes.h"
#include "partitions_test_image.h"
#include "streams/test_support/memory_sector_stream.h"
#include "system_test_fixture.h"

namespace fde::deployment_support {
namespace {

using system::testing::PutLe32;
using system::testing::PutLe64;

// The seed image: 64 sectors of 512 bytes, FirstUsableLBA 8, LastUsableLBA 60, the entry
// array at LBA 2 and the ESP (sectors 8..15) in entry 0.
constexpr std::uint64_t kDiskSectors = 64;
constexpr std::size_t kHeader = 512;
constexpr std::size_t kEspEntry = 2 * 512;
constexpr std::size_t kEntryLba = kHeader + 72;
constexpr std::size_t kEntryCount = kHeader + 80;
constexpr std::size_t kEntrySize = kHeader + 84;

std::vector<std::uint8_t> SeedImage() {
  std::ifstream in(PROJECT_SOURCE_DIR "/component/fde/source/deployment_support/fuzz/corpus/gpt_with_esp.bin",
                   std::ios::binary);
  const std::vector<std::uint8_t> seed(std::istreambuf_iterator<char>(in), {});
  if (seed.size() != 1 + kDiskSectors * 512) return {};
  return std::vector<std::uint8_t>(seed.begin() + 1, seed.end());
}

class DamagedGptTest : public system::testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    if (HasFatalFailure()) return;
    ulo::test::SetGlobalTracer(tracer());
  }
  void TearDown() override {
    ulo::test::SetGlobalTracer(nullptr);
    SystemTest::TearDown();
  }

  // Collects the regions of `image` (whole 512-byte sectors) into a list that holds the
  // sentinel beforehand.
  ulo::ResultCode Collect(const std::vector<std::uint8_t>& image, metadata::UnencryptedAreasList& areas) {
    auto stream = std::make_shared<streams::test::MemorySectorStream>(image.size() / 512, 512);
    std::memcpy(stream->bytes().data(), image.data(), image.size());
    fuzzing::StreamDisk disk(stream);
    EXPECT_EQ(areas.append(sentinel_), 0);
    const ulo::ResultCode result = GptCollectNonEncryptedAreas(disk, areas);
    reads_ = stream->read_calls();
    return result;
  }

  // A refusal is the layout's code with a line naming the field, and the list as it was.
  void ExpectRefused(ulo::ResultCode result, const metadata::UnencryptedAreasList& areas, const char* line) {
    EXPECT_EQ(result, codes::kGptLayoutInvalid) << AllBodies();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], sentinel_);
    EXPECT_NE(AllBodies().find(std::string("returned 0x80000075 code, message: ") + line), std::string::npos)
        << AllBodies();
  }

  const metadata::UnencryptedArea sentinel_{fde::Extent{4096, 512}, metadata::kCustomAreaType, 1, 0};
  std::uint64_t reads_ = 0;  // by the last Collect, the header's included
};

TEST_F(DamagedGptTest, FieldsThatWouldPutARegionOutsideTheDiskAreRefused) {
  struct Case {
    const char* name;
    std::size_t at;  // byte offset of the patched u64 in the image
    std::uint64_t value;
    const char* line;  // nullptr: the layout passes
    std::size_t alsoAt = 0;  // a second patched u64 when not 0
    std::uint64_t alsoValue = 0;
  };
  const Case cases[] = {
      {"FirstUsableLBA 0", kHeader + 40, 0, "GPT FirstUsableLBA 0 leaves no room for the primary GPT"},
      {"FirstUsableLBA past the disk", kHeader + 40, kDiskSectors + 1, "GPT FirstUsableLBA 65 leaves no room"},
      // The seed's table at LBA 2 would lie in the usable range: take the backup copy at 62.
      {"FirstUsableLBA 1", kHeader + 40, 1, nullptr, kEntryLba, 62},
      {"LastUsableLBA on the last sector", kHeader + 48, kDiskSectors - 1, nullptr},
      {"LastUsableLBA past the disk", kHeader + 48, kDiskSectors, "GPT LastUsableLBA 64 lies past the end"},
      {"LastUsableLBA all ones", kHeader + 48, ~std::uint64_t{0},
       "GPT LastUsableLBA 18446744073709551615 lies past the end"},
      {"ESP of one sector", kEspEntry + 40, 8, nullptr},
      {"ESP ending before it starts", kEspEntry + 40, 7, "GPT ESP entry 0 EndingLBA 7 lies before its StartingLBA 8"},
      {"ESP ending past the disk", kEspEntry + 40, kDiskSectors, "GPT ESP entry 0 EndingLBA 64 lies past the end"},
      {"ESP whose end wraps to zero bytes", kEspEntry + 40, (~std::uint64_t{0} >> 9),
       "GPT ESP entry 0 EndingLBA 36028797018963967 lies past the end"},
  };
  const std::vector<std::uint8_t> seed = SeedImage();
  ASSERT_FALSE(seed.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    std::vector<std::uint8_t> image = seed;
    PutLe64(image, c.at, c.value);
    if (c.alsoAt != 0) PutLe64(image, c.alsoAt, c.alsoValue);
    system::testing::ResealGpt(image, true, true);
    metadata::UnencryptedAreasList areas;
    const ulo::ResultCode result = Collect(image, areas);
    if (c.line == nullptr) {
      // Sound layouts at the edge still pass, and every region lies inside the disk.
      ASSERT_EQ(result, 0) << AllBodies();
      std::uint64_t previous = 0;
      for (std::size_t i = 0; i < areas.size(); ++i) {
        EXPECT_GE(areas[i].location.offset, previous);
        EXPECT_LE(areas[i].location.offset + areas[i].location.length, kDiskSectors * 512);
        previous = areas[i].location.offset;
      }
      continue;
    }
    ExpectRefused(result, areas, c.line);
  }
}

// The entry array is sized from the header's count and entry size before anything is read,
// so a table that cannot lie on the disk must be refused before its buffer is asked for:
// these headers asked for up to 4 GB (or spent seconds zeroing 1 GB) on a disk of 2 sectors.
TEST_F(DamagedGptTest, APartitionTableThatDoesNotFitOnTheDiskIsRefusedBeforeItIsAllocated) {
  struct Case {
    const char* name;
    std::uint64_t sectors;  // of the disk: the seed's first sectors, usable range cut to fit
    std::uint64_t entryLba;
    std::uint32_t count;
    std::uint32_t size;
    const char* line;  // nullptr: the layout passes
  };
  const Case cases[] = {
      {"4294901760 entries of 1 byte", 2, 2, 4294901760u, 1,
       "GPT partition table of NumberOfPartitionEntries 4294901760 x SizeOfPartitionEntry 1 bytes at "
       "PartitionEntryLBA 2 does not fit on a disk of 2 sectors"},
      {"13893632 entries of 245 bytes", 2, 2, 13893632u, 245,
       "GPT partition table of NumberOfPartitionEntries 13893632 x SizeOfPartitionEntry 245 bytes"},
      {"4 entries of 754974848 bytes", 2, 2, 4, 754974848u,
       "GPT partition table of NumberOfPartitionEntries 4 x SizeOfPartitionEntry 754974848 bytes"},
      {"33023 entries of 32838 bytes", 2, 2, 33023, 32838,
       "GPT partition table of NumberOfPartitionEntries 33023 x SizeOfPartitionEntry 32838 bytes"},
      {"count x size past 2^32", 2, 2, 0xFFFFFFFFu, 0xFFFFFFFFu,
       "GPT partition table of NumberOfPartitionEntries 4294967295 x SizeOfPartitionEntry 4294967295 bytes"},
      {"one entry starting past the disk", 2, 3, 1, 128, 
       "GPT partition table of NumberOfPartitionEntries 1 x SizeOfPartitionEntry 128 bytes at PartitionEntryLBA 3 "
       "does not fit on a disk of 2 sectors"},
      {"one entry at an LBA whose byte offset wraps", 2, ~std::uint64_t{0} >> 8, 1, 128,
       "GPT partition table of NumberOfPartitionEntries 1 x SizeOfPartitionEntry 128 bytes at PartitionEntryLBA "
       "72057594037927935 does not fit on a disk of 2 sectors"},
      {"table filling the disk to its last byte", kDiskSectors, 61, 3 * 4, 128, nullptr},
      {"table one entry past the last byte", kDiskSectors, 61, 3 * 4 + 1, 128,
       "GPT partition table of NumberOfPartitionEntries 13 x SizeOfPartitionEntry 128 bytes at PartitionEntryLBA 61 "
       "does not fit on a disk of 64 sectors"},
  };
  const std::vector<std::uint8_t> seed = SeedImage();
  ASSERT_FALSE(seed.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    std::vector<std::uint8_t> image(seed.begin(), seed.begin() + c.sectors * 512);
    PutLe64(image, kHeader + 40, std::min<std::uint64_t>(8, c.sectors - 1));
    PutLe64(image, kHeader + 48, std::min<std::uint64_t>(60, c.sectors - 1));
    PutLe64(image, kEntryLba, c.entryLba);
    PutLe32(image, kEntryCount, c.count);
    PutLe32(image, kEntrySize, c.size);
    // The array's checksum can only be computed over a table that lies in the image.
    const bool tableInImage = c.entryLba <= c.sectors && std::uint64_t{c.count} * c.size <= (c.sectors - c.entryLba) * 512;
    system::testing::ResealGpt(image, tableInImage, true);
    metadata::UnencryptedAreasList areas;
    const ulo::ResultCode result = Collect(image, areas);
    if (c.line == nullptr) {
      EXPECT_EQ(result, 0) << AllBodies();
      continue;
    }
    ExpectRefused(result, areas, c.line);
    // Refused before the buffer: no allocation failure and no read was attempted.
    EXPECT_EQ(AllBodies().find("Could not allocate GPT table buffer"), std::string::npos);
    EXPECT_EQ(AllBodies().find("Could not read GPT partition table"), std::string::npos);
  }
}


// A table the header says nothing about, an inverted usable range, or a table on sectors
// that are not kept in clear (the protective MBR, the header, the usable range) is refused
// from the header alone: the table is neither allocated nor read. The table may lie right
// after the header or, as a backup header places it, after the usable range.
TEST_F(DamagedGptTest, ATableOrUsableRangeThatIsNotSoundIsRefusedFromTheHeaderAlone) {
  struct Case {
    const char* name;
    std::uint64_t firstUsable;
    std::uint64_t lastUsable;
    std::uint64_t entryLba;
    std::uint32_t count;
    std::uint32_t size;
    const char* line;  // nullptr: the layout passes
  };
  const Case cases[] = {
      {"no entries", 8, 60, 2, 0, 128, "GPT NumberOfPartitionEntries 0 leaves no partition table"},
      {"entries of 0 bytes", 8, 60, 2, 4, 0, "GPT SizeOfPartitionEntry 0 leaves no partition table"},
      {"FirstUsableLBA above LastUsableLBA", 41, 40, 2, 4, 128, "GPT FirstUsableLBA 41 lies above LastUsableLBA 40"},
      {"one usable sector", 40, 40, 2, 4, 128, nullptr},
      {"table on sector 0", 8, 60, 0, 4, 128, "GPT PartitionEntryLBA 0 puts the partition table on sector 0"},
      {"table on the header", 8, 60, 1, 4, 128, "GPT PartitionEntryLBA 1 puts the partition table on the GPT header"},
      {"table right after the header", 8, 60, 2, 4, 128, nullptr},
      {"table ending right before the usable range", 8, 60, 7, 4, 128, nullptr},
      {"table running into the usable range", 8, 60, 7, 5, 128,
       "GPT partition table of 2 sectors at PartitionEntryLBA 7 overlaps the usable range FirstUsableLBA 8 to "
       "LastUsableLBA 60"},
      {"table inside the usable range", 8, 60, 30, 4, 128,
       "GPT partition table of 1 sectors at PartitionEntryLBA 30 overlaps the usable range"},
      {"table on the last usable sector", 8, 60, 60, 4, 128,
       "GPT partition table of 1 sectors at PartitionEntryLBA 60 overlaps the usable range"},
      {"table over the whole usable range", 8, 60, 2, 62 * 4, 128,
       "GPT partition table of 62 sectors at PartitionEntryLBA 2 overlaps the usable range"},
      {"table after the usable range, as the backup header places it", 8, 60, 62, 4, 128, nullptr},
  };
  const std::vector<std::uint8_t> seed = SeedImage();
  ASSERT_FALSE(seed.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    std::vector<std::uint8_t> image = seed;
    PutLe64(image, kHeader + 40, c.firstUsable);
    PutLe64(image, kHeader + 48, c.lastUsable);
    PutLe64(image, kEntryLba, c.entryLba);
    PutLe32(image, kEntryCount, c.count);
    PutLe32(image, kEntrySize, c.size);
    // A table moved off LBA 2 holds the seed's entries where it now lies.
    if (c.line == nullptr && c.entryLba != 2) {
      std::copy_n(seed.begin() + kEspEntry, 512, image.begin() + c.entryLba * 512);
    }
    system::testing::ResealGpt(image, c.line == nullptr, true);
    metadata::UnencryptedAreasList areas;
    const ulo::ResultCode result = Collect(image, areas);
    if (c.line == nullptr) {
      ASSERT_EQ(result, 0) << AllBodies();
      ASSERT_EQ(areas.size(), 3u);
      EXPECT_EQ(areas[0].location, (fde::Extent{512, c.firstUsable * 512 - 512}));
      EXPECT_EQ(areas[1].location, (fde::Extent{8 * 512, 8 * 512}));
      EXPECT_EQ(areas[2].location, (fde::Extent{(c.lastUsable + 1) * 512, (kDiskSectors - c.lastUsable - 1) * 512}));
      continue;
    }
    ExpectRefused(result, areas, c.line);
    EXPECT_EQ(reads_, 1u) << "only the header is read";
    EXPECT_EQ(AllBodies().find("Could not allocate GPT table buffer"), std::string::npos);
  }
}

}  // namespace
}  // namespace fde::deployment_support
