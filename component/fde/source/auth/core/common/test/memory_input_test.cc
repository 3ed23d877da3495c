// The serializers' input object and the system utils adapter.
#include "auth/core/common/memory_input.h"

#include <new>

#include "auth/core/common/system_utils.h"
#include "auth_test_support.h"

namespace fde::auth::core::test {
namespace {

// An allocator that has no memory to give.
template <class T>
struct ExhaustedAllocator {
  using value_type = T;
  ExhaustedAllocator() = default;
  // The converting constructor lets the allocator be rebound to another element type, as standard
  // allocator users require.
  template <class U>
  ExhaustedAllocator(const ExhaustedAllocator<U>&) noexcept {}
  // Every allocation throws std::bad_alloc, so anything built through this allocator fails at its
  // first allocation; deallocate has nothing to give back.
  T* allocate(std::size_t) { throw std::bad_alloc(); }
  void deallocate(T*, std::size_t) noexcept {}
  // The allocator holds no state, so any two instances compare equal and may free each other's
  // memory.
  template <class U>
  bool operator==(const ExhaustedAllocator<U>&) const noexcept {
    return true;
  }
};

// The input points at the caller's buffer itself (begin and end are the bytes' own addresses),
// while the context is held by value.
TEST(MemoryInput, ViewsTheCallersBytesWithACopyOfTheContext) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5};
  serializer::BasicContext context{1, 31};
  std::shared_ptr<MemoryInput> input;
  ASSERT_EQ(CreateMemoryInput(bytes, sizeof(bytes), context, input), 0);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->begin, bytes);
  EXPECT_EQ(input->end, bytes + sizeof(bytes));
  // Changing the caller's context after creation must not reach the input: options stays 1.
  context.options = 7;
  EXPECT_EQ(input->context.options, 1u);
  EXPECT_EQ(input->context.second, 31u);

  // The output's previous object is released.
  std::weak_ptr<MemoryInput> previous = input;
  // Re-creating into the same shared_ptr replaces it, and the expired weak_ptr shows nothing else
  // kept the old object alive; a size of 0 gives begin == end.
  ASSERT_EQ(CreateMemoryInput(bytes, 0, serializer::BasicContext{2, 31}, input), 0);
  EXPECT_TRUE(previous.expired());
  EXPECT_EQ(input->begin, input->end);
}

TEST(MemoryInput, AllocationFailureLeavesTheOutputAlone) {
  const unsigned char bytes[] = {1};
  std::shared_ptr<MemoryInput> input;
  ASSERT_EQ(CreateMemoryInput(bytes, 1, serializer::BasicContext{1, 31}, input), 0);
  const MemoryInput* held = input.get();
  // The exhausted allocator makes the allocation throw, yet the call is expected to answer with
  // kUnspecifiedError rather than an exception, and the output must still hold the earlier object.
  EXPECT_EQ(CreateMemoryInput(bytes, 1, serializer::BasicContext{}, input, ExhaustedAllocator<MemoryInput>()),
            ulo::result::kUnspecifiedError);
  EXPECT_EQ(input.get(), held);
}

TEST(SystemUtils, TheDatetimeProviderGivesTheTime) {
  std::shared_ptr<fde::system::DatetimeProvider> provider;
  ASSERT_EQ(fde::system::CreateDatetimeProvider(provider), 0);
  std::shared_ptr<facade::ISystemUtils> utils;
  ASSERT_EQ(facade::CreateSystemUtils(provider, utils), 0);
  ASSERT_NE(utils, nullptr);
  fde::system::DateTime now;
  ASSERT_EQ(utils->GetCurrentDateTime(now), 0);
  // Months are counted from zero, so the valid range is 0 to 11, and the reserved field comes back
  // zeroed.
  EXPECT_GT(now.year, 2000);
  EXPECT_GE(now.month, 0);
  EXPECT_LE(now.month, 11);
  EXPECT_EQ(now.reserved, 0);

  std::shared_ptr<facade::ISystemUtils> none;
  // A null provider is refused with kInvalidArgument, and the output stays null.
  EXPECT_EQ(facade::CreateSystemUtils(nullptr, none), ulo::result::kInvalidArgument);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace fde::auth::core::test
