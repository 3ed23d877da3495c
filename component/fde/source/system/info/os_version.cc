/*
 * Builds a readable Windows version line and answers edition questions from version data.
 * GetOSVersionInfo and GetOsInfo each compute their data once per process and then hand out cached
 * copies. GetOSProductNameEx fills an OsProductName from an OSVERSIONINFOEXW and a SYSTEM_INFO. In
 * it, GetOsVersionName picks the release name from major, minor, product type, suite and build,
 * and GetOsEditionName adds the edition, which comes from the registry's EditionID from major 10
 * on. FormatWindowsVersion joins the parts with the raw numbers, and LogOsInformation writes that
 * line and the firmware type as the OS section.
 */
#include "system/info/os_version.h"

#include <atomic>
#include <mutex>
#include <string>

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/info/firmware_type.h"

namespace fde::system {
namespace {

// Values of wProductType.
constexpr std::uint8_t kWorkstation = 1;
constexpr std::uint8_t kDomainController = 2;
constexpr std::uint8_t kServer = 3;

// Bits tested against wSuiteMask; kSmallBusinessBoth matches only when both small-business bits
// are set.
constexpr std::uint16_t VER_SUITE_ENTERPRISE = 0x0002;
constexpr std::uint16_t VER_SUITE_SMALLBUSINESS = 0x0001;
constexpr std::uint16_t VER_SUITE_SMALLBUSINESS_RESTRICTED = 0x0020;
constexpr std::uint16_t VER_SUITE_EMBEDDEDNT = 0x0040;
constexpr std::uint16_t VER_SUITE_DATACENTER = 0x0080;
constexpr std::uint16_t VER_SUITE_PERSONAL = 0x0200;
constexpr std::uint16_t VER_SUITE_BLADE = 0x0400;
constexpr std::uint16_t VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr std::uint16_t VER_SUITE_COMPUTE_SERVER = 0x4000;
constexpr std::uint16_t VER_SUITE_WH_SERVER = 0x8000;
constexpr std::uint16_t kSmallBusinessBoth = VER_SUITE_SMALLBUSINESS | VER_SUITE_SMALLBUSINESS_RESTRICTED;

// Widens each ASCII digit from std::to_string into one UTF-16 unit. Example: 10 gives u"10".
ulo::types::wstring_t Decimal(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  ulo::types::wstring_t text;
  for (char c : digits) {
    const char16_t unit = static_cast<char16_t>(c);
    text.append(&unit, 1);
  }
  return text;
}

ulo::types::wstring_t MajorMinor(const platform::OSVERSIONINFOEXW& v) {
  return Decimal(v.dwMajorVersion) + u"." + Decimal(v.dwMinorVersion);
}

// True only when every bit of bits is set; with kSmallBusinessBoth, a mask holding just one of the
// two bits does not match.
bool Has(std::uint16_t suite, std::uint16_t bits) { return (suite & bits) == bits; }

constexpr const char16_t* kCurrentVersionKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// KEY_WOW64_64KEY makes a 32-bit process read the 64-bit view of the key.
constexpr platform::REGSAM kCurrentVersionAccess = platform::KEY_QUERY_VALUE | platform::KEY_WOW64_64KEY;  // 0x101

bool Contains(const ulo::types::wstring_t& text, std::u16string_view part) {
  // Case-sensitive substring search on the raw UTF-16 units.
  return std::u16string_view(text.data(), text.size()).find(part) != std::u16string_view::npos;
}

// EditionID and ProductName of the running Windows.
platform::Win32Error ReadEditionValues(ulo::types::wstring_t& editionId, ulo::types::wstring_t* productName) {
  // With productName null only EditionID is read; otherwise ProductName is read too, but only
  // after EditionID succeeded.
  platform::HKEY key = nullptr;
  platform::Win32Error error =
      platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, kCurrentVersionAccess, &key);
  if (error != 0) return error;
  struct KeyCloser {
    platform::HKEY key;
    ~KeyCloser() { platform::RegCloseKey(key); }
  } closer{key};
  error = QueryRegistryString(key, u"EditionID", editionId);
  if (error != 0 || productName == nullptr) return error;
  return QueryRegistryString(key, u"ProductName", *productName);
}

}  // namespace

// Reads a REG_SZ value, growing the buffer when the registry reports ERROR_MORE_DATA. The first
// buffer holds 64 units or value's current capacity, whichever is larger. Example: if 300 bytes
// are needed, the buffer becomes 150 units and the read is retried. From the sixth retry on, each
// new size is doubled, so a value that keeps growing is overtaken.
platform::Win32Error QueryRegistryString(platform::HKEY key, const char16_t* name, ulo::types::wstring_t& value) {
  constexpr std::uint32_t kInitialUnits = 64;
  constexpr std::uint32_t kMaxUnits = 0x7FFFFFFE;
  try {
    std::u16string buffer(std::max<std::size_t>(kInitialUnits, value.capacity()), u'\0');
    for (int retries = 0;; ++retries) {
      std::uint32_t type = 0;
      std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size() * 2);
      const platform::Win32Error error = platform::RegQueryValueExW(
          key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer.data()), &bytes);
      if (error == platform::ERROR_MORE_DATA) {
        // Rounds an odd byte count up: 301 bytes give 151 units.
        std::uint64_t units = (static_cast<std::uint64_t>(bytes) + 1) / 2;
        if (retries >= 5) units *= 2;
        // A size past kMaxUnits returns ERROR_NOT_ENOUGH_MEMORY instead of allocating.
        if (units > kMaxUnits) return platform::ERROR_NOT_ENOUGH_MEMORY;
        buffer.assign(static_cast<std::size_t>(units), u'\0');
        continue;
      }
      if (error != 0) return error;
      // Only REG_SZ is accepted; REG_EXPAND_SZ or REG_MULTI_SZ data gives ERROR_DATATYPE_MISMATCH.
      if (type != platform::REG_SZ) return platform::ERROR_DATATYPE_MISMATCH;
      std::size_t units = bytes / 2;
      // Example: 14 bytes ending in NUL give 7 units, stored as 6.
      if (units > 0 && buffer[units - 1] == u'\0') --units;  // one trailing NUL
      value = ulo::types::wstring_t(buffer.data(), units);
      return 0;
    }
  } catch (...) {
    // Any exception, such as a failed allocation, maps to ERROR_NOT_ENOUGH_MEMORY.
    return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Any EditionID other than ServerRdsh is returned as is. For ServerRdsh the key is read again for
// ProductName, and the edition becomes "Enterprise multi-session" only when ProductName contains
// that text.
ulo::ResultCode GetEditionFromRegistry(ulo::types::wstring_t& edition) {
  ulo::types::wstring_t editionId;
  platform::Win32Error error = ReadEditionValues(editionId, nullptr);
  if (error != 0) return ulo::ResultFromWin32Error(error);
  if (!(editionId == u"ServerRdsh")) {
    edition = editionId;
    return 0;
  }
  ulo::types::wstring_t productName;
  error = ReadEditionValues(editionId, &productName);
  if (error != 0) return ulo::ResultFromWin32Error(error);
  edition = Contains(productName, u"Enterprise multi-session") ? ulo::types::wstring_t(u"Enterprise multi-session")
                                                               : editionId;
  return 0;
}

// A registry failure or an exception counts as not multi-session.
bool IsEnterpriseMultiSession() noexcept {
  try {
    ulo::types::wstring_t editionId;
    ulo::types::wstring_t productName;
    if (ReadEditionValues(editionId, &productName) != 0) return false;
    return editionId == u"ServerRdsh" && Contains(productName, u"Enterprise multi-session");
  } catch (...) {
    return false;
  }
}

// Writes the release name and returns false only for a major version it has no case for, leaving
// major.minor as the text; the caller then skips the edition. Example: 6.1 on a workstation gives
// "7"; on a server with both small-business bits it gives "2011".
bool GetOsVersionName(const platform::OSVERSIONINFOEXW& v, OsProductName& name) {
  const bool workstation = v.wProductType == kWorkstation;
  const std::uint32_t major = v.dwMajorVersion;
  const std::uint32_t minor = v.dwMinorVersion;
  auto& out = name.version;
  switch (major) {
    case 3:
      out = u"NT 3.51";
      return true;
    case 4:
      out = u"NT 4.0";
      return true;
    case 5:
      if (minor == 0) {
        out = u"2000";
      } else if (minor == 1) {
        out = u"XP";
      } else if (minor == 2) {
        if (workstation) {
          out = u"XP";
        } else if (v.wSuiteMask & VER_SUITE_WH_SERVER) {
          // Home Server: the edition says it all.
        } else if (platform::GetSystemMetrics(platform::SM_SERVERR2) != 0) {
          out = u"2003 R2";
        } else {
          out = u"2003";
        }
      } else {
        out = MajorMinor(v);
      }
      return true;
    case 6:
      if (minor == 0) {
        out = workstation ? u"Vista" : u"2008";
      } else if (minor == 1) {
        out = workstation ? u"7" : Has(v.wSuiteMask, kSmallBusinessBoth) ? u"2011" : u"2008 R2";
      } else if (minor == 2) {
        out = workstation ? u"8" : u"2012";
      } else if (minor == 3) {
        out = workstation ? u"8.1" : u"2012 R2";
      } else {
        out = MajorMinor(v);
      }
      return true;
    case 10:
      // A 10.x version with a nonzero minor falls back to major.minor.
      if (minor != 0) {
        out = MajorMinor(v);
      } else if (workstation || IsEnterpriseMultiSession()) {
        // Example: build 19045 gives "10", and build 22000 gives "11".
        out = v.dwBuildNumber < 22000 ? u"10" : u"11";
      } else {
        // Server names by build: below 17623 gives "2016", 17623 to 20291 gives "2019", and 20292
        // and above gives "2022".
        out = v.dwBuildNumber < 17623 ? u"2016" : v.dwBuildNumber < 20292 ? u"2019" : u"2022";
      }
      return true;
    default:
      out = MajorMinor(v);
      return false;
  }
}

// Appends to name.edition rather than replacing it; GetOSProductNameEx resets the struct first, so
// it starts empty.
ulo::ResultCode GetOsEditionName(const platform::OSVERSIONINFOEXW& v, OsProductName& name) {
  auto& edition = name.edition;
  const std::uint32_t major = v.dwMajorVersion;
  const std::uint16_t suite = v.wSuiteMask;
  // From major 10 on the edition comes only from the registry, and a registry failure fails the
  // whole product name.
  if (major >= 10) {
    ulo::types::wstring_t fromRegistry;
    if (const ulo::ResultCode rc = GetEditionFromRegistry(fromRegistry); ulo::Failed(rc)) return rc;
    edition.append(fromRegistry);
    return 0;
  }
  // Workstations of major 6 without the personal bit, and of majors 7 to 9, get no edition text.
  if (v.wProductType == kWorkstation) {
    if (major <= 4) {
      edition.append(u"Workstation");
    } else if (major == 5) {
      // Suite bits are tested before the system metrics, so a personal-suite system is "Home
      // Edition" whatever the metrics report.
      if (suite & VER_SUITE_PERSONAL) {
        edition.append(u"Home Edition");
      } else if (suite & VER_SUITE_EMBEDDEDNT) {
        edition.append(u"Embedded");
      } else if (platform::GetSystemMetrics(platform::SM_MEDIACENTER) != 0) {
        edition.append(u"Media Center Edition");
      } else if (platform::GetSystemMetrics(platform::SM_STARTER) != 0) {
        edition.append(u"Starter Edition");
      } else if (platform::GetSystemMetrics(platform::SM_TABLETPC) != 0) {
        edition.append(u"Tablet PC Edition");
      } else {
        edition.append(u"Professional");
      }
    } else if (major == 6 && (suite & VER_SUITE_PERSONAL)) {
      edition.append(u"Home");
    }
    return 0;
  }
  // Any other product type leaves the edition empty.
  if (v.wProductType == kDomainController || v.wProductType == kServer) {
    if (major <= 4) {
      edition.append(u"Server");
      if (suite & VER_SUITE_ENTERPRISE) edition.append(u"Enterprise Edition");
    } else if (major == 5 && v.dwMinorVersion == 0) {
      if (suite & VER_SUITE_DATACENTER) {
        edition.append(u"Datacenter Server");
      } else if (suite & VER_SUITE_ENTERPRISE) {
        edition.append(u"Advanced Server");
      } else if (suite & VER_SUITE_BLADE) {
        edition.append(u"Web Server");
      } else {
        edition.append(u"Standard Server");
      }
    } else if (suite & VER_SUITE_WH_SERVER) {
      edition.append(u"Home Server");
    } else if (suite & VER_SUITE_STORAGE_SERVER) {
      edition.append(u"Storage Server");
    } else if (suite & VER_SUITE_ENTERPRISE) {
      edition.append(u"Server Enterprise Edition");
    } else if (suite & VER_SUITE_DATACENTER) {
      edition.append(u"Server Datacenter Edition");
    } else if (suite & VER_SUITE_BLADE) {
      edition.append(u"Server  Web Edition");
    } else if (suite & VER_SUITE_COMPUTE_SERVER) {
      edition.append(u"Server Compute Cluster Edition");
    } else if (Has(suite, kSmallBusinessBoth)) {
      edition.append(u"Small Business Server");
    } else {
      edition.append(u"Server Standard Edition");
    }
    if (v.wProductType == kDomainController) edition.append(u"Domain Controller");
  }
  return 0;
}

ulo::ResultCode GetOSProductNameEx(ulo::ITracer* tracer, const platform::OSVERSIONINFOEXW& v,
                                   const platform::SYSTEM_INFO& systemInfo, OsProductName& name) noexcept {
  const ulo::trace::Function fn("fde::system::GetOSProductNameEx", tracer);
  try {
    // Resets every field, so a reused name keeps nothing from an earlier call.
    name = OsProductName{};
    name.vendor = u"Microsoft";
    name.family = u"Windows";
    // Any platform id other than 2 gets only vendor, family and "Unsupported", with no
    // architecture or service pack.
    if (v.dwPlatformId != 2) {
      name.version = u"Unsupported";
      return 0;
    }
    // False means an unknown major version, and its edition is then not looked up.
    if (GetOsVersionName(v, name)) {
      if (const ulo::ResultCode rc = GetOsEditionName(v, name); ulo::Failed(rc)) return rc;
    }
    // Other architectures leave architecture empty.
    switch (systemInfo.wProcessorArchitecture) {
      case platform::PROCESSOR_ARCHITECTURE_INTEL:
        name.architecture = u"x86";
        break;
      case platform::PROCESSOR_ARCHITECTURE_ARM:
        name.architecture = u"arm";
        break;
      case platform::PROCESSOR_ARCHITECTURE_IA64:
        name.architecture = u"ia64";
        break;
      case platform::PROCESSOR_ARCHITECTURE_AMD64:
        name.architecture = u"x64";
        break;
      default:
        break;
    }
    // Example: service pack 3.1 gives "Service Pack 3.1", 2.0 gives "Service Pack 2", and 0 gives
    // no text.
    if (v.wServicePackMajor != 0) {
      name.servicePack = u"Service Pack " + Decimal(v.wServicePackMajor);
      if (v.wServicePackMinor != 0) name.servicePack.append(u"." + Decimal(v.wServicePackMinor));
    }
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode FormatWindowsVersion(ulo::ITracer* tracer, const platform::OSVERSIONINFOEXW& v,
                                     const platform::SYSTEM_INFO& systemInfo, ulo::types::wstring_t& text) noexcept {
  const ulo::trace::Function fn("fde::system::GetWindowsVersionAsString", tracer);
  try {
    OsProductName name;
    ULO_RETURN_IF_FAILED(fn, GetOSProductNameEx(fn.tracer(), v, systemInfo, name)) << "GetOSProductNameEx failed";
    ulo::types::wstring_t out;
    // Each part is followed by one space even when it is empty, so an empty edition leaves two
    // spaces in a row.
    for (const ulo::types::wstring_t* part : {&name.family, &name.version, &name.edition, &name.architecture,
                                              &name.servicePack}) {
      out.append(*part);
      out.append(u" ");
    }
    // Example: version 10.0, build 19045 with no service pack appends "(10.0.19045 SP 0) ",
    // trailing space included.
    out.append(u"(" + Decimal(v.dwMajorVersion) + u"." + Decimal(v.dwMinorVersion) + u"." +
               Decimal(v.dwBuildNumber) + u" SP " + Decimal(v.wServicePackMajor) + u") ");
    // text changes only after the whole line has been built.
    text.swap(out);
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode GetOSVersionInfo(platform::OSVERSIONINFOEXW& info) noexcept {
  // RtlGetVersion runs once per process; every later call copies the cached struct and result,
  // including a failure.
  static platform::OSVERSIONINFOEXW cached{};
  static ulo::ResultCode cachedResult = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    // The size field must be set before the call so RtlGetVersion knows the extended structure is
    // passed.
    cached.dwOSVersionInfoSize = platform::kOsVersionInfoExSize;
    if (platform::RtlGetVersion(&cached) != platform::STATUS_SUCCESS) cachedResult = ulo::result::kUnspecifiedError;
  });
  info = cached;
  return cachedResult;
}

void GetNativeSystemInfoHelper(platform::SYSTEM_INFO& info) noexcept {
  // GetNativeSystemInfo exists on every Windows this program runs on; the seam always has it.
  static void (*const function)(platform::SYSTEM_INFO*) = &platform::GetNativeSystemInfo;
  function(&info);
}

// Caches the four version numbers once. A failure is cached too, and from then on every call
// returns it with info left unchanged.
ulo::ResultCode GetOsInfo(OsInfo& info) noexcept {
  static OsInfo cached;
  static ulo::ResultCode cachedResult = 0;
  static std::atomic<bool> complete{false};
  static std::once_flag once;
  std::call_once(once, [] {
    platform::OSVERSIONINFOEXW version{};
    cachedResult = GetOSVersionInfo(version);
    if (ulo::Succeeded(cachedResult)) {
      cached.majorVersion = version.dwMajorVersion;
      cached.minorVersion = version.dwMinorVersion;
      cached.buildNumber = version.dwBuildNumber;
      cached.servicePackMajor = version.wServicePackMajor;
    }
    complete.exchange(true);
  });
  if (ulo::Failed(cachedResult)) return cachedResult;
  info = cached;
  return 0;
}

ulo::ResultCode GetWindowsVersionAsString(ulo::ITracer* tracer, ulo::types::wstring_t& text) noexcept {
  const ulo::trace::Function fn("fde::system::GetWindowsVersionAsString", tracer);
  platform::OSVERSIONINFOEXW version{};
  // The full version struct is fetched here for formatting; GetOsInfo must also succeed before
  // anything is formatted.
  ULO_RETURN_IF_FAILED(fn, GetOSVersionInfo(version)) << "GetOSProductNameEx failed";
  OsInfo osInfo;
  ULO_RETURN_IF_FAILED(fn, GetOsInfo(osInfo)) << "GetOsInfo failed";
  platform::SYSTEM_INFO systemInfo{};
  // The native call reports the machine's architecture, not that of an emulated 32-bit process.
  GetNativeSystemInfoHelper(systemInfo);
  return FormatWindowsVersion(fn.tracer(), version, systemInfo, text);
}

// Each line is written only when its lookup succeeded. The header and the closing blank line are
// written in either case.
void LogOsInformation(ulo::ITracer* tracer, WideTextStream& stream) noexcept {
  try {
    stream << "[OS]\r\n\r\n";
    ulo::types::wstring_t version;
    if (ulo::Succeeded(GetWindowsVersionAsString(tracer, version))) stream << "Version: " << version << "\r\n";
    ulo::types::wstring_t firmware;
    if (ulo::Succeeded(GetFirmwareTypeAsString(tracer, firmware))) stream << "Firmware type: " << firmware << "\r\n";
    stream << "\r\n";
  } catch (...) {
    // The trace scope is created only after an exception, so a normal run writes no trace scope
    // for this section.
    const ulo::trace::Function fn("fde::system::LogOsInformation", tracer);
    ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

}  // namespace fde::system
