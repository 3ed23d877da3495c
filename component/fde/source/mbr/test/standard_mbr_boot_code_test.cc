#include "mbr/standard_mbr_boot_code.h"

#include <gtest/gtest.h>

#include <string>

#include "mbr/test/host_tools.h"

namespace fde::mbr {
namespace {

// The three offsets at the end name the three messages, each less 256.
TEST(StandardMbrBootCodeTest, TrailingOffsetsNameTheMessages) {
  const char* messages[] = {"Invalid partition table", "Error loading operating system", "Missing operating system"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t offset = 256u + StandardMbrBootCode[437 + i];
    ASSERT_LT(offset, 437u);
    const std::string text(reinterpret_cast<const char*>(StandardMbrBootCode.data() + offset));
    EXPECT_EQ(text, messages[i]);
  }
}

// The checked-in bytes are what the assembly source produces.
TEST(StandardMbrBootCodeTest, MatchesTheAssembledSource) {
  if (!test::HaveTool("nasm")) GTEST_SKIP() << "nasm not installed";
  test::TempDir dir;
  const auto output = dir.path() / "standard_mbr.bin";
  const auto result = test::Run("nasm -f bin -o " + output.string() + " " + std::string(MBR_BOOT_CODE_SOURCE));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const auto assembled = test::ReadAll(output);
  ASSERT_EQ(assembled.size(), StandardMbrBootCode.size());
  EXPECT_TRUE(std::equal(assembled.begin(), assembled.end(), StandardMbrBootCode.begin()));
}

}  // namespace
}  // namespace fde::mbr
