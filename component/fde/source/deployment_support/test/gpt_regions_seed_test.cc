// The fuzzer's seed image, read as a disk: a small GPT with an ESP, so that the seed starts
// the fuzzer where the parser does its work.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::deployment_support {
namespace {

TEST(GptRegionsSeed, SmallGptWithAnEsp) {
  std::ifstream in(PROJECT_SOURCE_DIR "/component/fde/source/deployment_support/fuzz/corpus/gpt_with_esp.bin",
                   std::ios::binary);
  const std::vector<std::uint8_t> seed(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(seed.size(), 1u + 64 * 512);
  auto stream = std::make_shared<streams::test::MemorySectorStream>(64, 512);
  std::memcpy(stream->bytes().data(), seed.data() + 1, 64 * 512);
  fuzzing::StreamDisk disk(stream);
  metadata::UnencryptedAreasList areas;
  ASSERT_EQ(GptCollectNonEncryptedAreas(disk, areas), 0);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].location, (fde::Extent{512, 8 * 512 - 512}));
  EXPECT_EQ(areas[1].location, (fde::Extent{8 * 512, 8 * 512}));
  EXPECT_EQ(areas[2].location, (fde::Extent{61 * 512, 3 * 512}));

}

}  // namespace
}  // namespace fde::deployment_support
