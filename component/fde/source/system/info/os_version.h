#pragma once
// The Windows version as one line of text ("Windows 10 Professional x64  (10.0.19045 SP 0) ")
// and the "[OS]" section of the system-information block.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "system/wide_text_stream.h"

namespace fde::system {

struct OsProductName {
  ulo::types::wstring_t vendor;  // always "Microsoft"; never printed
  ulo::types::wstring_t family;  // always "Windows"
  ulo::types::wstring_t version;
  ulo::types::wstring_t edition;
  ulo::types::wstring_t architecture;
  ulo::types::wstring_t servicePack;
};

struct OsInfo {
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t servicePackMajor = 0;
};

ulo::ResultCode GetWindowsVersionAsString(ulo::ITracer* tracer, ulo::types::wstring_t& text) noexcept;
void LogOsInformation(ulo::ITracer* tracer, WideTextStream& stream) noexcept;

// The version record and native system information, read once per process.
ulo::ResultCode GetOSVersionInfo(platform::OSVERSIONINFOEXW& info) noexcept;
ulo::ResultCode GetOsInfo(OsInfo& info) noexcept;
void GetNativeSystemInfoHelper(platform::SYSTEM_INFO& info) noexcept;

// The same text for a given version record and system information (what the cached
// queries feed it).
ulo::ResultCode GetOSProductNameEx(ulo::ITracer* tracer, const platform::OSVERSIONINFOEXW& version,
                                   const platform::SYSTEM_INFO& systemInfo, OsProductName& name) noexcept;
ulo::ResultCode FormatWindowsVersion(ulo::ITracer* tracer, const platform::OSVERSIONINFOEXW& version,
                                     const platform::SYSTEM_INFO& systemInfo, ulo::types::wstring_t& text) noexcept;

// Writes `name.version`; returns whether the version is known (then an edition is looked for).
bool GetOsVersionName(const platform::OSVERSIONINFOEXW& version, OsProductName& name);
ulo::ResultCode GetOsEditionName(const platform::OSVERSIONINFOEXW& version, OsProductName& name);
ulo::ResultCode GetEditionFromRegistry(ulo::types::wstring_t& edition);
bool IsEnterpriseMultiSession() noexcept;

// A REG_SZ value of any length; the Win32 error (0 on success).
platform::Win32Error QueryRegistryString(platform::HKEY key, const char16_t* name, ulo::types::wstring_t& value);

}  // namespace fde::system
