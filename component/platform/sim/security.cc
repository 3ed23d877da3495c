/*
 * Simulates Windows access tokens for privilege lookup, adjustment and query. One process token
 * state is built on first use from the machine description's "security" section and cached until
 * ResetProcessToken, while a per-thread token exists only during impersonation. Token handles wrap
 * a shared TokenState with the access mask given at open. Each operation checks the needed rights
 * on the handle before locking that state's own mutex. ProcessToken takes the machine lock before
 * g_process_mutex, and privilege checks read the thread token first, otherwise the process token.
 */
#include "platform/security.h"

#include "platform/kernel_object.h"
#include "platform/machine.h"
#include "sim/text.h"
#include "sim/validators.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

using sim::Tree;

// Both lookups scan kPrivileges linearly: by name for LookupPrivilegeValueW and validation, by
// luid for LookupPrivilegeNameW.
struct PrivilegeName {
  const char16_t* name;
  std::uint32_t luid;
};
// The locally unique ids Windows gives its privileges.
constexpr PrivilegeName kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},         {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},          {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},      {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},            {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},         {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},         {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14}, {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},            {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},              {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},  {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},     {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},          {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},       {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},       {u"SeTrustedCredManAccessPrivilege", 31},
    {u"SeRelabelPrivilege", 32},            {u"SeIncreaseWorkingSetPrivilege", 33},
    {u"SeTimeZonePrivilege", 34},           {u"SeCreateSymbolicLinkPrivilege", 35},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36}};

// Names compare case-insensitively, so "sedebugprivilege" gives 20.
std::optional<std::uint32_t> LuidOf(std::u16string_view name) {
  for (const auto& p : kPrivileges) {
    if (sim::EqualsNoCase(name, p.name)) return p.luid;
  }
  return std::nullopt;
}

// A luid missing from privileges means the privilege is not held; present with attributes 0 means
// held but disabled. Handles opened on one token share one TokenState, so its mutex guards it
// against all of them.
struct TokenState {
  std::mutex mutex;
  std::map<std::uint32_t, std::uint32_t> privileges;  // luid -> attributes
  bool elevated = true;
};

// Several handles may share one state; access is fixed at open and is what TOKEN_QUERY,
// TOKEN_ADJUST_PRIVILEGES and TOKEN_IMPERSONATE are checked against.
class TokenObject : public KernelObject {
 public:
  TokenObject(std::shared_ptr<TokenState> state, std::uint32_t access)
      : state(std::move(state)), access(access) {}
  std::shared_ptr<TokenState> state;
  std::uint32_t access;
};

// Guards only g_process_token; a token's contents are guarded by its own mutex.
std::mutex g_process_mutex;
// Empty until the first ProcessToken call, and again after ResetProcessToken.
std::shared_ptr<TokenState> g_process_token;
// Empty while the thread is not impersonating; each thread sees only its own.
thread_local std::shared_ptr<TokenState> t_thread_token;

bool Fail(Win32Error error) {
  SetLastError(error);
  return false;
}

std::shared_ptr<TokenState> ProcessToken() {
  // The machine lock always comes before the token lock (loading a machine resets the token).
  auto machine = sim::AcquireMachine();
  std::lock_guard lock(g_process_mutex);
  if (g_process_token) return g_process_token;
  auto state = std::make_shared<TokenState>();
  // Without a machine or without a "security" section the token takes the defaults in the else
  // branch.
  const Tree* security = machine ? sim::Child(machine->Tree(), "security") : nullptr;
  if (security != nullptr) {
    // A missing or unparseable "elevated" counts as true.
    state->elevated = sim::ParseBool(sim::GetText(*security, "elevated", "true")).value_or(true);
    if (const Tree* list = sim::Child(*security, "privileges")) {
      for (const auto& [k, p] : *list) {
        auto luid = LuidOf(sim::ToUtf16(sim::GetText(p, "name")));
        // Unknown names are skipped here and reported by ValidateSecuritySection; a repeated name
        // keeps the last entry's setting.
        if (!luid) continue;
        const bool enabled = sim::ParseBool(sim::GetText(p, "enabled", "false")).value_or(false);
        // Disabled entries are kept with attributes 0 so AdjustTokenPrivileges can enable them
        // later.
        state->privileges[*luid] = enabled ? (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT) : 0;
      }
    }
  } else {
    // Only luid 23, SeChangeNotifyPrivilege in kPrivileges, is held, enabled and enabled by
    // default.
    state->privileges[23] = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
  }
  // Cached so later calls, and every handle opened from them, share this state.
  g_process_token = state;
  return state;
}

// Locks only the source; the copy gets a fresh mutex and is independent, so adjusting an
// impersonation token leaves the process token alone.
std::shared_ptr<TokenState> CopyOf(const std::shared_ptr<TokenState>& source) {
  auto copy = std::make_shared<TokenState>();
  std::lock_guard lock(source->mutex);
  copy->privileges = source->privileges;
  copy->elevated = source->elevated;
  return copy;
}

// The requested access is recorded, not checked; rights are enforced when the handle is used.
bool OpenToken(const std::shared_ptr<TokenState>& state, std::uint32_t access, HANDLE* token) {
  if (token == nullptr) return Fail(ERROR_NOACCESS);
  HANDLE handle = InsertObject(std::make_shared<TokenObject>(state, access));
  if (handle == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *token = handle;
  return true;
}

}  // namespace

// The process argument is ignored; every call refers to the one simulated process token.
bool OpenProcessToken(const void*, std::uint32_t desired_access, HANDLE* token) {
  return OpenToken(ProcessToken(), desired_access, token);
}

bool OpenThreadToken(const void*, std::uint32_t desired_access, bool, HANDLE* token) {
  // Fails with ERROR_NO_TOKEN when the calling thread is not impersonating; the open-as-self flag
  // is ignored.
  if (!t_thread_token) return Fail(ERROR_NO_TOKEN);
  return OpenToken(t_thread_token, desired_access, token);
}

bool ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level) {
  // Levels above SecurityDelegation are rejected; any other level is accepted and not stored.
  if (level > SecurityDelegation) return Fail(ERROR_INVALID_PARAMETER);
  // Each call replaces an earlier thread token with a fresh copy of the process token as it is
  // now.
  t_thread_token = CopyOf(ProcessToken());
  return true;
}

bool RevertToSelf() {
  t_thread_token.reset();
  return true;
}

bool SetThreadToken(const void* thread, HANDLE token) {
  // Only a null thread, meaning the calling thread, is supported; a null token ends impersonation.
  if (thread != nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (token == nullptr) {
    t_thread_token.reset();
    return true;
  }
  auto object = LookupObjectAs<TokenObject>(token);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if ((object->access & TOKEN_IMPERSONATE) == 0) return Fail(ERROR_ACCESS_DENIED);
  // Shares the handle's state rather than copying it, so later adjustments through the handle or
  // the thread token affect both.
  t_thread_token = object->state;
  return true;
}

bool LookupPrivilegeValueW(const char16_t* system_name, const char16_t* name, LUID* luid) {
  // A non-empty system name fails as remote; null and empty mean local.
  if (sim::Utf16Length(system_name) != 0) return Fail(1722 /*RPC_S_SERVER_UNAVAILABLE*/);
  if (name == nullptr || luid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto value = LuidOf(sim::FromPointer(name));
  if (!value) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  *luid = LUID{*value, 0};
  return true;
}

// name_size counts UTF-16 units: success sets it to the length without terminator, a shortfall to
// the length with it. For "SeDebugPrivilege" (16 units) a size of 16 fails and reports 17, while
// 17 succeeds and reports 16.
bool LookupPrivilegeNameW(const char16_t*, const LUID* luid, char16_t* name,
                          std::uint32_t* name_size) {
  if (luid == nullptr || name_size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  for (const auto& p : kPrivileges) {
    // A nonzero HighPart matches no entry and ends in ERROR_NO_SUCH_PRIVILEGE.
    if (p.luid != luid->LowPart || luid->HighPart != 0) continue;
    const std::size_t length = sim::Utf16Length(p.name);
    if (name == nullptr || *name_size <= length) {
      *name_size = static_cast<std::uint32_t>(length + 1);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(name, p.name, (length + 1) * sizeof(char16_t));
    *name_size = static_cast<std::uint32_t>(length);
    return true;
  }
  return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Changes go to the copy after and are committed only at the end, so a failure while writing
// previous_state leaves the token unchanged. Privileges not already held cannot be added: they
// clear all_assigned, and the call still returns true with ERROR_NOT_ALL_ASSIGNED as last error.
bool AdjustTokenPrivileges(HANDLE token, bool disable_all, const TOKEN_PRIVILEGES* new_state,
                           std::uint32_t buffer_length, TOKEN_PRIVILEGES* previous_state,
                           std::uint32_t* return_length) {
  auto object = LookupObjectAs<TokenObject>(token);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if ((object->access & TOKEN_ADJUST_PRIVILEGES) == 0) return Fail(ERROR_ACCESS_DENIED);
  // Asking for the previous state also needs TOKEN_QUERY.
  if (previous_state != nullptr && (object->access & TOKEN_QUERY) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (!disable_all && new_state == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (previous_state != nullptr && return_length == nullptr) return Fail(ERROR_NOACCESS);

  TokenState& state = *object->state;
  std::lock_guard lock(state.mutex);
  // A std::map, so previous_state lists changed entries in ascending luid order.
  std::map<std::uint32_t, std::uint32_t> changed;  // luid -> attributes before
  std::map<std::uint32_t, std::uint32_t> after = state.privileges;
  bool all_assigned = true;
  if (disable_all) {
    // new_state is not read when disabling all.
    for (auto& [luid, attributes] : after) {
      if ((attributes & SE_PRIVILEGE_ENABLED) != 0) {
        changed[luid] = attributes;
        attributes &= ~SE_PRIVILEGE_ENABLED;
      }
    }
  } else {
    for (std::uint32_t i = 0; i < new_state->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = new_state->Privileges[i];
      auto it = after.find(entry.Luid.LowPart);
      if (entry.Luid.HighPart != 0 || it == after.end()) {
        all_assigned = false;
        continue;
      }
      const std::uint32_t before = it->second;
      std::uint32_t wanted = before;
      if ((entry.Attributes & SE_PRIVILEGE_REMOVED) != 0) {
        after.erase(it);
        // Removal erases the privilege outright; its old attributes are still reported in
        // previous_state.
        changed.emplace(entry.Luid.LowPart, before);
        continue;
      }
      // Only the SE_PRIVILEGE_ENABLED bit changes; SE_PRIVILEGE_ENABLED_BY_DEFAULT and any other
      // bits are kept.
      wanted = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0 ? (before | SE_PRIVILEGE_ENABLED)
                                                              : (before & ~SE_PRIVILEGE_ENABLED);
      // Entries whose attributes don't change stay out of previous_state; emplace keeps the first
      // before value if a luid is listed twice.
      if (wanted != before) {
        changed.emplace(entry.Luid.LowPart, before);
        it->second = wanted;
      }
    }
  }
  if (previous_state != nullptr) {
    const std::size_t header = offsetof(TOKEN_PRIVILEGES, Privileges);
    // Header plus one LUID_AND_ATTRIBUTES per changed entry: two changes need
    // offsetof(TOKEN_PRIVILEGES, Privileges) + 2 * sizeof(LUID_AND_ATTRIBUTES). The size is
    // reported even when the buffer is too small.
    const std::size_t exact = header + changed.size() * sizeof(LUID_AND_ATTRIBUTES);
    *return_length = static_cast<std::uint32_t>(exact);
    if (buffer_length < exact) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* bytes = reinterpret_cast<std::uint8_t*>(previous_state);
    const std::uint32_t count = static_cast<std::uint32_t>(changed.size());
    // The count goes at offset 0 and entries follow the header by byte offset.
    std::memcpy(bytes, &count, sizeof(count));
    std::size_t offset = header;
    for (const auto& [luid, attributes] : changed) {
      const LUID_AND_ATTRIBUTES entry{LUID{luid, 0}, attributes};
      std::memcpy(bytes + offset, &entry, sizeof(entry));
      offset += sizeof(entry);
    }
    *return_length = static_cast<std::uint32_t>(exact);
  }
  state.privileges = std::move(after);
  // ERROR_SUCCESS is set explicitly because callers read the last error after a true return to
  // spot ERROR_NOT_ALL_ASSIGNED.
  SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return true;
}

// return_length is filled before each size check, so a caller can pass a null buffer to learn the
// size and call again.
bool GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                         std::uint32_t length, std::uint32_t* return_length) {
  auto object = LookupObjectAs<TokenObject>(token);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if ((object->access & TOKEN_QUERY) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (return_length == nullptr) return Fail(ERROR_NOACCESS);
  TokenState& state = *object->state;
  std::lock_guard lock(state.mutex);
  if (information_class == TokenElevation) {
    *return_length = sizeof(TOKEN_ELEVATION);
    if (information == nullptr || length < sizeof(TOKEN_ELEVATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // 1 when the token's elevated flag is set, else 0.
    const TOKEN_ELEVATION elevation{state.elevated ? 1u : 0u};
    std::memcpy(information, &elevation, sizeof(elevation));
    return true;
  }
  if (information_class == TokenPrivileges) {
    const std::size_t header = offsetof(TOKEN_PRIVILEGES, Privileges);
    const std::size_t needed = header + state.privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
    *return_length = static_cast<std::uint32_t>(needed);
    if (information == nullptr || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* bytes = static_cast<std::uint8_t*>(information);
    const std::uint32_t count = static_cast<std::uint32_t>(state.privileges.size());
    std::memcpy(bytes, &count, sizeof(count));
    std::size_t offset = header;
    // Entries come out in ascending luid order because privileges is a std::map.
    for (const auto& [luid, attributes] : state.privileges) {
      const LUID_AND_ATTRIBUTES entry{LUID{luid, 0}, attributes};
      std::memcpy(bytes + offset, &entry, sizeof(entry));
      offset += sizeof(entry);
    }
    return true;
  }
  // Any other information class is rejected.
  return Fail(ERROR_INVALID_PARAMETER);
}

namespace sim {

bool IsPrivilegeEnabledOnThread(const char16_t* name) {
  auto luid = LuidOf(FromPointer(name));
  if (!luid) return false;
  // The thread token while impersonating, else the process token, which may be built here on first
  // use.
  std::shared_ptr<TokenState> state = t_thread_token ? t_thread_token : ProcessToken();
  std::lock_guard lock(state->mutex);
  auto it = state->privileges.find(*luid);
  // Unknown names and held-but-disabled privileges both give false.
  return it != state->privileges.end() && (it->second & SE_PRIVILEGE_ENABLED) != 0;
}

// The next ProcessToken call rebuilds from the machine then loaded; thread tokens and open handles
// keep the states they already hold.
void ResetProcessToken() {
  std::lock_guard lock(g_process_mutex);
  g_process_token.reset();
}

// Returns an empty string when the section is absent or valid, otherwise the first problem found
// with a path such as "security.privileges[2].name".
std::string ValidateSecuritySection(const Description& description) {
  const Tree* security = Child(description, "security");
  if (security == nullptr) return {};
  // Flags are checked only when present.
  for (const char* flag : {"administrator", "elevated"}) {
    if (const Tree* node = Child(*security, flag); node != nullptr && !ParseBool(node->data())) {
      return std::string("security.") + flag + ": expected true or false";
    }
  }
  if (const Tree* list = Child(*security, "privileges")) {
    std::size_t index = 0;
    for (const auto& [k, p] : *list) {
      // index counts every entry, so the number matches the entry's position in the list.
      const std::string where = "security.privileges[" + std::to_string(index++) + "]";
      if (!LuidOf(ToUtf16(GetText(p, "name")))) {
        return where + ".name: unknown privilege '" + GetText(p, "name") + "'";
      }
      if (const Tree* e = Child(p, "enabled"); e != nullptr && !ParseBool(e->data())) {
        return where + ".enabled: expected true or false";
      }
    }
  }
  return {};
}

}  // namespace sim
}  // namespace platform
