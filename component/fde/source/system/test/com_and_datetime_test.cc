/*
 * Tests for the per-thread COM guard and for the date-time conversion. InitializeCom hands back a
 * guard only when it started COM itself on the current thread; when COM is already on, in the same
 * or another apartment model, it fails, leaves the guard empty and traces its own step and
 * InitializeCom's. Each guard case runs on a new thread so COM state left by one case cannot reach
 * another. The last test checks the SYSTEMTIME breakdown and the provider's current time.
 */
#include <gtest/gtest.h>

#include "component/ulo/result/win32_mapping.h"

#include <thread>

#include "platform/com.h"
#include "system/com_initialization_guard.h"
#include "system/datetime_provider.h"
#include "system_test_fixture.h"

namespace fde::system {
namespace {

class ComGuardTest : public testing::SystemTest {
 protected:
  // COM state is per thread: each case runs on a fresh one.
  template <class Body>
  void OnFreshThread(Body body) {
    std::thread worker(body);
    // Joining before returning makes every trace line from the body present before the test checks
    // Lines().
    worker.join();
  }
};

TEST_F(ComGuardTest, InitializesAndUninitializes) {
  OnFreshThread([&] {
    ComGuardPtr guard;
    ASSERT_EQ(InitializeCom(tracer(), guard), 0);
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(platform::IsComInitializedOnThisThread());
    guard.reset();
    EXPECT_FALSE(platform::IsComInitializedOnThisThread());
  });
  // A successful initialise and release traces nothing.
  EXPECT_TRUE(Lines().empty()) << AllBodies();
}

TEST_F(ComGuardTest, AlreadyInitializedLeavesTheCallersGuard) {
  OnFreshThread([&] {
    ASSERT_EQ(platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED), platform::S_OK);
    ComGuardPtr guard;
    // kAlreadyDone is the result when the thread already runs COM in the same multithreaded model.
    EXPECT_EQ(InitializeCom(tracer(), guard), ulo::result::kAlreadyDone);
    EXPECT_EQ(guard, nullptr);
    // The failed guard added one initialisation and does not take it back: two to undo.
    platform::CoUninitialize();
    EXPECT_TRUE(platform::IsComInitializedOnThisThread());
    platform::CoUninitialize();
    EXPECT_FALSE(platform::IsComInitializedOnThisThread());
  });
  EXPECT_TRUE(HasBody("fde::system::ComInitializationGuardImpl::Initialize() returned 0x80000067 code, message: "
                      "COM already initialized in this thread"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::InitializeCom() returned 0x80000067 code, message: Could not initialize COM"));
}

TEST_F(ComGuardTest, OtherApartmentModelFails) {
  OnFreshThread([&] {
    // A single-threaded apartment makes the guard's multithreaded request conflict.
    ASSERT_EQ(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED), platform::S_OK);
    ComGuardPtr guard;
    const ulo::ResultCode rc = InitializeCom(tracer(), guard);
    EXPECT_EQ(rc, ulo::ResultFromHresult(platform::RPC_E_CHANGED_MODE));
    EXPECT_TRUE(ulo::Failed(rc));
    EXPECT_EQ(guard, nullptr);
    // Undoes the test's own apartment initialisation so the thread ends with COM off.
    platform::CoUninitialize();
  });
  // Exactly two lines: the first from the failed initialisation carrying the raw code, the second
  // from InitializeCom.
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u) << AllBodies();
  EXPECT_NE(bodies[0].find(":0x80010106 code, message: Failed to initialize COM library"), std::string::npos)
      << bodies[0];
  EXPECT_NE(bodies[1].find("code, message: Could not initialize COM"), std::string::npos) << bodies[1];
}

TEST(DateTimeTest, BreaksDownUtcWithMonthFromZero) {
  platform::SYSTEMTIME time{};
  time.wYear = 2026;
  time.wMonth = 1;
  time.wDayOfWeek = 6;
  time.wDay = 31;
  time.wHour = 23;
  time.wMinute = 59;
  time.wSecond = 59;
  time.wMilliseconds = 999;
  // SYSTEMTIME months run 1 to 12 while DateTime months run 0 to 11, so January 31 becomes month
  // 0; the day of week is not carried and the last field is 0.
  const DateTime expected{2026, 0, 31, 23, 59, 59, 999, 0};
  EXPECT_EQ(DateTimeFromSystemTime(time), expected);
  // A default DateTime is midnight on 1 January 1601, month 0.
  EXPECT_EQ(DateTime{}, (DateTime{1601, 0, 1, 0, 0, 0, 0, 0}));

  std::shared_ptr<DatetimeProvider> provider;
  ASSERT_EQ(CreateDatetimeProvider(provider), 0);
  DateTime now;
  EXPECT_EQ(provider->GetCurrentDateTime(now), 0);
  // The live clock is checked only by range, as its exact value changes from run to run.
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 0);
  EXPECT_LE(now.month, 11);
  EXPECT_EQ(now.reserved, 0);
}

}  // namespace
}  // namespace fde::system
