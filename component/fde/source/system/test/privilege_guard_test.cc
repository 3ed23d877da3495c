/*
 * Tests of PrivilegeGuard on the simulated platform, using the SystemTest fixture's tracer, whose
 * recorded lines are checked with Bodies, HasBody and AllBodies and emptied with ClearLines. The
 * guard is expected to enable a privilege only while it lives: it impersonates when the thread has
 * no token, disables the privilege and reverts in Reset, and leaves alone any privilege it did not
 * turn on itself. ThreadHasToken probes the thread's token state before and after each guard's
 * scope, so every check compares that state across the guard's lifetime.
 */
#include "system/privileges/privilege_guard.h"

#include <gtest/gtest.h>

#include "component/ulo/result/win32_mapping.h"

#include "platform/security.h"
#include "system_test_fixture.h"

namespace fde::system::privileges {
namespace {

// True only while the thread has a token of its own; the handle is closed at once so the probe
// leaves nothing open and can be called any number of times.
bool ThreadHasToken() {
  platform::HANDLE token = nullptr;
  if (!platform::OpenThreadToken(nullptr, platform::TOKEN_QUERY, false, &token)) return false;
  platform::CloseHandle(token);
  return true;
}

class PrivilegeGuardTest : public testing::SystemTest {};

TEST_F(PrivilegeGuardTest, EnablesForTheGuardsLifetimeOnly) {
  // Precondition: the privilege starts off, otherwise the check after the scope could not tell
  // whether the guard turned it back off.
  ASSERT_FALSE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_SHUTDOWN_NAME));
  {
    PrivilegeGuard guard(tracer());
    ASSERT_EQ(guard.EnablePrivilege(platform::SE_SHUTDOWN_NAME), 0);
    EXPECT_TRUE(guard.IsEnabled());
    EXPECT_TRUE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_SHUTDOWN_NAME));
    EXPECT_TRUE(ThreadHasToken());  // impersonating while the guard holds the token
    // A second request changes nothing.
    EXPECT_EQ(guard.EnablePrivilege(platform::SE_SHUTDOWN_NAME), ulo::result::kAlreadyDone);
  }
  EXPECT_FALSE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_SHUTDOWN_NAME));
  EXPECT_FALSE(ThreadHasToken());

  // The full trace in order: the token guard impersonates because the thread had no token, the
  // repeated request is traced as a failure, and at scope end Reset disables the privilege before
  // the impersonation is reverted.
  const std::vector<std::string> expected = {
      "fde::system::privileges::PrivilegeGuard::EnablePrivilege()\tBEGIN Enabling privilege: SeShutdownPrivilege",
      "fde::system::ThreadTokenGuard::Initialize(): Thread has no token, do impersonation",
      "fde::system::ThreadImpersonationGuard::Impersonate(): Performing impersonation as current process",
      "fde::system::ThreadTokenGuard::Initialize(): Obtained thread token after impersonation",
      "fde::system::privileges::PrivilegeGuard::EnablePrivilege(): Privilege successfully enabled",
      "fde::system::privileges::PrivilegeGuard::EnablePrivilege()\tEND: 0x00000000",
      "fde::system::privileges::PrivilegeGuard::EnablePrivilege() returned 0x80000067 code, message: "
      "Privilege was already enabled",
      "fde::system::privileges::PrivilegeGuard::Reset(): Disabling privilege",
      "fde::system::ThreadImpersonationGuard::Reset(): Reverting impersonation",
  };
  EXPECT_EQ(Bodies(), expected);
}

TEST_F(PrivilegeGuardTest, PrivilegeAlreadyOnOrNotHeldIsLeftAlone) {
  // One name per case the guard must not touch; both must return 0 and log the same "already
  // enabled by someone else" line.
  for (const char16_t* name : {u"SeChangeNotifyPrivilege", u"SeTcbPrivilege"}) {
    // Cleared each round so HasBody sees only this name's trace.
    ClearLines();
    const bool before = platform::sim::IsPrivilegeEnabledOnThread(name);
    {
      PrivilegeGuard guard(tracer());
      EXPECT_EQ(guard.EnablePrivilege(name), 0);
      EXPECT_FALSE(guard.IsEnabled());
      // Checked inside the scope: having enabled nothing, the guard already dropped the
      // impersonation it began.
      EXPECT_FALSE(ThreadHasToken());  // the fresh token guard is gone already
    }
    // Compared with the state read before, since the two names start differently.
    EXPECT_EQ(platform::sim::IsPrivilegeEnabledOnThread(name), before);
    EXPECT_TRUE(HasBody("fde::system::privileges::PrivilegeGuard::EnablePrivilege(): "
                        "Privilege was already enabled by someone else"))
        << AllBodies();
    EXPECT_FALSE(HasBody("fde::system::privileges::PrivilegeGuard::Reset(): Disabling privilege"));
  }
}

TEST_F(PrivilegeGuardTest, UnknownPrivilegeFails) {
  PrivilegeGuard guard(tracer());
  const ulo::ResultCode rc = guard.EnablePrivilege(u"SeNoSuchPrivilege");
  // The Win32 error is passed through the ulo mapping rather than replaced by a generic code.
  EXPECT_EQ(rc, ulo::ResultFromWin32Error(platform::ERROR_NO_SUCH_PRIVILEGE));
  EXPECT_FALSE(guard.IsEnabled());
  EXPECT_FALSE(ThreadHasToken());
  bool found = false;
  // The lookup failure must be traced, and no line may hold "END: ", so this path ends without the
  // closing trace line a success writes.
  for (const auto& body : Bodies()) {
    if (body.find("code, message: LookupPrivilegeValue failedSeNoSuchPrivilege") != std::string::npos) found = true;
    EXPECT_EQ(body.find("END: "), std::string::npos) << body;
  }
  EXPECT_TRUE(found) << AllBodies();
}

TEST_F(PrivilegeGuardTest, ThreadAlreadyImpersonatingKeepsItsToken) {
  // The thread impersonates before the guard exists, so the token guard finds a token and must
  // leave it in place.
  ASSERT_TRUE(platform::ImpersonateSelf(platform::SecurityImpersonation));
  {
    PrivilegeGuard guard(tracer());
    ASSERT_EQ(guard.EnablePrivilege(platform::SE_BACKUP_NAME), 0);
    EXPECT_TRUE(HasBody("fde::system::ThreadTokenGuard::Initialize(): "
                        "Obtained thread token, thread was already impersonated"));
  }
  // The guard did not begin the impersonation, so it does not end it.
  EXPECT_TRUE(ThreadHasToken());
  // The privilege is still turned back off even though the impersonation stays.
  EXPECT_FALSE(platform::sim::IsPrivilegeEnabledOnThread(platform::SE_BACKUP_NAME));
  // Ends the test's own impersonation so later tests start with no thread token.
  platform::RevertToSelf();
}

}  // namespace
}  // namespace fde::system::privileges
