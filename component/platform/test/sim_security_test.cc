/*
 * Tests the simulated token and privilege calls. A thread has its own token only between
 * ImpersonateSelf and RevertToSelf. Enabling a privilege on that token reports what changed and is
 * visible on that thread alone. A token cannot gain privileges that the machine description does
 * not grant. Enable wraps LookupPrivilegeValueW and AdjustTokenPrivileges, returning the success
 * flag, the last error, and the number of entries written to the previous-state buffer.
 */
#include "platform/security.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::sim {
namespace {

using testing::TempMachine;

struct Adjusted {
  bool ok;
  Win32Error error;
  std::uint32_t previous_count;
};

Adjusted Enable(HANDLE token, const char16_t* name, std::uint32_t attributes = SE_PRIVILEGE_ENABLED) {
  TOKEN_PRIVILEGES wanted{1, {{LUID{}, attributes}}};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid));
  TOKEN_PRIVILEGES previous{};
  std::uint32_t length = 0;
  // The previous-state buffer starts zeroed, so its count stays 0 unless the call reports a
  // change.
  const bool ok = AdjustTokenPrivileges(token, false, &wanted, sizeof(previous), &previous, &length);
  // The last error is read straight away because a successful call can still set
  // ERROR_NOT_ALL_ASSIGNED.
  return {ok, GetLastError(), previous.PrivilegeCount};
}

TEST(SimSecurity, ThreadHasNoTokenUntilItImpersonates) {
  TempMachine machine;
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(nullptr, TOKEN_QUERY, false, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  ASSERT_TRUE(OpenThreadToken(nullptr, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, false, &token));
  EXPECT_TRUE(CloseHandle(token));
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(nullptr, TOKEN_QUERY, false, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

TEST(SimSecurity, EnablingReportsThePreviousStateAndStaysOnTheThread) {
  TempMachine machine;
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenThreadToken(nullptr, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, false, &token));
  Adjusted first = Enable(token, SE_SHUTDOWN_NAME);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.error, ERROR_SUCCESS);
  EXPECT_EQ(first.previous_count, 1u);  // was off
  // Privilege names are looked up regardless of case.
  Adjusted again = Enable(token, u"seshutdownprivilege");
  EXPECT_EQ(again.previous_count, 0u);  // already on: nothing changed
  EXPECT_TRUE(IsPrivilegeEnabledOnThread(SE_SHUTDOWN_NAME));
  bool seen_elsewhere = true;
  // The new thread has no impersonation token, so the privilege is not enabled there.
  std::thread([&] { seen_elsewhere = IsPrivilegeEnabledOnThread(SE_SHUTDOWN_NAME); }).join();
  EXPECT_FALSE(seen_elsewhere);
  // Attributes of 0 disable the privilege, and the previous state lists it because it was on.
  Adjusted off = Enable(token, SE_SHUTDOWN_NAME, 0);
  EXPECT_EQ(off.previous_count, 1u);
  EXPECT_FALSE(IsPrivilegeEnabledOnThread(SE_SHUTDOWN_NAME));
  CloseHandle(token);
  RevertToSelf();
}

TEST(SimSecurity, PrivilegesTheTokenLacksAreNotAssigned) {
  // The description grants only SeChangeNotifyPrivilege, so the token has no shutdown privilege to
  // enable.
  TempMachine machine(Profile::Windows10x64Uefi, [](Description& d) {
    Description only;
    Description change_notify;
    change_notify.put("name", "SeChangeNotifyPrivilege");
    change_notify.put("enabled", "true");
    only.push_back({"", change_notify});
    d.put_child("security.privileges", only);
  });
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(nullptr, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  Adjusted result = Enable(token, SE_SHUTDOWN_NAME);
  // The call succeeds without changing anything; only the last error shows the privilege was not
  // assigned.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, ERROR_NOT_ALL_ASSIGNED);
  EXPECT_EQ(result.previous_count, 0u);
  EXPECT_FALSE(IsPrivilegeEnabledOnThread(SE_SHUTDOWN_NAME));
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  TOKEN_ELEVATION elevation{};
  std::uint32_t length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &length));
  EXPECT_EQ(elevation.TokenIsElevated, 1u);
  CloseHandle(token);
  ASSERT_TRUE(OpenProcessToken(nullptr, TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES wanted{1, {{LUID{23, 0}, SE_PRIVILEGE_ENABLED}}};
  // This handle was opened with only TOKEN_QUERY, so the adjustment is refused.
  EXPECT_FALSE(AdjustTokenPrivileges(token, false, &wanted, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(token);
}

}  // namespace
}  // namespace platform::sim
