/*
 * Checks the UTF-16 to UTF-8 converters, the single code point decoders for UTF-8 and UTF-16, and
 * the conversion that widens narrow bytes to UTF-16. Each table pairs an input with the result and
 * output every entry point must give. The strict appender and the lenient converter and counter
 * run on the same UTF-16 inputs, so their outputs can be compared case by case. The decoders are
 * seeded with sentinel values to show that a failure leaves the code point and the cursor
 * untouched. The last test makes a counting allocator refuse growth and checks that the
 * destination string keeps its text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "component/ulo/text/code_point.h"
#include "component/ulo/text/narrow_to_utf16.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "counting_allocator.h"

namespace {

using ulo::ResultCode;
constexpr ResultCode kOk = 0;

// Gives test inputs bytes above 0x7F or embedded zeros without escapes in string literals; each
// value is truncated to char.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

// For a strict failure, strict_output holds only the units before the first bad one, e.g. "A" for
// A, 0xD800, B.
struct Utf16Case {
  const char* name;
  std::u16string input;
  ResultCode strict_result;
  std::string strict_output;
  std::string lenient_output;
};

// The lenient path writes each unpaired surrogate as its own three-byte sequence: 0xD800 is
// 1110'1101 10'100000 10'000000, so ED A0 80, and 0xDC00 gives ED B0 80.
TEST(Utf16ToUtf8Test, StrictAndLenientDifferOnlyOnSurrogates) {
  const std::vector<Utf16Case> cases = {
      {"plain", u"A\u00E9\u20AC", kOk, "A\xC3\xA9\xE2\x82\xAC", "A\xC3\xA9\xE2\x82\xAC"},
      {"lone high in the middle", std::u16string{u'A', 0xD800, u'B'}, ulo::result::kUnspecifiedError, "A",
       Bytes({0x41, 0xED, 0xA0, 0x80, 0x42})},
      {"pair", std::u16string{0xD83D, 0xDE00}, kOk, Bytes({0xF0, 0x9F, 0x98, 0x80}),
       Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"lone low first", std::u16string{0xDC00, u'A'}, ulo::result::kUnspecifiedError, "", Bytes({0xED, 0xB0, 0x80, 0x41})},
      {"high last", std::u16string{u'x', 0xDBFF}, ulo::result::kUnspecifiedError, "x", Bytes({0x78, 0xED, 0xAF, 0xBF})},
      {"empty", u"", kOk, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ">" prefix shows that the appender adds to existing text rather than replacing it, and
    // that a failure keeps what came before.
    std::string strict = ">";
    EXPECT_EQ(ulo::text::AppendUtf16AsUtf8(c.input.data(), c.input.data() + c.input.size(), strict),
              c.strict_result);
    EXPECT_EQ(strict, ">" + c.strict_output);

    char area[32];
    // Starting at 99 means the check only passes when the converter sets the count, including to 0
    // for the empty case.
    std::size_t written = 99;
    EXPECT_EQ(ulo::text::ConvertUtf16ToUtf8Lenient(c.input.data(), c.input.size(), area, sizeof area, written),
              kOk);
    EXPECT_EQ(std::string(area, written), c.lenient_output);
    // The count must equal the lenient output's length, so it can size a buffer for the converter.
    EXPECT_EQ(ulo::text::CountUtf16AsUtf8Lenient(c.input.data(), c.input.size()), c.lenient_output.size());
  }
}

// "ab" takes 2 of the 4 bytes and the euro sign needs 3 more, so 5 > 4: the converter writes only
// the 2 bytes that fit and returns kOutOfMemory.
TEST(Utf16ToUtf8Test, LenientStopsBeforeASequenceThatDoesNotFit) {
  const std::u16string text = u"ab\u20AC";
  char area[4];
  std::size_t written = 0;
  EXPECT_EQ(ulo::text::ConvertUtf16ToUtf8Lenient(text.data(), text.size(), area, sizeof area, written), ulo::result::kOutOfMemory);
  EXPECT_EQ(std::string(area, written), "ab");
}

// On failure the expected code point is unused and consumed is 0, meaning the cursor did not move.
struct Utf8Case {
  const char* name;
  std::string input;
  ResultCode result;
  std::uint32_t code_point;
  std::size_t consumed;
};

// This decoder accepts the overlong C0 80 as 0 and an encoded surrogate as 0xD800, but refuses F4
// 90 80 80 (0x110000), leads F7 and F8, and a lone continuation byte.
TEST(DecodeUtf8CodePointTest, Cases) {
  const std::vector<Utf8Case> cases = {
      {"ascii", "A", kOk, 0x41, 1},
      {"two bytes", "\xC3\xA9", kOk, 0xE9, 2},
      {"encoded surrogate", Bytes({0xED, 0xA0, 0x80}), kOk, 0xD800, 3},
      {"overlong zero accepted", Bytes({0xC0, 0x80}), kOk, 0, 2},
      {"four bytes", Bytes({0xF0, 0x9F, 0x98, 0x80}), kOk, 0x1F600, 4},
      {"largest", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), kOk, 0x10FFFF, 4},
      {"above 0x10FFFF refused", Bytes({0xF4, 0x90, 0x80, 0x80}), ulo::result::kUnspecifiedError, 0, 0},
      {"lead 0xF7 above range", Bytes({0xF7, 0xBF, 0xBF, 0xBF}), ulo::result::kUnspecifiedError, 0, 0},
      {"cut short", Bytes({0xE2, 0x82}), ulo::result::kUnspecifiedError, 0, 0},
      {"two-byte lead alone at the end", Bytes({0xC3}), ulo::result::kUnspecifiedError, 0, 0},
      {"four bytes cut short", Bytes({0xF0, 0x9F, 0x98}), ulo::result::kUnspecifiedError, 0, 0},
      {"continuation as lead", Bytes({0x80}), ulo::result::kUnspecifiedError, 0, 0},
      {"lead 0xF8", Bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), ulo::result::kUnspecifiedError, 0, 0},
      {"bad continuation", Bytes({0xC3, 0x41}), ulo::result::kUnspecifiedError, 0, 0},
      {"empty", "", ulo::result::kUnspecifiedError, 0, 0},
  };
  // Nothing past `end` is read. Each input is decoded from a heap block of exactly its size
  // (a read past it is an overflow the address sanitizer reports), and again followed by
  // continuation bytes that would complete a sequence cut short by the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t size = c.input.size();
    const std::unique_ptr<char[]> exact(new char[size]);
    std::copy(c.input.begin(), c.input.end(), exact.get());
    // With 0x80 bytes after `end`, a decoder that read past `end` would complete the cut-short
    // cases and succeed, so their expected failure also shows it stops at `end`.
    const std::string followed = c.input + Bytes({0x80, 0x80, 0x80});
    for (const char* first : {static_cast<const char*>(exact.get()), followed.data()}) {
      const char* cursor = first;
      // 0xABCDEF lies above 0x10FFFF, so no successful decode can produce it; a failure must leave
      // it as it is.
      std::uint32_t code_point = 0xABCDEF;
      EXPECT_EQ(ulo::text::DecodeUtf8CodePoint(cursor, first + size, code_point), c.result);
      EXPECT_EQ(code_point, c.result == kOk ? c.code_point : 0xABCDEFu);
      EXPECT_EQ(static_cast<std::size_t>(cursor - first), c.consumed);
    }
  }
}

// A pair combines as 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00): DBFF DFFF gives 0x10000 +
// 0xFFC00 + 0x3FF = 0x10FFFF. 0xE000 lies past the surrogates and decodes as itself.
TEST(DecodeUtf16CodePointTest, Cases) {
  struct Case {
    std::u16string input;
    ResultCode result;
    std::uint32_t code_point;
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {u"A", kOk, 0x41, 1},
      {std::u16string{0xE000}, kOk, 0xE000, 1},
      {std::u16string{0xDBFF, 0xDFFF}, kOk, 0x10FFFF, 2},
      {std::u16string{0xDC00}, ulo::result::kUnspecifiedError, 0, 0},
      {std::u16string{0xD800}, ulo::result::kUnspecifiedError, 0, 0},
      {std::u16string{0xD800, u'A'}, ulo::result::kUnspecifiedError, 0, 0},
      {u"", ulo::result::kUnspecifiedError, 0, 0},
  };
  for (const auto& c : cases) {
    const char16_t* cursor = c.input.data();
    // 7 is the sentinel that every failing case must leave unchanged.
    std::uint32_t code_point = 7;
    EXPECT_EQ(ulo::text::DecodeUtf16CodePoint(cursor, c.input.data() + c.input.size(), code_point), c.result);
    EXPECT_EQ(code_point, c.result == kOk ? c.code_point : 7u);
    EXPECT_EQ(static_cast<std::size_t>(cursor - c.input.data()), c.consumed);
  }
}

// The bytes are widened, not decoded as UTF-8: C3 A9 becomes two units rather than U+00E9, and the
// 0x00 is kept because the length comes from the end pointer.
TEST(NarrowToUtf16Test, EveryByteBecomesTheUnitOfTheSameValue) {
  ulo::types::wstring_t out(u"old contents that are longer");
  const std::string bytes = Bytes({0xC3, 0xA9, 0x00, 0x41, 0xFF});
  EXPECT_EQ(ulo::text::NarrowToUtf16(bytes.data(), bytes.data() + bytes.size(), out), kOk);
  EXPECT_EQ(std::u16string(out.data(), out.size()), (std::u16string{0xC3, 0xA9, 0x00, 0x41, 0xFF}));

  EXPECT_EQ(ulo::text::NarrowToUtf16(bytes.data(), bytes.data(), out), kOk);
  EXPECT_TRUE(out.empty());
  // A null C string gives an empty result and kOk.
  EXPECT_EQ(ulo::text::NarrowToUtf16(static_cast<const char*>(nullptr), out), kOk);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(std::u16string(ulo::text::NarrowToUtf16String("abc").data()), u"abc");
  EXPECT_EQ(std::u16string(ulo::text::FromStdWString(u"wide text!").data()), u"wide text!");
}

// Once refuse is set, the allocator refuses every allocation, so the 21 bytes cannot be held: the
// conversion returns kOutOfMemory and out still reads "keep".
TEST(NarrowToUtf16Test, RefusedGrowthGivesOutOfMemoryAndKeepsTheString) {
  ulo::testing::CountingAllocator allocator;
  ulo::types::wstring_t out(u"keep", ulo::abi_v1_allocator(&allocator));
  allocator.refuse = true;
  const std::string long_text = "more than seven bytes";
  EXPECT_EQ(ulo::text::NarrowToUtf16(long_text.data(), long_text.data() + long_text.size(), out), ulo::result::kOutOfMemory);
  EXPECT_EQ(std::u16string(out.data()), u"keep");
}

}  // namespace
