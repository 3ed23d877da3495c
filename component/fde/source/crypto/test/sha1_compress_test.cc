// The two SHA-1 block functions against each other, over the same random states
// and blocks. The known answers in digest_context_test.cc go through whichever of
// the two this processor picks.
#include "crypto/sha1_compress.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>


namespace fde::crypto::test {
namespace {

TEST(Sha1Compress, ShaExtensionsMatchThePortableFunction) {
  if (!Sha1ShaExtensionsAvailable()) GTEST_SKIP() << "this processor has no SHA extensions";
  std::mt19937 random(20261212);
  std::vector<std::uint8_t> data(64 * 40);
  // Block counts around the loop's edges, each from several random states; an
  // offset of 1 makes every load unaligned.
  for (std::size_t blocks : {1u, 2u, 3u, 17u, 39u}) {
    for (std::size_t offset : {0u, 1u}) {
      for (int trial = 0; trial < 20; ++trial) {
        for (std::size_t i = offset; i < offset + blocks * 64; ++i)
          data[i] = static_cast<std::uint8_t>(random());
        std::array<std::uint32_t, 5> portable;
        for (auto& word : portable) word = random();
        std::array<std::uint32_t, 5> extensions = portable;
        Sha1CompressPortable(portable.data(), data.data() + offset, blocks);
        Sha1CompressShaExtensions(extensions.data(), data.data() + offset, blocks);
        ASSERT_EQ(extensions, portable) << blocks << " blocks, offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace fde::crypto::test
