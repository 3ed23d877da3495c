/*
 * Decides whether the machine boots through legacy BIOS or UEFI and, for UEFI, whether it is 32-
 * or 64-bit, then maps that result to display text. DetectFirmwareType chooses BIOS when firmware
 * variables are not supported; otherwise it chooses by the machine's processor architecture, read
 * from the registry. GetFirmwareTypeAsString runs detection and then FirmwareTypeToString.
 */
#include "system/info/firmware_type.h"

#include <string>

#include "component/ulo/util/trace/operation.h"
#include "platform/registry.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/uefi/variables.h"

namespace fde::system {

ulo::ResultCode DetectProcessorArchitecture(ulo::types::wstring_t& architecture) noexcept {
  platform::HKEY key = nullptr;
  platform::Win32Error error = platform::RegOpenKeyExW(
      platform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
      platform::KEY_QUERY_VALUE, &key);
  if (error != 0) return ulo::ResultFromWin32Error(error);
  // Closes the key on every return below, including the out-of-memory paths.
  struct KeyCloser {
    platform::HKEY key;
    ~KeyCloser() { platform::RegCloseKey(key); }
  } closer{key};

  std::uint32_t size = 0;
  // A null data pointer makes this call report only the value's size in bytes.
  error = platform::RegQueryValueExW(key, u"PROCESSOR_ARCHITECTURE", nullptr, nullptr, nullptr, &size);
  if (error != 0) return ulo::ResultFromWin32Error(error);
  std::u16string buffer;
  try {
    // Halves the byte count to UTF-16 units and adds one, so a value stored without a terminator
    // still ends in NUL. Example: 12 bytes give 7 units.
    buffer.assign(size / 2 + 1, u'\0');
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  std::uint32_t bytes = size;
  error = platform::RegQueryValueExW(key, u"PROCESSOR_ARCHITECTURE", nullptr, nullptr,
                                     reinterpret_cast<std::uint8_t*>(buffer.data()), &bytes);
  if (error != 0) return ulo::ResultFromWin32Error(error);
  try {
    // c_str stops at the first NUL, dropping the stored terminator and the extra unit.
    architecture = ulo::types::wstring_t(buffer.c_str());
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  return 0;
}

ulo::ResultCode DetectFirmwareType(ulo::ITracer* tracer, FirmwareType& type) noexcept {
  ulo::trace::Operation op("fde::system::DetectFirmwareType", tracer);
  try {
    bool supported = false;
    ULO_RETURN_IF_FAILED(op, uefi::AreFirmwareVariablesSupported(op.tracer(), supported))
        << "AreFirmwareVariablesSupported failed";
    // Without firmware variable support the machine counts as BIOS, and the architecture is never
    // read.
    if (!supported) {
      type = FirmwareType::LegacyBios;
      return op.Return(0);
    }
    ulo::types::wstring_t architecture;
    ULO_RETURN_IF_FAILED(op, DetectProcessorArchitecture(architecture)) << "DetectProcessorArchitecture failed";
    // Only these two exact strings are accepted; any other architecture text fails with
    // kUnexpected.
    if (architecture == u"x86") {
      type = FirmwareType::Uefi32;
    } else if (architecture == u"AMD64") {
      type = FirmwareType::Uefi64;
    } else {
      return op.Fail(ulo::result::kUnexpected) << "Unexpected processor architecture value: [" << architecture << "]";
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode FirmwareTypeToString(ulo::ITracer* tracer, FirmwareType type, ulo::types::wstring_t& text) noexcept {
  const ulo::trace::Function fn("fde::system::GetFirmwareTypeAsString", tracer);
  try {
    switch (type) {
      case FirmwareType::LegacyBios:
        text = u"BIOS";
        return 0;
      case FirmwareType::Uefi32:
        text = u"UEFI32";
        return 0;
      case FirmwareType::Uefi64:
        text = u"UEFI64";
        return 0;
    }
    // Reached only for a value outside the enum's three, such as one cast from an integer; it is
    // traced as its underlying number.
    return fn.Fail(ulo::result::kUnexpected) << "Unknown firmware type: " << static_cast<std::uint32_t>(type);
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode GetFirmwareTypeAsString(ulo::ITracer* tracer, ulo::types::wstring_t& text) noexcept {
  const ulo::trace::Function fn("fde::system::GetFirmwareTypeAsString", tracer);
  FirmwareType type = FirmwareType::LegacyBios;
  ULO_RETURN_IF_FAILED(fn, DetectFirmwareType(fn.tracer(), type)) << "DetectFirmwareType failed";
  return FirmwareTypeToString(fn.tracer(), type, text);
}

}  // namespace fde::system
