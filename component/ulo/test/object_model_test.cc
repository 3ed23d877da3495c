/*
 * Exercises the object model: QueryInterface answers and query_interface_cast, reference and
 * live-object counts, the MallocAllocator service object, and the Handle, CriticalSection and
 * Library wrappers over platform calls. Both implements two interfaces on one object, so a
 * reference taken through either keeps the whole object alive. Return codes are compared as raw
 * 32-bit values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "component/ulo/exception/exception.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/handle.h"
#include "component/ulo/rtl/interface_ids.h"
#include "component/ulo/rtl/library.h"
#include "component/ulo/rtl/live_objects.h"
#include "component/ulo/rtl/malloc_allocator.h"
#include "component/ulo/rtl/object_body.h"
#include "component/ulo/rtl/query_interface_cast.h"
#include "component/ulo/util/test/tracer.h"
#include "platform/error.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace ulo {
namespace {

class IFirst : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = 0x11111111;
  virtual int First() = 0;

 protected:
  // The protected destructor stops deletion through the interface, so the object's lifetime goes
  // through Release.
  ~IFirst() = default;
};

class ISecond : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = 0x22222222;
  virtual int Second() = 0;

 protected:
  ~ISecond() = default;
};

class Both final : public TwoInterfaceObject<IFirst, ISecond> {
 public:
  explicit Both(bool* destroyed) : destroyed_(destroyed) {}
  std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override {
    // Id 0 and IFirst's id both give the primary interface; any other id except ISecond's is
    // refused.
    if (iid == 0 || iid == IFirst::kInterfaceId) return Answer(AsPrimary(), out);
    if (iid == ISecond::kInterfaceId) return Answer(AsSecond(), out);
    return Refuse(out);
  }
  int First() override { return 1; }
  int Second() override { return 2; }

 private:
  // Private, so code outside the class cannot delete the object; the flag lets tests see the
  // destruction.
  ~Both() override { *destroyed_ = true; }
  bool* destroyed_;
};

TEST(ObjectModelTest, CastOfNullIsNullWithoutThrowing) {
  IFirst* nothing = nullptr;
  EXPECT_EQ(query_interface_cast<ISecond>(nothing).get(), nullptr);
}

TEST(ObjectModelTest, LastReleaseThroughTheSecondInterfaceDestroysTheObject) {
  const std::int32_t live_before = LiveObjectCount();
  bool destroyed = false;
  IFirst* first = new Both(&destroyed);
  EXPECT_EQ(LiveObjectCount(), live_before + 1);
  {
    auto second = query_interface_cast<ISecond>(first);
    EXPECT_EQ(second->Second(), 2);
    // The cast added a reference, so releasing the original one leaves the object alive until
    // second goes out of scope and releases it through ISecond.
    EXPECT_EQ(first->Release(), 1u);  // only the cast's reference is left
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(LiveObjectCount(), live_before);
}

TEST(ObjectModelTest, RefusedCastThrowsWithTheRequestedId) {
  bool destroyed = false;
  auto object = InterfaceRef<IFirst>::Adopt(new Both(&destroyed));
  // Preset to non-null so the test sees Both's refusal clear it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(static_cast<std::uint32_t>(object->QueryInterface(0x33333333, &out)), 0x80000001u);
  EXPECT_EQ(out, nullptr);
  try {
    query_interface_cast<IFirst>(object.get(), 0x33333333);
    FAIL() << "no exception";
  } catch (const BadQueryInterfaceException& e) {
    EXPECT_EQ(e.line(), 20);
    // The recorded file uses backslashes and has no extension.
    EXPECT_STREQ(e.file(), "component\\ulo\\include\\component\\ulo\\rtl\\query_interface_cast");
    ASSERT_NE(e.data(), nullptr);
    const auto* iid = e.data()->FindProperty("ulo.iid");
    ASSERT_NE(iid, nullptr);
  }
}

TEST(ObjectModelTest, SingleInterfaceObjectsAnswerOnlyIdZero) {
  auto sink = InterfaceRef<ITraceCollector>::Adopt(new test::ConsoleTraceCollector(true));
  void* out = reinterpret_cast<void*>(1);
  // Unlike Both, this single-interface object refuses with 0x80000043 and leaves out untouched.
  EXPECT_EQ(static_cast<std::uint32_t>(sink->QueryInterface(1, &out)), 0x80000043u);
  EXPECT_EQ(out, reinterpret_cast<void*>(1));  // untouched
  auto same = query_interface_cast<ITraceCollector>(sink, 0);
  EXPECT_EQ(same.get(), sink.get());
  auto formatter = InterfaceRef<ITraceFormatter>::Adopt(new test::TraceLineFormatter());
  EXPECT_THROW(query_interface_cast<ITraceFormatter>(formatter, iid::kTracer), BadQueryInterfaceException);
}

TEST(ObjectModelTest, MallocAllocatorIsALiveServiceObject) {
  const std::int32_t live_before = LiveObjectCount();
  IAllocator* allocator = MallocAllocator::Create();
  EXPECT_EQ(LiveObjectCount(), live_before + 1);
  void* out = nullptr;
  // The answer adds a reference, which is why the next Release returns 1.
  ASSERT_EQ(allocator->QueryInterface(iid::kAllocator, &out), 0);
  EXPECT_EQ(out, allocator);
  EXPECT_EQ(allocator->Release(), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(allocator->QueryInterface(iid::kTracer, &out)), 0x80000001u);
  EXPECT_EQ(out, nullptr);
  void* block = allocator->Realloc(nullptr, 16);
  ASSERT_NE(block, nullptr);
  block = allocator->Realloc(block, 4096);
  allocator->Free(block);
  // The last Release destroys the service object, so the live count returns to its starting value.
  EXPECT_EQ(allocator->Release(), 0u);
  EXPECT_EQ(LiveObjectCount(), live_before);
}

TEST(HandleTest, CloseTwiceAndWaitOnASemaphore) {
  Handle handle;
  EXPECT_EQ(handle.Close(), 0);  // empty: no system call
  ASSERT_EQ(handle.CreateSemaphore(), 0);
  ASSERT_TRUE(handle);
  // One released unit lets Wait return at once instead of blocking.
  ASSERT_TRUE(platform::ReleaseSemaphore(handle.get(), 1, nullptr));
  EXPECT_EQ(handle.Wait(), 0);
  EXPECT_EQ(handle.Close(), 0);
  EXPECT_FALSE(handle);
  EXPECT_EQ(handle.Close(), 0);
}

TEST(HandleTest, WaitOnAnAbandonedMutex) {
  platform::HANDLE mutex = nullptr;
  // The thread creates the mutex already owned and exits without releasing it, which leaves it
  // abandoned.
  std::thread owner([&] { mutex = platform::CreateMutexW(nullptr, true, nullptr); });
  owner.join();
  ASSERT_NE(mutex, nullptr);
  Handle handle(mutex);
  // Wait reports the abandoned state as its own error code rather than 0.
  EXPECT_EQ(static_cast<std::uint32_t>(handle.Wait()), 0x80010106u);
}

TEST(HandleTest, ClosingAStaleHandleGivesTheMappedError) {
  Handle stale(reinterpret_cast<platform::HANDLE>(0x7777));
  EXPECT_EQ(static_cast<std::uint32_t>(stale.Close()), 0x80010101u);  // invalid handle
  // Close fails yet still empties the handle.
  EXPECT_FALSE(stale);
}

TEST(CriticalSectionTest, ReentrantForItsOwner) {
  CriticalSection section;
  CriticalSectionLock outer(section);
  // A second lock on the same thread succeeds, while another thread's TryEnter fails as long as
  // the section is held.
  CriticalSectionLock inner(section);
  bool other_entered = true;
  std::thread other([&] { other_entered = section.TryEnter(); });
  other.join();
  EXPECT_FALSE(other_entered);
}

TEST(LibraryTest, FailedLoadReportsThePlainWin32ErrorAndKeepsTheModule) {
  Library library;
  // Load returns the platform error as it is, not a mapped result code, and leaves the library
  // empty.
  EXPECT_EQ(library.Load(u"no_such_library_here.dll"), platform::ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(library);
  // Free on an empty library returns 0.
  EXPECT_EQ(library.Free(), 0);
}

}  // namespace
}  // namespace ulo
