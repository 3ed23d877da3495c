/*
 * Tests the string template: its inline buffer and heap growth, its use of an injected allocator,
 * copies, moves and swaps, sources that point into the string itself, and the length and
 * allocation limits. Most tests use wstring_t, whose units are char16_t. The growth tests count
 * allocator requests in bytes through CountingAllocator or RecordingFakeAllocator, so the expected
 * numbers follow from capacity plus one terminator times the unit size. The width suite runs the
 * same layout checks for all three unit sizes.
 */
#include "component/ulo/types/string.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.h"

namespace {

using ulo::abi_v1_allocator;
using ulo::testing::CountingAllocator;
using ulo::testing::RecordingFakeAllocator;
using ulo::types::wstring_t;

// Copies exactly size() units into a std::u16string, so each check compares the stored length and
// does not stop at the terminator.
std::u16string Text(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

// Runs the operation and checks that it throws std::length_error whose what() text equals text
// exactly. If the call returns normally, a failure is added. Any other exception passes out of the
// helper.
template <class String>
void ExpectLengthError(const char* text, auto&& operation) {
  try {
    operation();
    ADD_FAILURE() << "no std::length_error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

// --- Layout rules of the three widths ---------------------------------------------

template <class String>
class StringWidthTest : public ::testing::Test {};
using Widths = ::testing::Types<ulo::types::wstring_t, ulo::types::string_t, ulo::types::u32string_t>;
// Each TYPED_TEST below runs once per type in Widths, with TypeParam set to that string type.
TYPED_TEST_SUITE(StringWidthTest, Widths);

TYPED_TEST(StringWidthTest, EmptyStringUsesInlineBufferWithTableCapacity) {
  using Unit = typename TypeParam::value_type;
  TypeParam s;
  EXPECT_TRUE(s.uses_inline_buffer());
  EXPECT_EQ(s.size(), 0u);
  // The inline buffer is 16 bytes and keeps one unit for the terminator: 15 units for one-byte
  // units, 7 for two-byte units, 3 for four-byte units.
  EXPECT_EQ(s.capacity(), 16 / sizeof(Unit) - 1);
  EXPECT_EQ(s.data()[0], Unit());
  // The largest size plus its terminator still fits in 32 bits of bytes. For two-byte units this
  // is 0xFFFFFFFF / 2 - 1 = 0x7FFFFFFE, and (0x7FFFFFFE + 1) * 2 = 0xFFFFFFFE.
  EXPECT_EQ(TypeParam::kMaxSize, 0xFFFFFFFFu / sizeof(Unit) - 1);
}

TYPED_TEST(StringWidthTest, GrowingPastInlineCapacityDoublesIntoOneHeapBlock) {
  using Unit = typename TypeParam::value_type;
  CountingAllocator allocator;
  const std::size_t inline_capacity = 16 / sizeof(Unit) - 1;
  {
    TypeParam s{abi_v1_allocator(&allocator)};
    // Appends one unit per call until the inline buffer is exactly full, which still needs no
    // allocation.
    for (std::size_t i = 0; i < inline_capacity; ++i) s.append(std::basic_string<Unit>(1, Unit('a' + i)).c_str());
    EXPECT_TRUE(s.uses_inline_buffer());
    EXPECT_TRUE(allocator.requests.empty());

    // A unit followed by a terminator, so append reads one unit past the full inline buffer.
    const Unit one_more[] = {Unit('z'), Unit()};
    s.append(one_more);
    EXPECT_FALSE(s.uses_inline_buffer());
    // The first heap block doubles the inline capacity. For char16_t: 7 doubles to 14, and the
    // request is (14 + 1) * 2 = 30 bytes.
    EXPECT_EQ(s.capacity(), 2 * inline_capacity);
    EXPECT_THAT(allocator.requests, ::testing::ElementsAre((2 * inline_capacity + 1) * sizeof(Unit)));
    EXPECT_EQ(s.size(), inline_capacity + 1);
    EXPECT_EQ(s.data()[s.size()], Unit());
  }
  // Once the string is gone, its block and its allocator reference must both have been returned.
  EXPECT_EQ(allocator.live_blocks, 0);
  EXPECT_EQ(allocator.references, 0u);
}

// --- Construction ---------------------------------------------------------------

TEST(StringTest, RoomForUnitsUsesInlineBufferUpToSevenElseExactBlock) {
  CountingAllocator allocator;
  // Seven char16_t units fit the inline buffer, so reserving room for them asks nothing of the
  // allocator.
  wstring_t small(ulo::types::with_capacity, 7, abi_v1_allocator(&allocator));
  EXPECT_TRUE(small.uses_inline_buffer());
  EXPECT_TRUE(allocator.requests.empty());

  wstring_t room(ulo::types::with_capacity, 8, abi_v1_allocator(&allocator));
  EXPECT_EQ(room.capacity(), 8u);
  EXPECT_EQ(room.size(), 0u);
  // Eight units need the heap. The block is exact rather than doubled: (8 + 1) * 2 = 18 bytes.
  EXPECT_THAT(allocator.requests, ::testing::ElementsAre(18u));
}

TEST(StringTest, ConstructorRefusesTooLongTextAndReleasesItsAllocatorReference) {
  CountingAllocator allocator;
  const char16_t text[] = u"x";
  ExpectLengthError<wstring_t>("ulo::basic_string_t constructor", [&] {
    // 0x7FFFFFFF is one more than kMaxSize for char16_t. The constructor must throw before it
    // allocates, and it must give back the allocator reference it took.
    wstring_t s(text, std::size_t{0x7FFFFFFF}, abi_v1_allocator(&allocator));
  });
  EXPECT_EQ(allocator.references, 0u);
  EXPECT_TRUE(allocator.requests.empty());
}

TEST(StringTest, NullAndRangeConstruction) {
  const char16_t* null_text = nullptr;
  EXPECT_TRUE(wstring_t(null_text).empty());
  const char16_t text[] = u"hello";
  EXPECT_EQ(Text(wstring_t(text + 1, text + 4)), u"ell");
  // A reversed iterator range gives an empty string rather than a negative length.
  EXPECT_TRUE(wstring_t(text + 4, text + 1).empty());
}

// --- Copy, move, swap -------------------------------------------------------------

TEST(StringTest, CopyAssignmentTakesSourceAllocatorOnlyWhenAllocatorsDiffer) {
  CountingAllocator first, second;
  wstring_t target(u"a long text that lives on the heap", abi_v1_allocator(&first));
  const char16_t* const target_block = target.data();

  wstring_t same(u"short", abi_v1_allocator(&first));
  // Both strings share one allocator, and the 5-unit text fits the target's existing heap block,
  // so the same block is rewritten.
  target = same;
  EXPECT_EQ(target.data(), target_block) << "a large enough buffer is reused";
  EXPECT_EQ(Text(target), u"short");

  wstring_t other(u"another text on the heap", abi_v1_allocator(&second));
  // The allocators differ, so the target takes the source's allocator and returns its old block to
  // first. first.live_blocks then reaches 0 because `same` lives inline.
  target = other;
  EXPECT_EQ(target.get_allocator().get(), &second);
  EXPECT_EQ(Text(target), u"another text on the heap");
  EXPECT_EQ(first.live_blocks, 0) << "the old block went back to its own allocator";
}

TEST(StringTest, MoveCopiesInlineTextAndTakesOverHeapBlock) {
  CountingAllocator allocator;
  wstring_t short_source(u"abc", abi_v1_allocator(&allocator));
  // Inline text cannot be handed over by pointer, so it is copied. The source stays behind empty,
  // keeping its allocator and the inline capacity of 7.
  wstring_t short_target(std::move(short_source));
  EXPECT_TRUE(short_target.uses_inline_buffer());
  EXPECT_EQ(Text(short_target), u"abc");
  EXPECT_TRUE(short_source.empty());                             // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(short_source.get_allocator().get(), &allocator);     // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(short_source.capacity(), 7u);                        // NOLINT(bugprone-use-after-move)

  wstring_t long_source(u"this one is on the heap", abi_v1_allocator(&allocator));
  const char16_t* const block = long_source.data();
  const int blocks = allocator.live_blocks;
  // A heap block moves by pointer, so no new block is counted and the data pointer is unchanged.
  wstring_t long_target(std::move(long_source));
  EXPECT_EQ(long_target.data(), block);
  EXPECT_EQ(allocator.live_blocks, blocks);
  EXPECT_TRUE(long_source.uses_inline_buffer());  // NOLINT(bugprone-use-after-move)

  wstring_t assigned(u"another heap text ......", abi_v1_allocator(&allocator));
  // assigned's own block, created after blocks was read, is freed and the moved block is taken
  // over. The live count therefore returns to blocks.
  assigned = std::move(long_target);
  EXPECT_EQ(assigned.data(), block);
  EXPECT_EQ(allocator.live_blocks, blocks);
}

TEST(StringTest, SwapMovesInlineTextsAcrossAndHeapBlocksByPointer) {
  CountingAllocator a_alloc, b_alloc;
  wstring_t a(u"inline", abi_v1_allocator(&a_alloc));
  wstring_t b(u"a text on the heap", abi_v1_allocator(&b_alloc));
  const char16_t* const b_block = b.data();
  // Swapping hands a's heap pointer to b's side and copies the inline text across. Allocators are
  // exchanged along with the contents.
  a.swap(b);
  EXPECT_EQ(a.data(), b_block);
  EXPECT_TRUE(b.uses_inline_buffer());
  EXPECT_EQ(Text(a), u"a text on the heap");
  EXPECT_EQ(Text(b), u"inline");
  EXPECT_EQ(a.get_allocator().get(), &b_alloc);
  EXPECT_EQ(b.get_allocator().get(), &a_alloc);

  // Both strings are inline with the default allocator, so the swap copies units both ways.
  wstring_t c(u"one"), d(u"two");
  c.swap(d);
  EXPECT_EQ(Text(c), u"two");
  EXPECT_EQ(Text(d), u"one");
}

// --- Sources inside the string ----------------------------------------------------

TEST(StringTest, AppendingOwnTextAcrossGrowthDoublesIt) {
  // Each text fills its buffer exactly: 7 units fill the inline buffer, and 14 units fill the heap
  // block asserted below. Appending the string to itself must therefore grow while the source
  // still points into the old buffer.
  for (const char16_t* text : {u"abcdefg", u"abcdefghijklmn"}) {  // inline full, heap full
    wstring_t s(text);
    ASSERT_EQ(s.capacity(), s.size());
    s.append(s.data(), s.size());
    EXPECT_EQ(Text(s), std::u16string(text) + text);
  }
}

TEST(StringTest, InsertingPartOfItselfEqualsInsertingACopy) {
  struct Case {
    std::size_t position, from, count;
  };
  // Each case is position, first source unit and count, taken from the string being changed. Every
  // case stays inside the 7-unit text, and the 7-unit text fills its inline buffer, so each insert
  // into it grows while the source points inside.
  for (const Case c : {Case{0, 2, 3}, Case{5, 0, 7}, Case{7, 3, 4}, Case{2, 1, 6}}) {
    for (const char16_t* text : {u"abcdefg", u"abcdefghijklmnopqrst"}) {
      wstring_t self(text);
      wstring_t expected(text);
      const std::u16string copy(self.data() + c.from, c.count);
      self.insert(c.position, self.data() + c.from, c.count);
      expected.insert(c.position, copy.data(), copy.size());
      EXPECT_EQ(Text(self), Text(expected)) << c.position << "," << c.from << "," << c.count;
    }
  }
}

TEST(StringTest, AssignFromOwnMiddleKeepsTheSourceAlive) {
  wstring_t s(u"0123456789");
  // The source is the string's own units 3 to 7. They must be read before the start of the string
  // is overwritten.
  s.assign(s.data() + 3, 5);
  EXPECT_EQ(Text(s), u"34567");
  wstring_t grow(u"0123456");
  // reserve(7) on a 7-unit string keeps the inline buffer, so the longer assign then has to move
  // to the heap.
  grow.reserve(7);
  grow.assign(u"a longer text than before");
  EXPECT_EQ(Text(grow), u"a longer text than before");
}

TEST(StringTest, InsertUnitBeforeIteratorReturnsIteratorToIt) {
  wstring_t path(u"dir");
  // insert(iterator, unit) returns an iterator to the inserted unit, both at end() and at begin().
  auto it = path.insert(path.end(), u'\\');
  EXPECT_EQ(*it, u'\\');
  it = path.insert(path.begin(), u'C');
  EXPECT_EQ(it, path.begin());
  EXPECT_EQ(Text(path), u"Cdir\\");
}

// --- Limits and failures ----------------------------------------------------------

TEST(StringTest, GrowthBeyondLargestSizeThrowsWithOperationTextAndChangesNothing) {
  wstring_t s(u"some text here!");  // on the heap
  const char16_t* const block = s.data();
  const auto check_unchanged = [&] {
    EXPECT_EQ(Text(s), u"some text here!");
    EXPECT_EQ(s.data(), block);
  };
  const char16_t dummy[] = u"x";
  // This asks for one unit more than kMaxSize allows. The message names reserve_extra() for append
  // and reserve, and resize_extra_at for assign and insert.
  ExpectLengthError<wstring_t>("ulo::basic_string_t::reserve_extra()",
                               [&] { s.append(dummy, wstring_t::kMaxSize - s.size() + 1); });
  check_unchanged();
  // 0x7FFFFFFF is kMaxSize + 1 for char16_t.
  ExpectLengthError<wstring_t>("ulo::basic_string_t::reserve_extra()", [&] { s.reserve(0x7FFFFFFF); });
  check_unchanged();
  ExpectLengthError<wstring_t>("ulo::basic_string_t::resize_extra_at",
                               [&] { s.assign(dummy, std::size_t{0x7FFFFFFF}); });
  check_unchanged();
  ExpectLengthError<wstring_t>("ulo::basic_string_t::resize_extra_at",
                               [&] { s.insert(3, dummy, std::size_t{0x80000000}); });
  check_unchanged();
}

TEST(StringTest, RefusedAllocationThrowsBadAllocAndKeepsTheText) {
  CountingAllocator allocator;
  wstring_t s(u"1234567", abi_v1_allocator(&allocator));
  // The 7 units fill the inline buffer, so the next unit needs the first heap block, which the
  // allocator now refuses.
  allocator.refuse = true;
  EXPECT_THROW(s.append(u"8"), std::bad_alloc);
  EXPECT_EQ(Text(s), u"1234567");
  EXPECT_TRUE(s.uses_inline_buffer());
  EXPECT_THROW(s.insert(0, u"x", 1), std::bad_alloc);
  EXPECT_THROW(wstring_t(u"a text too long for inline", abi_v1_allocator(&allocator)), std::bad_alloc);
  // Only s still holds a reference. The refused constructor must have released its own.
  EXPECT_EQ(allocator.references, 1u);
}

// Doubling must never ask for a block larger than the largest size allows: on a
// 32-bit build the byte count would wrap and a too small block would be written.
TEST(StringTest, DoublingIsCappedAtLargestSize) {
  RecordingFakeAllocator fake;
  {
    wstring_t s{abi_v1_allocator(&fake)};
    // Doubling 7 gives 14, which is less than 0x40000000, so the exact size is requested:
    // (0x40000000 + 1) * 2 = 0x80000002 bytes.
    s.reserve(0x40000000);
    // Doubling 0x40000000 would give 0x80000000, which is above kMaxSize, so capacity is capped at
    // 0x7FFFFFFE: (0x7FFFFFFE + 1) * 2 = 0xFFFFFFFE bytes.
    s.reserve(0x7FFFFFFE);
    EXPECT_EQ(s.capacity(), 0x7FFFFFFEu);
    EXPECT_THAT(fake.requests, ::testing::ElementsAre(0x80000002u, 0xFFFFFFFEu));
  }
  fake.requests.clear();
  {
    ulo::types::string_t s{abi_v1_allocator(&fake)};
    s.reserve(0x80000000);
    // For one-byte units, doubling 0x80000000 would need 33 bits. The cap keeps capacity at
    // 0xFFFFFFFE and the request at 0xFFFFFFFF bytes.
    s.reserve(0x80000001);
    EXPECT_EQ(s.capacity(), 0xFFFFFFFEu);
    EXPECT_THAT(fake.requests, ::testing::ElementsAre(0x80000001u, 0xFFFFFFFFu));
  }
}

// --- Size operations, comparison, concatenation -----------------------------------

TEST(StringTest, ResizeFillsAndResizeUninitializedOnlyMovesTheSize) {
  wstring_t s(u"ab");
  s.resize(5, u'x');
  EXPECT_EQ(Text(s), u"abxxx");
  EXPECT_EQ(s.data()[5], u'\0');
  // resize_uninitialized only sets the size. The old 'x' at index 2 stays, and no terminator is
  // written there.
  s.resize_uninitialized(2);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.data()[2], u'x') << "shrinking writes no terminator";
  // Shrinking ignores the fill unit.
  s.resize(1, u'?');
  EXPECT_EQ(Text(s), u"a");
}

TEST(StringTest, CompareIsLexicographicOverUnsignedUnits) {
  struct Case {
    const char16_t* left;
    const char16_t* right;
    int expected;
  };
  // Results are -1, 0 or 1. A shorter prefix compares less, and the first differing unit decides
  // otherwise.
  for (const Case c : {Case{u"abc", u"abc", 0}, Case{u"", u"", 0}, Case{u"ab", u"abc", -1},
                       Case{u"abc", u"ab", 1}, Case{u"abd", u"abc", 1}, Case{u"\xFFFF", u"a", 1},
                       Case{u"", u"a", -1}}) {
    EXPECT_EQ(wstring_t(c.left).compare(c.right), c.expected) << "left " << Text(wstring_t(c.left)).size();
  }
  // 0xFF compares above 'a' only if one-byte units are taken as unsigned. With a signed char it
  // would be negative.
  EXPECT_EQ(ulo::types::string_t("\xFF").compare("a"), 1);
}

TEST(StringTest, ConcatenationForms) {
  const wstring_t middle(u"middle");
  EXPECT_EQ(Text(u"left-" + middle), u"left-middle");
  EXPECT_EQ(Text(middle + u"-right"), u"middle-right");
  EXPECT_EQ(Text(middle + middle), u"middlemiddle");
}

TEST(StringTest, PathAndStringEndHelpers) {
  // A null pointer gives back null instead of being scanned.
  EXPECT_EQ(ulo::types::FindStringEnd(nullptr), nullptr);
  const char16_t text[] = u"abc";
  EXPECT_EQ(ulo::types::FindStringEnd(text), text + 3);
  // Both backslash and slash count as a trailing separator. An empty string has no last unit and
  // gives false.
  EXPECT_TRUE(ulo::types::EndsWithPathSeparator(wstring_t(u"C:\\dir\\")));
  EXPECT_TRUE(ulo::types::EndsWithPathSeparator(wstring_t(u"dir/")));
  EXPECT_FALSE(ulo::types::EndsWithPathSeparator(wstring_t(u"C:\\dir")));
  EXPECT_FALSE(ulo::types::EndsWithPathSeparator(wstring_t()));
}

}  // namespace
