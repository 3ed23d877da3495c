/*
 * Serves "ntdll.dll" from inside the process, so module loading and export lookup can find it
 * without a file. The module handle is the address of one shared state object holding a load count
 * under a mutex and an unavailability counter. LoadBuiltInModule, BuiltInProcAddress and
 * FreeBuiltInModule test names or handles against it, and the only export is
 * RtlNtStatusToDosError, which maps statuses through a fixed table and then a facility rule.
 */
#include "src/builtin_modules.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/ntdll.h"

namespace platform {
namespace {

struct NtdllModule {
  std::mutex lock;
  std::size_t load_count = 0;
  std::atomic<int> unavailable{0};
};

NtdllModule& Ntdll() {
  // Allocated once and never freed, so handles stay valid during static destruction.
  static NtdllModule* module = new NtdllModule;  // outlives static destructors
  return *module;
}

// The handle is only an identity to compare against, never a real loaded image.
HMODULE NtdllHandle() { return &Ntdll(); }

char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Only the name is folded, and only ASCII capitals: "NTDLL.DLL" and "Ntdll" match, while a name
// with a folder does not.
bool NamesNtdll(std::u16string_view name) {
  for (std::u16string_view candidate : {std::u16string_view(u"ntdll.dll"), std::u16string_view(u"ntdll")}) {
    if (name.size() != candidate.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < name.size() && equal; ++i) equal = Fold(name[i]) == candidate[i];
    if (equal) return true;
  }
  return false;
}

struct StatusMapping {
  std::uint32_t status;
  std::uint32_t error;
};

// The statuses a disk driver reports in its disk records, with the errors Windows gives.
constexpr StatusMapping kStatusTable[] = {
    {0x00000000, 0},     // STATUS_SUCCESS
    {0x00000102, 1460},  // STATUS_TIMEOUT
    {0x00000103, 997},   // STATUS_PENDING
    {0x80000005, 234},   // STATUS_BUFFER_OVERFLOW
    {0x80000011, 170},   // STATUS_DEVICE_BUSY
    {0xC0000001, 31},    // STATUS_UNSUCCESSFUL
    {0xC0000002, 1},     // STATUS_NOT_IMPLEMENTED
    {0xC0000008, 6},     // STATUS_INVALID_HANDLE
    {0xC000000D, 87},    // STATUS_INVALID_PARAMETER
    {0xC000000E, 2},     // STATUS_NO_SUCH_DEVICE
    {0xC0000010, 1},     // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000017, 8},     // STATUS_NO_MEMORY
    {0xC0000022, 5},     // STATUS_ACCESS_DENIED
    {0xC0000023, 122},   // STATUS_BUFFER_TOO_SMALL
    {0xC0000034, 2},     // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC000003F, 23},    // STATUS_CRC_ERROR
    {0xC000007F, 112},   // STATUS_DISK_FULL
    {0xC000009A, 1450},  // STATUS_INSUFFICIENT_RESOURCES
    {0xC000009C, 1117},  // STATUS_DEVICE_DATA_ERROR
    {0xC00000A2, 19},    // STATUS_MEDIA_WRITE_PROTECTED
    {0xC00000A3, 21},    // STATUS_DEVICE_NOT_READY
    {0xC00000BB, 50},    // STATUS_NOT_SUPPORTED
    {0xC0000120, 995},   // STATUS_CANCELLED
    {0xC0000185, 1117},  // STATUS_IO_DEVICE_ERROR
    {0xC000020C, 64},    // STATUS_CONNECTION_DISCONNECTED
};

std::uint32_t NtStatusToDosErrorExport(std::int32_t status) { return RtlNtStatusToDosError(status); }

}  // namespace

// Table hits come first; otherwise 0x80070005 or 0xC0070005 returns 5, and anything else returns
// ERROR_MR_MID_NOT_FOUND.
std::uint32_t RtlNtStatusToDosError(std::int32_t status) noexcept {
  const auto value = static_cast<std::uint32_t>(status);
  for (const StatusMapping& row : kStatusTable)
    if (row.status == value) return row.error;
  // Win32 errors carried as statuses (facility 7) come back as themselves.
  if ((value & 0xFFFF0000u) == 0xC0070000u || (value & 0xFFFF0000u) == 0x80070000u) return value & 0xFFFFu;
  return ERROR_MR_MID_NOT_FOUND;
}

namespace sim {
// A counter rather than a flag, so nested scopes keep the module unavailable until the outermost
// one ends.
ScopedNtdllUnavailable::ScopedNtdllUnavailable() { ++Ntdll().unavailable; }
ScopedNtdllUnavailable::~ScopedNtdllUnavailable() { --Ntdll().unavailable; }
}  // namespace sim

namespace detail {

HMODULE LoadBuiltInModule(std::u16string_view name) {
  if (!NamesNtdll(name)) return nullptr;
  NtdllModule& module = Ntdll();
  // Read before the lock; it only refuses new loads while any scope is alive.
  if (module.unavailable.load() != 0) return nullptr;
  std::lock_guard guard(module.lock);
  ++module.load_count;
  return NtdllHandle();
}

bool IsBuiltInModule(HMODULE module) { return module != nullptr && module == NtdllHandle(); }

FARPROC BuiltInProcAddress(HMODULE module, const char* name) {
  // Values below 0x10000 are export ordinals, not string pointers, so they are never dereferenced
  // and fall through to not found.
  if (IsBuiltInModule(module) && reinterpret_cast<std::uintptr_t>(name) >= 0x10000 &&
      std::strcmp(name, "RtlNtStatusToDosError") == 0) {
    return reinterpret_cast<FARPROC>(&NtStatusToDosErrorExport);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

bool FreeBuiltInModule(HMODULE module) {
  if (!IsBuiltInModule(module)) return false;
  NtdllModule& ntdll = Ntdll();
  std::lock_guard guard(ntdll.lock);
  // The count stops at zero, and freeing still reports success when the count is already zero.
  if (ntdll.load_count != 0) --ntdll.load_count;
  return true;
}

}  // namespace detail
}  // namespace platform
