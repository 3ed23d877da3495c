// The fuzzer's seeds and simple mutations of them, through its entry point: every run must
// end without a fault (the sanitizer builds check memory on the way).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "streams/test_support/capturing_tracer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::vector<std::uint8_t>> Seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const std::filesystem::path dir =
      std::filesystem::path(PROJECT_SOURCE_DIR) / "component/fde/source/disk_access_layer/fuzz/journal_corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

TEST(JournalScanSeedsTest, SeedsAndMutationsScanWithoutFault) {
  const auto seeds = Seeds();
  ASSERT_GE(seeds.size(), 7u);
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  {
    // The seeds are sound journals: they reach the replay of records and the newest record.
    fde::streams::test::CapturingTracer tracer;
    for (const auto& seed : seeds) EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    EXPECT_TRUE(tracer.Contains("UDWAL sequence 3 is greater than EMWAL sequence 2"));
    EXPECT_TRUE(tracer.Contains("UDWAL sequence 7 is greater than EMWAL sequence 5"));
    EXPECT_TRUE(tracer.Contains("Marking UserDataRecordHeaderV1{2,"));
    EXPECT_FALSE(tracer.Contains("Journal damage detected"));
  }
  for (const auto& seed : seeds) {
    ASSERT_EQ(seed.size(), 26624u);
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size() / 3), 0);
    for (int round = 0; round < 8; ++round) {
      auto mutated = seed;
      for (int flips = 0; flips < 4; ++flips) mutated[(next() >> 8) % mutated.size()] ^= static_cast<std::uint8_t>(next() >> 24);
      EXPECT_EQ(LLVMFuzzerTestOneInput(mutated.data(), mutated.size()), 0);
    }
  }
  EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

}  // namespace
