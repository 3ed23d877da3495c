#pragma once
// Tokens, privileges and impersonation of the simulated machine. The process token holds the
// privileges the description grants ("security.privileges"), each enabled or not; a thread
// impersonating the process (ImpersonateSelf) gets its own copy, so enabling a privilege there
// touches only that thread. Token handles are kernel handles (CloseHandle closes them).

#include "platform/error.h"
#include "platform/handle.h"

#include <cstdint>

namespace platform {

struct LUID {
  std::uint32_t LowPart;
  std::int32_t HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  std::uint32_t Attributes;
};
// As on Windows: one entry inline (16 bytes), further entries follow in the same buffer.
struct TOKEN_PRIVILEGES {
  std::uint32_t PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
inline constexpr std::uint32_t SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
inline constexpr std::uint32_t SE_PRIVILEGE_ENABLED = 0x2;
inline constexpr std::uint32_t SE_PRIVILEGE_REMOVED = 0x4;

inline constexpr std::uint32_t TOKEN_DUPLICATE = 0x0002;
inline constexpr std::uint32_t TOKEN_IMPERSONATE = 0x0004;
inline constexpr std::uint32_t TOKEN_QUERY = 0x0008;
inline constexpr std::uint32_t TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr std::uint32_t TOKEN_ALL_ACCESS = 0xF01FF;

enum SECURITY_IMPERSONATION_LEVEL : std::uint32_t {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
};

inline constexpr char16_t SE_SHUTDOWN_NAME[] = u"SeShutdownPrivilege";
inline constexpr char16_t SE_SYSTEM_ENVIRONMENT_NAME[] = u"SeSystemEnvironmentPrivilege";
inline constexpr char16_t SE_BACKUP_NAME[] = u"SeBackupPrivilege";
inline constexpr char16_t SE_RESTORE_NAME[] = u"SeRestorePrivilege";
inline constexpr char16_t SE_MANAGE_VOLUME_NAME[] = u"SeManageVolumePrivilege";

// The process and thread arguments name the current process/thread (any value is taken so).
bool OpenProcessToken(const void* process, std::uint32_t desired_access, HANDLE* token);
// ERROR_NO_TOKEN when the thread is not impersonating.
bool OpenThreadToken(const void* thread, std::uint32_t desired_access, bool open_as_self,
                     HANDLE* token);
bool ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
bool RevertToSelf();
// A null token ends the impersonation of the thread (the thread argument must be null: the
// current thread).
bool SetThreadToken(const void* thread, HANDLE token);

// ERROR_NO_SUCH_PRIVILEGE for an unknown name (case-insensitive, as on Windows).
bool LookupPrivilegeValueW(const char16_t* system_name, const char16_t* name, LUID* luid);
bool LookupPrivilegeNameW(const char16_t* system_name, const LUID* luid, char16_t* name,
                          std::uint32_t* name_size);

// Succeeds also when a privilege is not held: the last error is then ERROR_NOT_ALL_ASSIGNED
// (else ERROR_SUCCESS). previous_state lists the privileges whose state changed, with their
// earlier attributes; too small a buffer gives ERROR_INSUFFICIENT_BUFFER and the size needed.
bool AdjustTokenPrivileges(HANDLE token, bool disable_all, const TOKEN_PRIVILEGES* new_state,
                           std::uint32_t buffer_length, TOKEN_PRIVILEGES* previous_state,
                           std::uint32_t* return_length);

enum TOKEN_INFORMATION_CLASS : std::uint32_t {
  TokenPrivileges = 3,
  TokenElevation = 20,
};
struct TOKEN_ELEVATION {
  std::uint32_t TokenIsElevated;
};
// TokenElevation (TOKEN_ELEVATION) and TokenPrivileges (TOKEN_PRIVILEGES with every entry).
bool GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                         std::uint32_t length, std::uint32_t* return_length);

}  // namespace platform

namespace platform::sim {
// Whether the calling thread's effective token (its impersonation token, else the process
// token) has the privilege enabled; the firmware and power calls check this as Windows does.
bool IsPrivilegeEnabledOnThread(const char16_t* name);
// Forgets the in-memory process token so that the next use reads the description again
// (tests that load another machine).
void ResetProcessToken();
}  // namespace platform::sim
