/*
 * Checks how heap_string_t grows from inline storage to doubling heap blocks, that a NUL is kept
 * after the text, that it can append its own text, and what happens when growth fails.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "component/ulo/exception/heap_string.h"

namespace ulo::detail {
namespace {

TEST(HeapString, InlineUntilFullThenDoublesOnTheHeap) {
  heap_string_t s;
  EXPECT_FALSE(s.on_heap());
  EXPECT_EQ(s.capacity(), heap_string_t::kInlineCapacity);
  const std::string full(heap_string_t::kInlineCapacity, 'a');
  s.append(full.data(), static_cast<std::uint32_t>(full.size()));
  EXPECT_FALSE(s.on_heap());
  EXPECT_EQ(s.view(), full);
  EXPECT_EQ(s.c_str()[full.size()], '\0');

  s.append(1, 'b');
  EXPECT_TRUE(s.on_heap());
  // Doubling 15 gives 30; blocks are even, so 32 bytes: 31 characters.
  EXPECT_EQ(s.capacity(), 31u);
  EXPECT_EQ(s.view(), full + "b");

  // A large append takes capacity + extra.
  const std::string big(100, 'c');
  s.append(big.data(), 100);
  // Here 31 + 100 = 131, and the size is 15 + 1 + 100 = 116.
  EXPECT_EQ(s.capacity(), 131u);
  EXPECT_EQ(s.size(), 116u);
  EXPECT_EQ(s.c_str()[116], '\0');
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.c_str()[0], '\0');
}

TEST(HeapString, AppendsItsOwnTextAcrossGrowth) {
  heap_string_t s;
  const std::string text(20, 'x');
  s.append(text.data(), 20);
  s.append("yz", 2);
  // The 44 characters exceed the current capacity, so the source points into the block being
  // replaced.
  s.append(s.data(), s.size());
  EXPECT_EQ(s.view(), text + "yz" + text + "yz");
}

TEST(HeapString, GrowthBeyondTheLimitThrowsAndKeepsText) {
  heap_string_t s;
  s.append("abc", 3);
  // The needed size, 3 + 0xFFFFFFFD, does not fit 32 bits, so the append throws and leaves the
  // text intact.
  EXPECT_THROW(s.append(0xFFFFFFFDu, 'q'), std::bad_alloc);
  EXPECT_EQ(s.view(), "abc");
}

}  // namespace
}  // namespace ulo::detail
