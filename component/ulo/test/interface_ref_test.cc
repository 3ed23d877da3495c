/*
 * Checks the reference counts that InterfaceRef and the abi_v1_allocator handle keep on a
 * CountingAllocator, whose references and live_blocks fields expose the counts.
 */
#include "component/ulo/types/interface_ref.h"

#include <gtest/gtest.h>

#include "component/ulo/rtl/allocator.h"
#include "counting_allocator.h"

namespace {

using ulo::InterfaceRef;
using ulo::testing::CountingAllocator;

TEST(InterfaceRefTest, CopyAddsAndDestructionReleases) {
  CountingAllocator object;
  {
    InterfaceRef<ulo::IAllocator> first(&object);
    EXPECT_EQ(object.references, 1u);
    {
      InterfaceRef<ulo::IAllocator> second(first);
      EXPECT_EQ(object.references, 2u);
    }
    EXPECT_EQ(object.references, 1u);
  }
  EXPECT_EQ(object.references, 0u);
}

TEST(InterfaceRefTest, SelfAssignmentAndSwapKeepTheCounts) {
  CountingAllocator a, b;
  InterfaceRef<ulo::IAllocator> ra(&a);
  InterfaceRef<ulo::IAllocator> rb(&b);
  auto& alias = ra;
  // Assigning a reference to itself must leave the count at 1 rather than releasing the only
  // reference first.
  ra = alias;
  EXPECT_EQ(a.references, 1u);
  ra.swap(rb);
  EXPECT_EQ(ra.get(), &b);
  EXPECT_EQ(a.references, 1u);
  EXPECT_EQ(b.references, 1u);
  // After the swap, ra holds b. Assigning rb, which holds a, releases b and adds a second
  // reference to a.
  ra = rb;
  EXPECT_EQ(a.references, 2u);
  EXPECT_EQ(b.references, 0u);
}

TEST(InterfaceRefTest, AllocatorHandleSharesAndComparesByPointer) {
  CountingAllocator object;
  {
    ulo::abi_v1_allocator handle(&object);
    ulo::abi_v1_allocator copy = handle;
    EXPECT_EQ(object.references, 2u);
    EXPECT_TRUE(handle == copy);
    // Handles compare by the object pointer, so an empty handle differs.
    EXPECT_FALSE(handle == ulo::abi_v1_allocator());
    void* block = handle.allocate(10, 2);
    EXPECT_EQ(object.live_blocks, 1);
    handle.deallocate(block);
    EXPECT_EQ(object.live_blocks, 0);
  }
  EXPECT_EQ(object.references, 0u);
}

}  // namespace
