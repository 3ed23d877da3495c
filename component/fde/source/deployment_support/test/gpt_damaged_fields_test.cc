// GPTs whose checksums are sound but whose fields are not: every region must lie inside the
// disk, so such a layout is refused with a line naming the field instead of giving regions
// that wrap around to about 2^64 bytes.

#include <gtest/gtest.h>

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

using system::testing::PutLe64;

// The seed image: 64 sectors of 512 bytes, FirstUsableLBA 8, LastUsableLBA 60, the entry
// array at LBA 2 and the ESP (sectors 8..15) in entry 0.
constexpr std::uint64_t kDiskSectors = 64;
constexpr std::size_t kHeader = 512;
constexpr std::size_t kEspEntry = 2 * 512;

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
};

TEST_F(DamagedGptTest, FieldsThatWouldPutARegionOutsideTheDiskAreRefused) {
  struct Case {
    const char* name;
    std::size_t at;  // byte offset of the patched u64 in the image
    std::uint64_t value;
    const char* line;  // nullptr: the layout passes
  };
  const Case cases[] = {
      {"FirstUsableLBA 0", kHeader + 40, 0, "GPT FirstUsableLBA 0 leaves no room for the primary GPT"},
      {"FirstUsableLBA past the disk", kHeader + 40, kDiskSectors + 1, "GPT FirstUsableLBA 65 leaves no room"},
      {"FirstUsableLBA 1", kHeader + 40, 1, nullptr},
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
  const metadata::UnencryptedArea sentinel(fde::Extent{4096, 512}, metadata::kCustomAreaType, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    std::vector<std::uint8_t> image = seed;
    PutLe64(image, c.at, c.value);
    system::testing::ResealGpt(image, true, true);
    auto stream = std::make_shared<streams::test::MemorySectorStream>(kDiskSectors, 512);
    std::memcpy(stream->bytes().data(), image.data(), image.size());
    fuzzing::StreamDisk disk(stream);
    metadata::UnencryptedAreasList areas;
    ASSERT_EQ(areas.append(sentinel), 0);
    const ulo::ResultCode result = GptCollectNonEncryptedAreas(disk, areas);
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
    EXPECT_EQ(result, fde::deployment_support::codes::kGptLayoutInvalid) << AllBodies();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], sentinel);
    EXPECT_NE(AllBodies().find(std::string("returned 0x80000075 code, message: ") + c.line), std::string::npos)
        << AllBodies();
  }
}

}  // namespace
}  // namespace fde::deployment_support
