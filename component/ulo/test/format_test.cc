/*
 * Checks the ulo::text formatters, which append to an output string and return how many characters
 * they added, over 8-bit, heap and 16-bit strings. Spec sets the four FormatSpec fields that most
 * cases vary.
 */
#include <gtest/gtest.h>

#include <string>

#include "component/ulo/exception/heap_string.h"
#include "component/ulo/text/format.h"
#include "component/ulo/types/string.h"

namespace ulo::text {
namespace {

// Alignment 1 pads before the prefix, 0 pads between prefix and digits, and -1 pads after the
// digits, giving "**0xab", "0x**ab" and "0xab**".
FormatSpec Spec(std::uint32_t width, std::uint32_t base, char32_t fill, std::int32_t alignment = 1) {
  FormatSpec spec;
  spec.width = width;
  spec.base = base;
  spec.fill = fill;
  spec.alignment = alignment;
  return spec;
}

TEST(Format, NumbersIntoEightBitString) {
  const struct {
    FormatSpec spec;
    std::uint32_t value;
    const char* prefix;
    std::string expected;
  } cases[] = {
      {Spec(8, 16, U'0'), 0x4B, nullptr, "0000004b"},
      {Spec(0, 10, U' '), 0, nullptr, "0"},
      {Spec(0, 16, U' '), 0, nullptr, "0"},
      {Spec(0, 2, U' '), 0, nullptr, "0"},
      {Spec(0, 36, U' '), 35, nullptr, "z"},
      {Spec(10, 16, U'0', 0), 0x8000004B, "0x", "0x8000004b"},
      {Spec(6, 16, U'*', 0), 0xAB, "0x", "0x**ab"},
      {Spec(6, 16, U'*', 1), 0xAB, "0x", "**0xab"},
      {Spec(6, 16, U'*', -1), 0xAB, "0x", "0xab**"},
      {Spec(2, 10, U' '), 3, nullptr, " 3"},
      {Spec(2, 10, U' '), 10, nullptr, "10"},
  };
  for (const auto& c : cases) {
    types::basic_string_t<char> out;
    // Width counts the prefix, so "0x8000004b" already fills width 10. Since out starts empty, the
    // returned count equals the expected length.
    const std::uint32_t written = FormatUnsigned(out, c.spec, c.value, c.prefix);
    EXPECT_EQ(std::string(out.data(), out.size()), c.expected);
    EXPECT_EQ(written, c.expected.size());
  }
}

TEST(Format, ShowBaseAndSignedNumbers) {
  FormatSpec hex = Spec(0, 16, U' ');
  hex.showBase = true;
  FormatSpec oct = Spec(0, 8, U' ');
  oct.showBase = true;
  {
    types::basic_string_t<char> out;
    // The calls share one buffer: hex 255 gives "0xff", octal 8 gives "010", -1 in base 16 gives
    // its unsigned pattern "ffffffff", and INT32_MIN gives "-2147483648".
    FormatUnsigned(out, hex, 255);
    FormatUnsigned(out, oct, 8);
    FormatSigned(out, Spec(0, 10, U' '), -42);
    FormatSigned(out, Spec(0, 16, U' '), -1);
    FormatSigned(out, Spec(0, 10, U' '), INT32_MIN);
    FormatUnsigned64(out, Spec(16, 16, U'0'), 0x1234);
    EXPECT_EQ(std::string(out.data(), out.size()),
              "0xff010-42ffffffff-21474836480000000000001234");
  }
}

TEST(Format, TextsWithPrecisionAndAlignment) {
  ulo::detail::heap_string_t out;
  FormatSpec left = Spec(4, 10, U' ', -1);
  EXPECT_EQ(FormatCString(out, left, "ab"), 4u);
  EXPECT_EQ(out.view(), "ab  ");

  FormatSpec cut;
  cut.precision = 3;
  // Precision 3 cuts both texts, "abcdef" and "xyz123", to three characters.
  FormatCString(out, cut, "abcdef");
  FormatText(out, cut, "xyz123", 6);
  EXPECT_EQ(out.view(), "ab  abcxyz");

  // A fill that is not one 8-bit character pads nothing.
  FormatSpec wide = Spec(5, 10, U'\u00e9');
  EXPECT_EQ(FormatCString(out, wide, "q"), 1u);
  EXPECT_EQ(out.view(), "ab  abcxyzq");
}

TEST(Format, Utf16OutputWidensBytesAndFill) {
  types::basic_string_t<char16_t> out;
  FormatSpec spec = Spec(5, 10, U'\u00e9');
  // Each byte is widened to one 16-bit unit, so 0xC3 stays U+00C3. The two characters plus three é
  // fills make width 5.
  FormatCString(out, spec, "a\xC3");
  FormatSpec astral = Spec(3, 10, U'\U0001F600');
  // The astral fill needs two 16-bit units, so 7 gets no padding.
  FormatUnsigned(out, astral, 7);
  FormatSpec hex = Spec(4, 16, U'0', 0);
  WritePadded(out, hex, "0x", 2, "f", 1);
  EXPECT_EQ(std::u16string(out.data(), out.size()), u"\u00e9\u00e9\u00e9a\u00c370x0f");
}

}  // namespace
}  // namespace ulo::text
