/*
 * Wraps one open registry key handle and reads DWORD, binary and string values and subkey names
 * from it. Open must succeed before the readers are used, and they fail with kInvalidState
 * otherwise. Close, which the destructor also runs, releases the handle and allows Open again. The
 * string readers share ReadString, which fetches the raw bytes through GetValueAsBlob and decodes
 * them as UTF-16. A missing key or value returns kFileNotFound traced at info level, and output
 * arguments are written only on success.
 */
#include "system/registry/key.h"

#include <cstring>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system::registry {
namespace {

using ulo::trace::Code;
using ulo::trace::Win32;

// A root key prints as its handle value (HKEY_LOCAL_MACHINE is 0x80000002).
Code RootCode(platform::HKEY root) noexcept {
  return Code(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(root)));
}

}  // namespace

Key::Key(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

Key::~Key() {
  Close();
  tracer_.reset();
}

ulo::ResultCode Key::Open(platform::HKEY root, const char16_t* subKey, platform::REGSAM access) noexcept {
  const ulo::trace::Function fn("fde::system::registry::Key::Open", tracer_);
  // Refuses a second Open so the existing handle is never overwritten and stays owned until Close.
  ULO_FAIL_IF(fn, key_ != nullptr, ulo::result::kInvalidState) << "Key already open";
  platform::HKEY opened = nullptr;
  const platform::Win32Error error = platform::RegOpenKeyExW(root, subKey, 0, access, &opened);
  if (error == platform::ERROR_FILE_NOT_FOUND) {
    return fn.Fail(ulo::result::kFileNotFound, ulo::trace_level::kInfo)
           << "Key " << subKey << " on " << RootCode(root) << " is not found";
  }
  ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegOpenKeyExW failed for " << subKey << " on " << RootCode(root);
  key_ = opened;
  return 0;
}

ulo::ResultCode Key::Close() noexcept {
  const ulo::trace::Function fn("fde::system::registry::Key::Close", tracer_);
  if (key_ == nullptr) return 0;
  // The member is cleared before the close call, so even when RegCloseKey fails the handle counts
  // as closed and a later Close returns 0.
  const platform::Win32Error error = platform::RegCloseKey(std::exchange(key_, nullptr));
  if (error != 0) {
    fn.ResultNote(Win32(error)) << "RegCloseKey failed";
    return ulo::ResultFromWin32Error(error);
  }
  return 0;
}

ulo::ResultCode Key::GetDwordValue(const char16_t* valueName, std::uint32_t& value) noexcept {
  const ulo::trace::Function fn("fde::system::registry::Key::GetDwordValue", tracer_);
  ULO_FAIL_IF(fn, key_ == nullptr, ulo::result::kInvalidState) << "Key is not open";
  // Exactly four bytes. A larger stored value makes the query fail with a Win32 error, and a
  // smaller one fails the size check below.
  std::uint8_t buffer[4] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof(buffer);
  const platform::Win32Error error = platform::RegQueryValueExW(key_, valueName, nullptr, &type, buffer, &size);
  if (error == platform::ERROR_FILE_NOT_FOUND) {
    return fn.Fail(ulo::result::kFileNotFound, ulo::trace_level::kInfo) << "Value " << valueName << " is not found";
  }
  ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegQueryValueExW failed for " << valueName;
  ULO_FAIL_IF(fn, type != platform::REG_DWORD, ulo::result::kInvalidType)
      << "Unexpected value type " << type << " for " << valueName;
  ULO_FAIL_IF(fn, size != sizeof(buffer), ulo::result::kUnexpected)
      << "Size " << size << " of " << valueName << " is not equal to size of DWORD";
  // Assembled little-endian regardless of host byte order: bytes 01 02 00 00 give 0x0201, that is
  // 513.
  value = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
          static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
  return 0;
}

ulo::ResultCode Key::GetValueAsBlob(const char16_t* valueName, ulo::types::vector_t<std::uint8_t>& data,
                                    std::uint32_t& type) noexcept {
  const ulo::trace::Function fn("fde::system::registry::Key::GetValueAsBlob", tracer_);
  try {
    std::uint32_t size = 0;
    // The first query passes no buffer and only reports the data size in bytes.
    platform::Win32Error error = platform::RegQueryValueExW(key_, valueName, nullptr, nullptr, nullptr, &size);
    if (error == platform::ERROR_FILE_NOT_FOUND) {
      return fn.Fail(ulo::result::kFileNotFound, ulo::trace_level::kInfo) << "Value " << valueName << " is not found";
    }
    ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegQueryValueExW failed (get size) for " << valueName;
    // Two spare zero bytes beyond the reported size: the query never writes them.
    ulo::types::vector_t<std::uint8_t> bytes(ulo::types::zero_filled, static_cast<std::size_t>(size) + 2);
    std::uint32_t valueType = 0;
    // Passing size rather than the vector's size keeps the spare bytes out of the query. If the
    // value grew between the two calls, this query fails rather than truncating.
    std::uint32_t dataSize = size;
    error = platform::RegQueryValueExW(key_, valueName, nullptr, &valueType, bytes.data(), &dataSize);
    ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegQueryValueExW failed (get data) for " << valueName;
    // Swapped in only after both queries succeed, so data and type stay untouched on failure.
    data.swap(bytes);
    type = valueType;
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode Key::ReadString(const char* functionName, const char16_t* valueName, ulo::types::wstring_t& value,
                                bool acceptExpand, bool& needsExpansion) noexcept {
  const ulo::trace::Function fn(functionName, tracer_);
  ULO_FAIL_IF(fn, key_ == nullptr, ulo::result::kInvalidState) << "Key is not open";
  try {
    ulo::types::vector_t<std::uint8_t> data;
    std::uint32_t type = 0;
    const ulo::ResultCode rc = GetValueAsBlob(valueName, data, type);
    // Absence is passed on as kFileNotFound at info level rather than traced as a failed read.
    if (rc == ulo::result::kFileNotFound) {
      return fn.Fail(rc, ulo::trace_level::kInfo) << "Value " << valueName << " is not found";
    }
    ULO_RETURN_IF_FAILED(fn, rc) << "GetValueAsBlob failed for " << valueName;
    const bool isString = type == platform::REG_SZ;
    const bool isExpand = acceptExpand && type == platform::REG_EXPAND_SZ;
    // REG_EXPAND_SZ is accepted only when the caller asked for it; any other type fails with
    // kInvalidType.
    ULO_FAIL_IF(fn, !isString && !isExpand, ulo::result::kInvalidType)
        << "Unexpected value type " << type << " for " << valueName;
    // Decode the units explicitly: the blob holds little-endian UTF-16 and ends in a zero unit.
    ulo::types::wstring_t text;
    // Reads pairs of bytes and stops at the first zero unit or at the end, ignoring an odd
    // trailing byte. For example, bytes 41 00 42 00 00 00 decode to two units, 'A' then 'B'. The
    // spare zero bytes from GetValueAsBlob supply a terminator even when the stored data lacks
    // one.
    for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
      const char16_t unit = static_cast<char16_t>(data[at] | data[at + 1] << 8);
      if (unit == 0) break;
      text.append(&unit, 1);
    }
    value.swap(text);
    needsExpansion = isExpand;
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode Key::GetStringValue(const char16_t* valueName, ulo::types::wstring_t& value) noexcept {
  bool needsExpansion = false;
  // Plain strings only; ReadString requires the expansion flag, but it is discarded here.
  return ReadString("fde::system::registry::Key::GetStringValue", valueName, value, false, needsExpansion);
}

ulo::ResultCode Key::GetStringOrExpandStringValue(const char16_t* valueName, ulo::types::wstring_t& value,
                                                  bool& needsExpansion) noexcept {
  // needsExpansion is set true when the value is REG_EXPAND_SZ; the text is returned unexpanded.
  return ReadString("fde::system::registry::Key::GetStringOrExpandStringValue", valueName, value, true,
                    needsExpansion);
}

ulo::ResultCode Key::EnumerateSubKeys(ulo::types::vector_t<ulo::types::wstring_t>& names) noexcept {
  const ulo::trace::Function fn("fde::system::registry::Key::EnumerateSubKeys", tracer_);
  ULO_FAIL_IF(fn, key_ == nullptr, ulo::result::kInvalidState) << "Key is not open";
  try {
    ulo::types::vector_t<ulo::types::wstring_t> found;
    // Indexes from zero until the API reports no more items. Any other error abandons the whole
    // enumeration and leaves names unchanged.
    for (std::uint32_t index = 0;; ++index) {
      char16_t name[256] = {};
      // On success, size holds the name's length in units without the terminator, so each string
      // is built from exactly that many units. A name longer than the buffer makes the call fail.
      std::uint32_t size = 256;
      const platform::Win32Error error =
          platform::RegEnumKeyExW(key_, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (error == platform::ERROR_NO_MORE_ITEMS) break;
      ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegEnumKeyExW failed";
      found.push_back(ulo::types::wstring_t(name, size));
    }
    names.clear();
    names.swap(found);
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

}  // namespace fde::system::registry
