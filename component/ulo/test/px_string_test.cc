/*
 * Checks the growable vector, the terminated string built on it and the UTF-8/UTF-16 converters:
 * growth and exact reservation, insertion, erasure and copying into an existing block. It also
 * checks that the failing calls tried here leave earlier contents in place. RefusingTraits makes
 * allocation fail through one static flag shared by every vector and string using those traits, so
 * each test sets it back to false after the refused call. The Text helpers build standard strings
 * from c_str() and size(), so comparisons use the stored length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "component/ulo/px/string.h"
#include "component/ulo/px/utf_conversion.h"
#include "component/ulo/px/vector.h"

namespace {

using ulo::ResultCode;
constexpr ResultCode kOk = 0;

// Heap allocation that can be told to refuse.
struct RefusingTraits {
  static inline bool refuse = false;
  // Returns null instead of calling malloc while refuse is set; deallocate still frees, so blocks
  // taken before the flag was raised are released normally.
  static void* allocate(std::size_t bytes) noexcept { return refuse ? nullptr : std::malloc(bytes); }
  static void deallocate(void* block, std::size_t) noexcept { std::free(block); }
};

std::string Text(const ulo_px::string8_t& s) { return std::string(s.c_str(), s.size()); }
std::u16string Text(const ulo_px::string16_t& s) { return std::u16string(s.c_str(), s.size()); }

TEST(PxVectorTest, GrowthIsExactFirstThenOneAndAHalf) {
  ulo_px::vector_t<std::uint16_t> v;
  ASSERT_EQ(v.append(1), kOk);
  EXPECT_EQ(v.capacity(), 1u);
  ASSERT_EQ(v.append(2), kOk);
  EXPECT_EQ(v.capacity(), 2u);  // max(2, 1 + 0)
  ASSERT_EQ(v.append(3), kOk);
  EXPECT_EQ(v.capacity(), 3u);
  ASSERT_EQ(v.append(4), kOk);
  EXPECT_EQ(v.capacity(), 4u);
  // Capacity goes to the larger of the needed size and capacity plus half of it rounded down: 1→2,
  // 2→3, 3→4, then 4→6 because 4 + 2 beats the needed 5.
  ASSERT_EQ(v.append(5), kOk);
  EXPECT_EQ(v.capacity(), 6u);
  const std::uint16_t many[10] = {};
  // Ten more on five needs 15, which beats 6 + 3 = 9, so the capacity becomes exactly 15.
  ASSERT_EQ(v.append(many, many + 10), kOk);
  EXPECT_EQ(v.capacity(), 15u);
}

TEST(PxVectorTest, InsertRotatesNewElementsIntoPlace) {
  ulo_px::vector_t<char> v;
  const std::string outer = "adef", inner = "bc";
  ASSERT_EQ(v.append(outer.data(), outer.data() + outer.size()), kOk);
  ASSERT_EQ(v.insert(1, inner.data(), inner.data() + inner.size()), kOk);
  EXPECT_EQ(std::string(v.data(), v.size()), "abcdef");
}

TEST(PxVectorTest, ReserveIsExactZeroFreesAndFailuresKeepTheContents) {
  ulo_px::vector_t<char, RefusingTraits> v;
  ASSERT_EQ(v.append('x'), kOk);
  ASSERT_EQ(v.reserve(9), kOk);
  EXPECT_EQ(v.capacity(), 9u);
  EXPECT_EQ(v.reserve(0), ulo::result::kInvalidArgument) << "would drop the element";
  RefusingTraits::refuse = true;
  // A refused allocation while growing from 9 to 20 leaves the old block, its capacity and the
  // stored 'x' untouched, as the next checks show.
  EXPECT_EQ(v.reserve(20), ulo::result::kOutOfMemory);
  RefusingTraits::refuse = false;
  EXPECT_EQ(v.capacity(), 9u);
  EXPECT_EQ(v[0], 'x');
  // Even with allocation allowed, a request for 0x100000000 elements is refused as out of memory.
  EXPECT_EQ(v.reserve(std::size_t{0x100000000}), ulo::result::kOutOfMemory);
  v.clear();
  ASSERT_EQ(v.reserve(0), kOk);
  EXPECT_EQ(v.data(), nullptr);
}

TEST(PxStringTest, FirstAppendStoresTheTerminatorThenInsertsBeforeIt) {
  ulo_px::string8_t s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.units().data(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  ASSERT_EQ(s.append('a'), kOk);
  // The first append stores the unit and the terminator together, so the underlying vector holds
  // two units.
  EXPECT_EQ(s.units().size(), 2u);
  EXPECT_EQ(s.units()[1], '\0');
  ASSERT_EQ(s.append(3, 'b'), kOk);
  EXPECT_EQ(Text(s), "abbb");
  EXPECT_EQ(s.c_str()[4], '\0');
}

TEST(PxStringTest, OverflowingCountAndRefusedMemoryGiveOutOfMemory) {
  ulo_px::basic_string_t<char, RefusingTraits> s;
  ASSERT_EQ(s.append('a'), kOk);
  // With 'a' and its terminator stored, 0xFFFFFFFE more units make 0x100000000 in all, which is
  // refused as out of memory like the vector's reserve of that size; SIZE_MAX is refused too.
  EXPECT_EQ(s.append(0xFFFFFFFFu - 1, 'x'), ulo::result::kOutOfMemory);
  EXPECT_EQ(s.append(SIZE_MAX, 'x'), ulo::result::kOutOfMemory);
  RefusingTraits::refuse = true;
  EXPECT_EQ(s.append(100, 'x'), ulo::result::kOutOfMemory);
  RefusingTraits::refuse = false;
  EXPECT_EQ(std::string(s.c_str()), "a");
}

TEST(PxStringTest, AssignCopyReusesALargeEnoughBlockAndKeepsTheTargetWhenMemoryIsRefused) {
  using String = ulo_px::basic_string_t<char, RefusingTraits>;
  String source, target;
  ASSERT_EQ(source.append(3, 's'), kOk);
  ASSERT_EQ(target.append(10, 't'), kOk);
  const char* const block = target.c_str();
  RefusingTraits::refuse = true;
  // Ten units plus a terminator leave room for three and a terminator, so the copy needs no
  // allocation and succeeds while allocation is refused.
  EXPECT_EQ(target.assign_copy(source), kOk) << "fits the block it has";
  EXPECT_EQ(target.c_str(), block);
  EXPECT_EQ(std::string(target.c_str()), "sss");
  EXPECT_EQ(target.assign_copy(target), kOk);
  RefusingTraits::refuse = false;
  ASSERT_EQ(source.append(20, 'u'), kOk);
  RefusingTraits::refuse = true;
  // The source now holds 23 units, 24 with the terminator, more than the target's block takes, so
  // the refused allocation fails and the target keeps "sss".
  EXPECT_EQ(target.assign_copy(source), ulo::result::kOutOfMemory);
  EXPECT_EQ(std::string(target.c_str()), "sss");
  RefusingTraits::refuse = false;
  EXPECT_EQ(target.assign_copy(source), kOk);
  EXPECT_EQ(target.size(), 23u);
  EXPECT_EQ(target.c_str()[23], '\0');

  String empty;
  EXPECT_EQ(target.assign_copy(empty), kOk);
  EXPECT_TRUE(target.empty());
  EXPECT_STREQ(target.c_str(), "");
}

TEST(PxStringTest, EraseClampsTheRangeAndKeepsTheBlock) {
  ulo_px::string16_t s;
  const std::u16string text = u"password";
  for (const char16_t unit : text) ASSERT_EQ(s.append(unit), kOk);
  const char16_t* const block = s.c_str();
  // Erasing two units from index 4 removes "wo", giving "passrd"; a later count running past the
  // end is clamped to the end.
  s.erase(4, 2);
  EXPECT_EQ(Text(s), u"passrd");
  s.erase(4, 100);
  EXPECT_EQ(Text(s), u"pass");
  s.erase(9, 1);  // past the end: nothing
  EXPECT_EQ(Text(s), u"pass");
  // Erasing everything keeps the block and writes the terminator at index 0.
  s.erase(0, s.size());
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.c_str(), block);
  EXPECT_EQ(s.c_str()[0], u'\0');
  ASSERT_EQ(s.append(u'x'), kOk);
  EXPECT_EQ(Text(s), u"x");
}

TEST(PxUtfConversionTest, Utf16ToUtf8) {
  ulo_px::string8_t out;
  const std::u16string good = u"A\u00E9\U0001F600";
  ASSERT_EQ(ulo::text::AppendUtf16AsUtf8(good.data(), good.data() + good.size(), out), kOk);
  EXPECT_EQ(Text(out), "A\xC3\xA9\xF0\x9F\x98\x80");

  ulo_px::string8_t partial;
  const std::u16string bad{u'A', 0xD800, u'B'};
  // Conversion stops at the unpaired surrogate with an error, keeping the "A" already appended and
  // dropping the "B" after it.
  EXPECT_EQ(ulo::text::AppendUtf16AsUtf8(bad.data(), bad.data() + bad.size(), partial), ulo::result::kUnspecifiedError);
  EXPECT_EQ(Text(partial), "A");
}

TEST(PxUtfConversionTest, Utf8ToUtf16) {
  struct Case {
    const char* name;
    std::string input;
    ResultCode result;
    std::u16string output;
  };
  const Case cases[] = {
      {"mixed", "A\xC3\xA9\xF0\x9F\x98\x80", kOk, u"A\u00E9\U0001F600"},
      {"largest", "\xF4\x8F\xBF\xBF", kOk, std::u16string{0xDBFF, 0xDFFF}},
      {"encoded surrogate", "a\xED\xA0\x80", ulo::result::kUnspecifiedError, u"a"},
      {"above 0x10FFFF", "\xF4\x90\x80\x80", ulo::result::kUnspecifiedError, u""},
      {"cut short", "ab\xE2\x82", ulo::result::kUnspecifiedError, u"ab"},
  };
  // Each failing case keeps the units converted before the bad sequence; the largest accepted code
  // point becomes a surrogate pair.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ulo_px::string16_t out;
    EXPECT_EQ(ulo::text::AppendUtf8AsUtf16(c.input.data(), c.input.data() + c.input.size(), out), c.result);
    EXPECT_EQ(Text(out), c.output);
  }
}

}  // namespace
