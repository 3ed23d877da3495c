/*
 * Checks wide_heap_string_t, a char16_t string held inline up to kInlineCapacity units and in a
 * heap block beyond that. The tests cover where the terminator goes and how heap blocks are sized.
 * They also cover block reuse by assign, including assigning from its own units, copies and moves
 * of pairs kept in a std::vector, and lengths past kMaxLength throwing std::bad_alloc while
 * keeping the text.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "component/ulo/exception/wide_heap_string.h"

namespace ulo::detail {
namespace {

TEST(WideHeapString, InlineUpToItsCapacityWithTheMarkerAsTerminator) {
  wide_heap_string_t empty;
  EXPECT_FALSE(empty.on_heap());
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.c_str()[0], u'\0');
  EXPECT_EQ(wide_heap_string_t(nullptr).size(), 0u);

  const std::u16string full(wide_heap_string_t::kInlineCapacity, u'A');
  wide_heap_string_t s(full.c_str());
  EXPECT_FALSE(s.on_heap());
  EXPECT_EQ(s.capacity(), wide_heap_string_t::kInlineCapacity);
  EXPECT_EQ(s.view(), full);
  EXPECT_EQ(s.c_str()[full.size()], u'\0');  // the marker word, 0 when full
  EXPECT_EQ(s.end() - s.begin(), static_cast<std::ptrdiff_t>(full.size()));
}

// The block holds length + 2 units rounded down to even, and capacity is one less, leaving room
// for the terminator: length 9 gives 11, rounded to 10 units, so capacity 9; length 10 gives 12
// units, so capacity 11.
TEST(WideHeapString, HeapBlocksHoldLengthPlusTwoRoundedDownToEven) {
  const struct {
    std::uint32_t length;
    std::uint32_t capacity;  // allocated units - 1
  } cases[] = {{8, 9}, {9, 9}, {10, 11}, {100, 101}, {101, 101}};
  for (const auto& c : cases) {
    const std::u16string text(c.length, u'x');
    wide_heap_string_t s(text.c_str());
    EXPECT_TRUE(s.on_heap()) << c.length;
    EXPECT_EQ(s.size(), c.length);
    EXPECT_EQ(s.capacity(), c.capacity) << c.length;
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(s.c_str()[c.length], u'\0');
  }
}

TEST(WideHeapString, AssignReusesItsBlockUntilTheLengthExceedsIt) {
  wide_heap_string_t s(u"EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_TRUE(s.on_heap());
  const char16_t* block = s.data();
  const std::uint32_t capacity = s.capacity();
  // 7 units fit the existing capacity, so the block is kept. 40 does not fit, so a block of 42
  // units is allocated, capacity 41.
  s.assign(u"PBE.CFG", 7);
  EXPECT_EQ(s.data(), block);  // shorter: the same block
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_EQ(s.view(), u"PBE.CFG");
  const std::u16string longer(40, u'z');
  s.assign(longer.data(), 40);
  EXPECT_EQ(s.view(), longer);
  EXPECT_EQ(s.capacity(), 41u);
  // Its own units, from inside its own block.
  s.assign(s.data() + 30, 10);
  EXPECT_EQ(s.view(), std::u16string(10, u'z'));

  wide_heap_string_t small(u"ABCDEFG");
  // The source overlaps the inline storage, and the copy must still produce "CDE".
  small.assign(small.data() + 2, 3);
  EXPECT_EQ(small.view(), u"CDE");
  EXPECT_FALSE(small.on_heap());
  small.assign(small.data(), 0);
  EXPECT_TRUE(small.empty());
}

TEST(WideHeapString, CopiesAndMovesKeepPairsOfNamesWhole) {
  std::vector<std::pair<wide_heap_string_t, wide_heap_string_t>> files;
  files.emplace_back(wide_heap_string_t(u"bootmgfw.efi"), wide_heap_string_t(u"BOOTMGFW.EFI"));
  files.emplace_back(wide_heap_string_t(u"a"), wide_heap_string_t(u"B"));
  // The copies must hold their own text, because clearing the originals frees theirs.
  auto copy = files;
  files.clear();
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].first.view(), u"bootmgfw.efi");
  EXPECT_EQ(copy[0].second.view(), u"BOOTMGFW.EFI");
  EXPECT_EQ(copy[1].second.view(), u"B");
  wide_heap_string_t moved(std::move(copy[0].first));
  EXPECT_EQ(moved.view(), u"bootmgfw.efi");
  EXPECT_TRUE(copy[0].first.empty());
}

TEST(WideHeapString, LengthsBeyondTheLimitAreAnAllocationFailure) {
  wide_heap_string_t s(u"keep");
  // Too long a length throws bad_alloc, not length_error, and keeps the earlier text.
  EXPECT_THROW(s.assign(u"x", wide_heap_string_t::kMaxLength + 1), std::bad_alloc);
  EXPECT_EQ(s.view(), u"keep");
}

}  // namespace
}  // namespace ulo::detail
