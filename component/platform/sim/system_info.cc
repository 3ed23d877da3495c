/*
 * Implements Windows system-information calls (version, processor, metrics, memory, computer and
 * user names, directories, time zone and WOW64 redirection) by reading the loaded machine
 * description's system section, with fixed defaults where a field is absent. Each call acquires
 * the machine through sim::AcquireMachine. The memory, name and directory calls fail with
 * ERROR_NOT_READY without one, while the others answer defaults, zero or false. The name and
 * directory calls share a size-in, size-out buffer protocol through CopyNameOut and CopyDirectory.
 * The sim helpers at the end read the same section, and ValidateSystemSection checks its flag and
 * numeric fields.
 */
#include "platform/system_info.h"

#include "platform/machine.h"
#include "sim/system_state.h"
#include "sim/text.h"
#include "sim/validators.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

using sim::Tree;

const Tree* SystemSection(const Tree& description) { return sim::Child(description, "system"); }

std::string SystemText(const Tree& description, const std::string& key,
                       const std::string& fallback) {
  const Tree* system = SystemSection(description);
  return system == nullptr ? fallback : sim::GetText(*system, key, fallback);
}

// A null node means the section is absent, so the fallback stands for every field.
std::uint64_t Number(const Tree* node, const std::string& key, std::uint64_t fallback) {
  return node == nullptr ? fallback : sim::GetUnsigned(*node, key, fallback);
}

// Truncates to capacity - 1 characters and always terminates: a 40-character name copied into 32
// slots keeps 31 characters.
void CopyText(const std::u16string& text, char16_t* out, std::size_t capacity) {
  std::size_t n = std::min(text.size(), capacity - 1);
  std::copy(text.begin(), text.begin() + n, out);
  out[n] = 0;
}

// native selects the real architecture. Otherwise a WOW64 process is shown as 32-bit Intel, which
// also narrows the maximum application address below.
void FillSystemInfo(SYSTEM_INFO* info, bool native) {
  if (info == nullptr) return;
  *info = SYSTEM_INFO{};
  auto machine = sim::AcquireMachine();
  std::uint16_t architecture = PROCESSOR_ARCHITECTURE_AMD64;
  std::uint32_t count = 1;
  // Without a machine the result is AMD64, one processor, and level and revision 0. With a machine
  // but no processor node, level defaults to 6.
  if (machine) {
    const Tree* processor = nullptr;
    if (const Tree* system = SystemSection(machine->Tree())) {
      processor = sim::Child(*system, "processor");
    }
    architecture = static_cast<std::uint16_t>(Number(processor, "architecture", architecture));
    count = static_cast<std::uint32_t>(Number(processor, "count", count));
    info->wProcessorLevel = static_cast<std::uint16_t>(Number(processor, "level", 6));
    info->wProcessorRevision = static_cast<std::uint16_t>(Number(processor, "revision", 0));
    if (!native && sim::IsWow64Process(machine->Tree())) {
      architecture = PROCESSOR_ARCHITECTURE_INTEL;
    }
  }
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = 0x10000;
  info->lpMaximumApplicationAddress = architecture == PROCESSOR_ARCHITECTURE_INTEL
                                          ? 0x7FFEFFFFu
                                          : static_cast<std::uintptr_t>(0x7FFFFFFEFFFFull);
  // One bit per processor: count 4 gives mask 0xF. A count of 64 or more sets every bit, which
  // avoids a shift by the full width of the type, since C++ leaves that undefined.
  info->dwActiveProcessorMask = count >= 64 ? ~std::uintptr_t{0} : (std::uintptr_t{1} << count) - 1;
  info->dwNumberOfProcessors = count;
  info->dwProcessorType = architecture == PROCESSOR_ARCHITECTURE_INTEL ? 586 : 8664;
  info->dwAllocationGranularity = 0x10000;
}

// The computer name in the form asked; nullopt for an unknown format.
std::optional<std::u16string> ComputerNameIn(const Tree& description, COMPUTER_NAME_FORMAT format) {
  const std::string host = sim::ComputerName(description);
  const std::string domain = SystemText(description, "domain", "");
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      // NetBIOS forms keep the first 15 characters, uppercased: "build-server-long-01" becomes
      // "BUILD-SERVER-LO".
      return sim::ToUtf16(sim::UpperAscii(host.substr(0, 15)));
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      return sim::ToUtf16(host);
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      return sim::ToUtf16(domain);
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      // With no domain, the fully qualified name is the host alone, with no trailing dot.
      return sim::ToUtf16(domain.empty() ? host : host + "." + domain);
  }
  // Reached for any format outside the listed cases; GetComputerNameExW turns this into
  // ERROR_INVALID_PARAMETER.
  return std::nullopt;
}

std::uint32_t CopyDirectory(const std::string& path, char16_t* buffer, std::uint32_t size) {
  const std::u16string text = sim::ToUtf16(path);
  // A too-small or absent buffer returns the length plus the terminator, and success returns the
  // length alone. For "C:\Windows" (10 characters), size 10 returns 11 and writes nothing, while
  // size 11 copies and returns 10.
  if (buffer == nullptr || size <= text.size()) return static_cast<std::uint32_t>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<std::uint32_t>(text.size());
}

// An absent rule stays all zero, and a zero month is what ZoneIdNow reads as no transition.
SYSTEMTIME ReadRule(const Tree* zone, const std::string& key) {
  SYSTEMTIME rule{};
  const Tree* node = zone == nullptr ? nullptr : sim::Child(*zone, key);
  if (node == nullptr) return rule;
  rule.wMonth = static_cast<std::uint16_t>(sim::GetUnsigned(*node, "month", 0));
  rule.wDayOfWeek = static_cast<std::uint16_t>(sim::GetUnsigned(*node, "dayOfWeek", 0));
  rule.wDay = static_cast<std::uint16_t>(sim::GetUnsigned(*node, "day", 0));
  rule.wHour = static_cast<std::uint16_t>(sim::GetUnsigned(*node, "hour", 0));
  rule.wMinute = static_cast<std::uint16_t>(sim::GetUnsigned(*node, "minute", 0));
  return rule;
}

std::int32_t SignedField(const Tree* zone, const std::string& key) {
  if (zone == nullptr) return 0;
  // A missing field reads as "0" and an unparsable one as 0, so absent biases are zero.
  return static_cast<std::int32_t>(sim::ParseSigned(sim::GetText(*zone, key, "0")).value_or(0));
}

// Zone from the description; UTC when it has none.
DYNAMIC_TIME_ZONE_INFORMATION ReadZone(bool* ok) {
  // Without a machine or a timeZone node, the biases and rules stay zero and the names are UTC's,
  // so ZoneIdNow answers TIME_ZONE_ID_UNKNOWN.
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  auto machine = sim::AcquireMachine();
  *ok = static_cast<bool>(machine);
  const Tree* node = nullptr;
  if (machine) {
    if (const Tree* system = SystemSection(machine->Tree())) node = sim::Child(*system, "timeZone");
  }
  zone.Bias = SignedField(node, "bias");
  zone.StandardBias = SignedField(node, "standardBias");
  zone.DaylightBias = SignedField(node, "daylightBias");
  zone.StandardDate = ReadRule(node, "standardDate");
  zone.DaylightDate = ReadRule(node, "daylightDate");
  // The key name is the fallback for both display names. The names are truncated to 31 characters
  // and the key to 127.
  const std::string key = node == nullptr ? "UTC" : sim::GetText(*node, "keyName", "UTC");
  CopyText(sim::ToUtf16(node == nullptr ? "Coordinated Universal Time"
                                        : sim::GetText(*node, "standardName", key)),
           zone.StandardName, 32);
  CopyText(sim::ToUtf16(node == nullptr ? "Coordinated Universal Time"
                                        : sim::GetText(*node, "daylightName", key)),
           zone.DaylightName, 32);
  CopyText(sim::ToUtf16(key), zone.TimeZoneKeyName, 128);
  return zone;
}

// Days since 1970-01-01 of a civil date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day ends a year. era groups 400 years of 146097
  // days, yoe is the year within the era, and doy is the day counted from 1 March. For 1970-01-01:
  // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 × 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Local instant (minutes since 1970) of a transition rule in a year ("day" = occurrence, 5 = last).
std::int64_t RuleInstant(const SYSTEMTIME& rule, int year) {
  // Example, the last Sunday (day 5, dayOfWeek 0) of March 2024: 1 March was a Friday (5), so day
  // = 1 + 2 + 28 = 31. That fits the 31-day month, giving 31 March.
  const std::int64_t first = DaysFromCivil(year, rule.wMonth, 1);
  const int weekday_of_first = static_cast<int>((first + 4) % 7);  // 1970-01-01 was a Thursday
  // The first matching weekday is 1 + (wanted weekday - weekday of the 1st) mod 7, and then wDay -
  // 1 whole weeks are added.
  int day = 1 + (rule.wDayOfWeek - weekday_of_first + 7) % 7 + 7 * (rule.wDay - 1);
  // The next month's first day minus this month's gives the month's length; December wraps to
  // January of the next year.
  const int days_in_month = static_cast<int>(DaysFromCivil(year + (rule.wMonth == 12), rule.wMonth % 12 + 1, 1) - first);
  while (day > days_in_month) day -= 7;
  return (first + day - 1) * 1440 + rule.wHour * 60 + rule.wMinute;
}

std::uint32_t ZoneIdNow(const DYNAMIC_TIME_ZONE_INFORMATION& zone) {
  // A zone lacking either rule has no transitions and reports unknown.
  if (zone.DaylightDate.wMonth == 0 || zone.StandardDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
  const auto now_minutes = std::chrono::duration_cast<std::chrono::minutes>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Both rules are evaluated in the current UTC year.
  const int year = utc.tm_year + 1900;
  // UTC is local time plus Bias. The daylight rule's time is in standard local time, so
  // StandardBias is added to it. The standard rule's time is in daylight local time, so
  // DaylightBias is added to it.
  const std::int64_t daylight_start =
      RuleInstant(zone.DaylightDate, year) + zone.Bias + zone.StandardBias;
  const std::int64_t standard_start =
      RuleInstant(zone.StandardDate, year) + zone.Bias + zone.DaylightBias;
  bool daylight;
  // When daylight starts earlier in the year than standard time, the daylight span lies between
  // the two. Otherwise it wraps around the new year.
  if (daylight_start <= standard_start) {
    daylight = now_minutes >= daylight_start && now_minutes < standard_start;
  } else {
    daylight = now_minutes >= daylight_start || now_minutes < standard_start;
  }
  return daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Thread-local, so each thread's disable and revert pair acts only on its own state.
thread_local int t_fs_redirection_disabled = 0;

// The name calls' buffer protocol: too small (or no buffer) answers the size needed,
// terminator included, with the call's own error; on success the size is the length,
// plus the terminator where the call counts it (GetUserNameW does).
bool CopyNameOut(const std::u16string& name, char16_t* buffer, std::uint32_t* size,
                 Win32Error too_small, bool count_terminator) {
  // For a 6-character name, *size 6 fails, sets *size to 7 and sets the call's error. With *size 7
  // the name is copied and *size becomes 7 for GetUserNameW, or 6 for the computer-name calls.
  if (buffer == nullptr || *size <= name.size()) {
    *size = static_cast<std::uint32_t>(name.size() + 1);
    SetLastError(too_small);
    return false;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = static_cast<std::uint32_t>(name.size() + (count_terminator ? 1 : 0));
  return true;
}

}  // namespace

NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info) {
  // Only the two known structure sizes are accepted. The Ex-only fields below are written only
  // when the caller's size says they exist.
  if (info == nullptr || (info->dwOSVersionInfoSize != kOsVersionInfoSize &&
                          info->dwOSVersionInfoSize != kOsVersionInfoExSize)) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool extended = info->dwOSVersionInfoSize == kOsVersionInfoExSize;
  auto machine = sim::AcquireMachine();
  const Tree* os = nullptr;
  if (machine) {
    if (const Tree* system = SystemSection(machine->Tree())) os = sim::Child(*system, "os");
  }
  // With no machine or os node, the defaults give version 10.0, build 19045 and platform 2.
  info->dwMajorVersion = static_cast<std::uint32_t>(Number(os, "major", 10));
  info->dwMinorVersion = static_cast<std::uint32_t>(Number(os, "minor", 0));
  info->dwBuildNumber = static_cast<std::uint32_t>(Number(os, "build", 19045));
  info->dwPlatformId = static_cast<std::uint32_t>(Number(os, "platformId", 2));
  // The field is cleared and then filled with at most 127 characters of the service-pack text,
  // which is "" when absent.
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  CopyText(sim::ToUtf16(os == nullptr ? "" : sim::GetText(*os, "servicePack")), info->szCSDVersion,
           128);
  if (extended) {
    info->wServicePackMajor = static_cast<std::uint16_t>(Number(os, "servicePackMajor", 0));
    info->wServicePackMinor = static_cast<std::uint16_t>(Number(os, "servicePackMinor", 0));
    info->wSuiteMask = static_cast<std::uint16_t>(Number(os, "suiteMask", 0x100));
    info->wProductType = static_cast<std::uint8_t>(Number(os, "productType", 1));
    info->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

void GetSystemInfo(SYSTEM_INFO* info) { FillSystemInfo(info, false); }
void GetNativeSystemInfo(SYSTEM_INFO* info) { FillSystemInfo(info, true); }

int GetSystemMetrics(int index) {
  auto machine = sim::AcquireMachine();
  if (!machine) return 0;
  const Tree* system = SystemSection(machine->Tree());
  const Tree* metrics = system == nullptr ? nullptr : sim::Child(*system, "systemMetrics");
  if (metrics == nullptr) return 0;
  // The first entry whose index parses to the asked index wins. An unparsable index never matches,
  // and an unparsable value gives 0.
  for (const auto& [k, entry] : *metrics) {
    if (sim::ParseSigned(sim::GetText(entry, "index")) == index) {
      return static_cast<int>(sim::ParseSigned(sim::GetText(entry, "value")).value_or(0));
    }
  }
  return 0;
}

bool IsProcessorFeaturePresent(std::uint32_t feature) {
  auto machine = sim::AcquireMachine();
  if (!machine) return false;
  const Tree* system = SystemSection(machine->Tree());
  const Tree* processor = system == nullptr ? nullptr : sim::Child(*system, "processor");
  const Tree* features = processor == nullptr ? nullptr : sim::Child(*processor, "features");
  if (features == nullptr) return false;
  // Each feature entry's text is parsed as a number, and the answer is true if any of them equals
  // feature.
  return std::any_of(features->begin(), features->end(), [&](const auto& entry) {
    return sim::ParseUnsigned(entry.second.data()) == feature;
  });
}

bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  // dwLength must equal the structure size exactly.
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  const Tree* system = SystemSection(machine->Tree());
  const Tree* memory = system == nullptr ? nullptr : sim::Child(*system, "memory");
  // The defaults are 8 GiB total with half of it available, and available is clamped to total.
  const std::uint64_t total = Number(memory, "totalPhys", 8ull << 30);
  const std::uint64_t available = std::min(total, Number(memory, "availPhys", total / 2));
  // Load is the percentage in use: 8 GiB total with 2 GiB free gives 100 - 25 = 75. A zero total
  // gives 0 instead of dividing by zero.
  status->dwMemoryLoad = total == 0 ? 0 : static_cast<std::uint32_t>(100 - available * 100 / total);
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  // The page file adds a quarter of physical memory to both the total and the available amount.
  status->ullTotalPageFile = total + (total / 4);
  status->ullAvailPageFile = available + (total / 4);
  status->ullTotalVirtual = 0x7FFE0000ull;
  status->ullAvailVirtual = 0x70000000ull;
  status->ullAvailExtendedVirtual = 0;
  return true;
}

bool GetComputerNameExW(COMPUTER_NAME_FORMAT format, char16_t* buffer, std::uint32_t* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  auto name = ComputerNameIn(machine->Tree(), format);
  // An unknown format fails before the buffer or size is touched.
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return CopyNameOut(*name, buffer, size, ERROR_MORE_DATA, false);
}

bool GetComputerNameW(char16_t* buffer, std::uint32_t* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  // NetBIOS is one of the listed formats, so the optional always holds a name here.
  const std::u16string name = *ComputerNameIn(machine->Tree(), ComputerNameNetBIOS);
  // The three name calls differ only in their too-small error and in whether the success size
  // counts the terminator.
  return CopyNameOut(name, buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

bool GetUserNameW(char16_t* buffer, std::uint32_t* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  const std::u16string name = sim::ToUtf16(SystemText(machine->Tree(), "userName", "User"));
  return CopyNameOut(name, buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) {
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  return CopyDirectory(sim::WindowsDirectory(machine->Tree()), buffer, size);
}

std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) {
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  // The system directory is the Windows directory with \system32 appended, whatever that directory
  // is.
  return CopyDirectory(sim::WindowsDirectory(machine->Tree()) + "\\system32", buffer, size);
}

std::uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  // The dynamic query fails only on a null argument, which zone never is, so only a null info
  // gives TIME_ZONE_ID_INVALID here.
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || info == nullptr) {
    return TIME_ZONE_ID_INVALID;
  }
  // Copies the fields the two structures share and drops the key name. The return value is
  // recomputed from the copied rules.
  info->Bias = zone.Bias;
  std::memcpy(info->StandardName, zone.StandardName, sizeof(info->StandardName));
  info->StandardDate = zone.StandardDate;
  info->StandardBias = zone.StandardBias;
  std::memcpy(info->DaylightName, zone.DaylightName, sizeof(info->DaylightName));
  info->DaylightDate = zone.DaylightDate;
  info->DaylightBias = zone.DaylightBias;
  return ZoneIdNow(zone);
}

std::uint32_t GetDynamicTimeZoneInformation(DYNAMIC_TIME_ZONE_INFORMATION* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  // Every machine has a clock: without a loaded description the zone is UTC, so that
  // tracing and time conversions keep working in tools and tests that need no machine.
  bool machine_loaded = false;
  *info = ReadZone(&machine_loaded);
  // Returns unknown, standard or daylight from the zone just read; a missing machine is reported
  // as UTC, not as a failure.
  return ZoneIdNow(*info);
}

bool GetTimeZoneInformationForYear(std::uint16_t year, const DYNAMIC_TIME_ZONE_INFORMATION* zone,
                                   TIME_ZONE_INFORMATION* info) {
  (void)year, (void)zone;
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Any result other than TIME_ZONE_ID_INVALID, including unknown, counts as success.
  if (GetTimeZoneInformation(info) == TIME_ZONE_ID_INVALID) return false;
  return true;
}

bool Wow64DisableWow64FsRedirection(void** old_value) {
  if (old_value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *old_value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(t_fs_redirection_disabled));
  t_fs_redirection_disabled = 1;
  return true;
}

bool Wow64RevertWow64FsRedirection(void* old_value) {
  // Any pointer is accepted, and its integer value becomes the state.
  t_fs_redirection_disabled = static_cast<int>(reinterpret_cast<std::uintptr_t>(old_value));
  return true;
}

namespace sim {

bool IsWow64Process(const Description& description) {
  // A missing or unparsable flag reads as false.
  return ParseBool(SystemText(description, "wow64Process", "false")).value_or(false);
}

bool IsAdministrator(const Description& description) {
  const Tree* security = Child(description, "security");
  // A missing security section, or an unparsable flag, means administrator.
  if (security == nullptr) return true;
  return ParseBool(GetText(*security, "administrator", "true")).value_or(true);
}

std::string ComputerName(const Description& description) {
  return SystemText(description, "computerName", "DESKTOP");
}

std::string WindowsDirectory(const Description& description) {
  return SystemText(description, "windowsDirectory", "C:\\Windows");
}

bool MachineFileExists(const Description& description, const std::string& windows_path) {
  const Tree* system = SystemSection(description);
  const Tree* files = system == nullptr ? nullptr : Child(*system, "files");
  if (files == nullptr) return false;
  // Each files entry's text is compared with windows_path by EqualsNoCase, and any single match is
  // enough.
  return std::any_of(files->begin(), files->end(),
                     [&](const auto& entry) { return EqualsNoCase(entry.second.data(), windows_path); });
}

// Returns the first problem found. It returns "" when the section is absent or every checked field
// parses, and a missing field is never an error.
std::string ValidateSystemSection(const Description& description) {
  const Tree* system = SystemSection(description);
  if (system == nullptr) return {};
  for (const char* flag : {"wow64Process"}) {
    if (const Tree* node = Child(*system, flag); node != nullptr && !ParseBool(node->data())) {
      return std::string("system.") + flag + ": expected true or false";
    }
  }
  // Each listed key that is present must parse as unsigned, and the message quotes the bad text.
  auto numbers = [](const Tree* node, const std::string& where,
                    std::initializer_list<const char*> keys) -> std::string {
    if (node == nullptr) return {};
    for (const char* key : keys) {
      if (const Tree* field = Child(*node, key); field != nullptr && !ParseUnsigned(field->data())) {
        return where + "." + key + ": expected a number, got '" + field->data() + "'";
      }
    }
    return {};
  };
  if (auto e = numbers(Child(*system, "os"), "system.os",
                       {"major", "minor", "build", "platformId", "servicePackMajor",
                        "servicePackMinor", "suiteMask", "productType"});
      !e.empty()) {
    return e;
  }
  if (auto e = numbers(Child(*system, "processor"), "system.processor",
                       {"architecture", "count", "level", "revision"});
      !e.empty()) {
    return e;
  }
  if (auto e = numbers(Child(*system, "memory"), "system.memory", {"totalPhys", "availPhys"});
      !e.empty()) {
    return e;
  }
  // Biases may be negative, so they are checked as signed numbers.
  if (const Tree* zone = Child(*system, "timeZone")) {
    for (const char* key : {"bias", "standardBias", "daylightBias"}) {
      if (const Tree* field = Child(*zone, key); field != nullptr && !ParseSigned(field->data())) {
        return std::string("system.timeZone.") + key + ": expected a number";
      }
    }
  }
  // An explicit empty name is refused. An absent one falls back to "DESKTOP" in ComputerName.
  if (const Tree* name = Child(*system, "computerName"); name != nullptr && name->data().empty()) {
    return "system.computerName: must not be empty";
  }
  return {};
}

}  // namespace sim
}  // namespace platform
