#pragma once
// Identity of the simulated machine: OS version, processor, computer and user names,
// Windows folders, system metrics, memory and time zone.

#include "platform/error.h"

#include <cstdint>

namespace platform {

using NTSTATUS = std::int32_t;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

// OSVERSIONINFOEXW as RtlGetVersion fills it (284 bytes on Windows; the size field selects
// the plain (276) or extended record).
struct OSVERSIONINFOEXW {
  std::uint32_t dwOSVersionInfoSize;
  std::uint32_t dwMajorVersion;
  std::uint32_t dwMinorVersion;
  std::uint32_t dwBuildNumber;
  std::uint32_t dwPlatformId;
  char16_t szCSDVersion[128];
  std::uint16_t wServicePackMajor;
  std::uint16_t wServicePackMinor;
  std::uint16_t wSuiteMask;
  std::uint8_t wProductType;
  std::uint8_t wReserved;
};
inline constexpr std::uint32_t kOsVersionInfoSize = 276;
inline constexpr std::uint32_t kOsVersionInfoExSize = 284;
NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info);

inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;

struct SYSTEM_INFO {
  std::uint16_t wProcessorArchitecture;
  std::uint16_t wReserved;
  std::uint32_t dwPageSize;
  std::uintptr_t lpMinimumApplicationAddress;
  std::uintptr_t lpMaximumApplicationAddress;
  std::uintptr_t dwActiveProcessorMask;
  std::uint32_t dwNumberOfProcessors;
  std::uint32_t dwProcessorType;
  std::uint32_t dwAllocationGranularity;
  std::uint16_t wProcessorLevel;
  std::uint16_t wProcessorRevision;
};
// GetSystemInfo answers as the (32-bit) process sees it, GetNativeSystemInfo as the machine is.
void GetSystemInfo(SYSTEM_INFO* info);
void GetNativeSystemInfo(SYSTEM_INFO* info);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_TABLETPC = 86;
inline constexpr int SM_MEDIACENTER = 87;
inline constexpr int SM_STARTER = 88;
inline constexpr int SM_SERVERR2 = 89;
int GetSystemMetrics(int index);

bool IsProcessorFeaturePresent(std::uint32_t feature);

struct MEMORYSTATUSEX {
  std::uint32_t dwLength;
  std::uint32_t dwMemoryLoad;
  std::uint64_t ullTotalPhys;
  std::uint64_t ullAvailPhys;
  std::uint64_t ullTotalPageFile;
  std::uint64_t ullAvailPageFile;
  std::uint64_t ullTotalVirtual;
  std::uint64_t ullAvailVirtual;
  std::uint64_t ullAvailExtendedVirtual;
};
bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

enum COMPUTER_NAME_FORMAT : std::uint32_t {
  ComputerNameNetBIOS = 0,
  ComputerNameDnsHostname = 1,
  ComputerNameDnsDomain = 2,
  ComputerNameDnsFullyQualified = 3,
  ComputerNamePhysicalNetBIOS = 4,
  ComputerNamePhysicalDnsHostname = 5,
  ComputerNamePhysicalDnsDomain = 6,
  ComputerNamePhysicalDnsFullyQualified = 7,
};
// *size: capacity in characters on entry; the length without terminator on success, the
// needed size with terminator on ERROR_MORE_DATA (null buffer or too small).
bool GetComputerNameExW(COMPUTER_NAME_FORMAT format, char16_t* buffer, std::uint32_t* size);
// Too small: ERROR_BUFFER_OVERFLOW with the needed size including the terminator.
bool GetComputerNameW(char16_t* buffer, std::uint32_t* size);
// Too small: ERROR_INSUFFICIENT_BUFFER; *size includes the terminator on success too.
bool GetUserNameW(char16_t* buffer, std::uint32_t* size);

// Length without terminator, or the needed size with terminator when the buffer is too small.
std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size);
std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size);

struct SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
struct TIME_ZONE_INFORMATION {
  std::int32_t Bias;
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;
  std::int32_t StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  std::int32_t DaylightBias;
};
struct DYNAMIC_TIME_ZONE_INFORMATION {
  std::int32_t Bias;
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;
  std::int32_t StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  std::int32_t DaylightBias;
  char16_t TimeZoneKeyName[128];
  std::uint8_t DynamicDaylightTimeDisabled;
};
inline constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr std::uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;
std::uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);
std::uint32_t GetDynamicTimeZoneInformation(DYNAMIC_TIME_ZONE_INFORMATION* info);
// The rules of the simulated zone are the same every year.
bool GetTimeZoneInformationForYear(std::uint16_t year, const DYNAMIC_TIME_ZONE_INFORMATION* zone,
                                   TIME_ZONE_INFORMATION* info);

// WOW64 file-system redirection is recorded per thread; the simulated file system has no
// SysWOW64, so nothing else changes.
bool Wow64DisableWow64FsRedirection(void** old_value);
bool Wow64RevertWow64FsRedirection(void* old_value);

}  // namespace platform
