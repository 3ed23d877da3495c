/*
 * Checks the product version value, its dotted UTF-16 text, which replaces earlier contents and
 * fits parts up to 65535, and its 64-bit packing.
 */
#include <gtest/gtest.h>

#include <string>

#include "component/ulo/version.h"

namespace ulo {
namespace {

std::u16string Text(const types::basic_string_t<char16_t>& s) { return {s.data(), s.size()}; }

TEST(Version, ProductVersionIsPrinted) {
  const Version version = GetProductVersion();
  EXPECT_EQ(version, (Version{11, 18, 0, 1}));
  types::basic_string_t<char16_t> text(u"stale text that must go");
  EXPECT_EQ(FormatVersion(version, text), 0);
  EXPECT_EQ(Text(text), u"11.18.0.1");
}

TEST(Version, ExtremePartsFit) {
  const struct {
    Version version;
    std::u16string text;
  } cases[] = {
      {{0, 0, 0, 0}, u"0.0.0.0"},
      {{65535, 65535, 65535, 65535}, u"65535.65535.65535.65535"},
  };
  for (const auto& c : cases) {
    types::basic_string_t<char16_t> text;
    EXPECT_EQ(FormatVersion(c.version, text), 0);
    EXPECT_EQ(Text(text), c.text);
  }
}

TEST(Version, PackedWithMajorInLowestBits) {
  const Version version{11, 18, 0, 1};
  // Each part takes 16 bits with major lowest: 11 is 0x000B, 18 is 0x0012 and 1 lands in the top
  // 16 bits, giving 0x000100000012000B.
  EXPECT_EQ(version.Packed(), 0x000100000012000Bull);
  EXPECT_EQ(Version::FromPacked(version.Packed()), version);
}

}  // namespace
}  // namespace ulo
