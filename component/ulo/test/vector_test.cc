/*
 * Checks vector_t: its growth policy, the capacity helpers of its detail namespace, appending zero
 * bytes, inserting an element of its own across growth, exact reserve, its limits and its
 * behaviour when growth fails. The capacity helpers are called directly with a 0xFFFFFFFF byte
 * bound. A counting allocator shows that failed growth frees its new block, and that nothing stays
 * allocated once the vector is gone.
 */
#include "component/ulo/types/vector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "component/ulo/types/string.h"
#include "counting_allocator.h"

namespace {

using ulo::abi_v1_allocator;
using ulo::testing::CountingAllocator;
using ulo::types::vector_t;
using ulo::types::wstring_t;

// Copies by data and size, so gtest can compare and print the text.
std::u16string Text(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

// Passes only if the operation throws std::length_error with exactly this what() text; a normal
// return is reported as a failure, and any other exception propagates out of the test.
void ExpectLengthError(const char* text, auto&& operation) {
  try {
    operation();
    ADD_FAILURE() << "no std::length_error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

// The first push into an empty vector allocates 4 slots and the fifth push doubles that to 8. From
// an exact capacity, 1 grows to the minimum of 4, 3 to 6 and 4 to 8.
TEST(VectorTest, GrowthDoublesTheSizeWithAMinimumOfFour) {
  vector_t<int> v;
  v.push_back(1);
  EXPECT_EQ(v.capacity(), 4u);
  for (int i = 2; i <= 5; ++i) v.push_back(i);
  EXPECT_EQ(v.capacity(), 8u);

  struct Case {
    std::size_t size, grown;
  };
  for (const Case c : {Case{1, 4}, Case{3, 6}, Case{4, 8}}) {
    vector_t<int> exact(ulo::types::with_capacity, c.size);
    for (std::size_t i = 0; i < c.size; ++i) exact.push_back(0);
    ASSERT_EQ(exact.capacity(), c.size);
    exact.push_back(0);
    EXPECT_EQ(exact.capacity(), c.grown) << "size " << c.size;
  }
}

// The second argument caps the result. Doubling 0x90000000 or 0xC0000000 would exceed 0xFFFFFFFF,
// and doubling 0x10000000 would exceed 0x1FFFFFFF, so the cap is returned. Otherwise
// VectorCapacityForBytes takes the larger of size + added and twice the size, at least 4: (3,10)
// gives 13, (10,3) gives 20 and (0,1) gives 4.
TEST(VectorTest, GrowthArithmeticStaysWithinTheLargestCount) {
  using ulo::types::detail::VectorCapacityForBytes;
  using ulo::types::detail::VectorCapacityForOneMore;
  constexpr std::size_t kBytes = 0xFFFFFFFF;
  EXPECT_EQ(VectorCapacityForOneMore(0, kBytes), 4u);
  EXPECT_EQ(VectorCapacityForOneMore(0x90000000, kBytes), kBytes);
  EXPECT_EQ(VectorCapacityForOneMore(0x10000000, 0x1FFFFFFF), 0x1FFFFFFFu);
  EXPECT_EQ(VectorCapacityForBytes(3, 10, kBytes), 13u);
  EXPECT_EQ(VectorCapacityForBytes(10, 3, kBytes), 20u);
  EXPECT_EQ(VectorCapacityForBytes(0, 1, kBytes), 4u);
  EXPECT_EQ(VectorCapacityForBytes(0xC0000000, 5, kBytes), kBytes);
}

TEST(VectorTest, ByteVectorAppendsZeroBytes) {
  struct Case {
    std::size_t start, added, capacity;
  };
  for (const Case c : {Case{3, 10, 13}, Case{10, 3, 20}, Case{0, 2, 4}}) {
    vector_t<unsigned char> bytes(ulo::types::zero_filled, c.start);
    for (auto& b : bytes) b = 0xAB;
    unsigned char* end = bytes.append_zeroed(c.added);
    EXPECT_EQ(end, bytes.end());
    EXPECT_EQ(bytes.size(), c.start + c.added);
    EXPECT_EQ(bytes.capacity(), c.capacity);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i < c.start ? 0xAB : 0) << i;
  }
  vector_t<unsigned char> full(ulo::types::zero_filled, 4);
  // 4 + 0xFFFFFFFC is 0x100000000, past the 32-bit range, so the append throws and the size stays
  // 4.
  ExpectLengthError("vector::append", [&] { full.append_zeroed(0xFFFFFFFFu - 3); });
  EXPECT_EQ(full.size(), 4u);
}

// Each pushed or inserted value is a reference into the vector itself, and the strings hold long
// heap text. Growth or shifting moves the element it refers to, and the expected list checks that
// each copy still reads the right text.
TEST(VectorTest, AppendingOrInsertingOwnElementAcrossGrowth) {
  vector_t<wstring_t> v;
  for (const char16_t* s : {u"first element on heap", u"b", u"c", u"last element on heap!"}) v.push_back(s);
  ASSERT_EQ(v.size(), v.capacity());
  v.push_back(v[0]);
  EXPECT_EQ(Text(v[4]), u"first element on heap");

  v.insert(v.begin() + 1, v[3]);  // in place (capacity 8)
  v.insert(v.begin(), v[5]);
  v.insert(v.begin() + 2, v[0]);
  ASSERT_EQ(v.size(), 8u);
  v.insert(v.begin(), v[7]);  // across growth
  std::vector<std::u16string> texts;
  for (const auto& s : v) texts.push_back(Text(s));
  EXPECT_THAT(texts, ::testing::ElementsAre(u"first element on heap", u"first element on heap",
                                            u"first element on heap", u"first element on heap",
                                            u"last element on heap!", u"b", u"c",
                                            u"last element on heap!", u"first element on heap"));
}

// reserve gives exactly the count asked for, with no rounding. 0x1FFFFFFF elements of 8 bytes
// still fit in 0xFFFFFFFF bytes, but one more does not, so the reserve throws and keeps the old
// block.
TEST(VectorTest, ReserveIsExactAndRefusesTooManyElements) {
  vector_t<std::uint64_t> v;
  v.push_back(7);
  v.reserve(10);
  EXPECT_EQ(v.capacity(), 10u);
  EXPECT_EQ(v[0], 7u);
  const std::uint64_t* const block = v.data();
  ExpectLengthError("vector::reserve", [&] { v.reserve(0x20000000); });
  EXPECT_EQ(v.data(), block);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(decltype(v)::kMaxCount, 0x1FFFFFFFu);
}

// The move operations are noexcept and so cannot fail, which leaves the copy of a negative value
// as the only step that throws.
struct ThrowsOnCopy {
  explicit ThrowsOnCopy(int v) : value(v) {}
  ThrowsOnCopy(const ThrowsOnCopy& other) : value(other.value) {
    if (other.value < 0) throw std::runtime_error("copy");
  }
  ThrowsOnCopy(ThrowsOnCopy&&) noexcept = default;
  ThrowsOnCopy& operator=(ThrowsOnCopy&&) noexcept = default;
  int value;
};

// The fifth push must copy bad into a new block of 8; that copy throws, the new block is freed and
// the old one is kept. With refuse set, push_back and insert both throw bad_alloc and leave the
// elements as they were. After the scope no block and no allocator reference remain.
TEST(VectorTest, FailedGrowthLeavesTheVectorUnchanged) {
  CountingAllocator allocator;
  {
    vector_t<ThrowsOnCopy> v{abi_v1_allocator(&allocator)};
    for (int i = 0; i < 4; ++i) v.push_back(ThrowsOnCopy(i));
    const ThrowsOnCopy* const block = v.data();
    const ThrowsOnCopy bad(-1);
    EXPECT_THROW(v.push_back(bad), std::runtime_error);
    EXPECT_EQ(v.data(), block);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(allocator.live_blocks, 1) << "the new block was freed";

    allocator.refuse = true;
    EXPECT_THROW(v.push_back(ThrowsOnCopy(9)), std::bad_alloc);
    EXPECT_THROW(v.insert(v.begin(), ThrowsOnCopy(9)), std::bad_alloc);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v[3].value, 3);
  }
  EXPECT_EQ(allocator.live_blocks, 0);
  EXPECT_EQ(allocator.references, 0u);
}

// The copy uses the source's allocator and allocates exactly 5 slots. The moved-from source has no
// block left. clear keeps the 8 slots that five pushes grew to.
TEST(VectorTest, CopyTakesAllocatorAndExactCountMoveLeavesSourceEmpty) {
  CountingAllocator allocator;
  vector_t<wstring_t> v{abi_v1_allocator(&allocator)};
  for (const char16_t* s : {u"a", u"b", u"c", u"d", u"e"}) v.push_back(s);
  vector_t<wstring_t> copy(v);
  EXPECT_EQ(copy.get_allocator().get(), &allocator);
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_EQ(Text(copy[4]), u"e");

  vector_t<wstring_t> moved(std::move(v));
  EXPECT_EQ(v.data(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.size(), 5u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.capacity(), 8u);
}

}  // namespace
