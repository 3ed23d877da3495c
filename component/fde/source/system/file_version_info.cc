/*
 * Reads a file's version resource into a FileVersionInfo. ReadFileVersionInfo sizes and loads the
 * whole block through the platform calls, takes the first language and code page from the
 * translation list to build the string-table prefix, then asks QueryVersionString for four keys
 * under it. A failed load or a missing or short translation list ends the call with a traced code;
 * a missing string key only yields "<not found>" and does not fail the call.
 */
#include "system/file_version_info.h"

#include <cstdio>
#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "platform/version.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system {

ulo::types::wstring_t QueryVersionString(const void* versionBlock, const char16_t* subBlock) {
  void* value = nullptr;
  std::uint32_t length = 0;
  if (!platform::VerQueryValueW(versionBlock, subBlock, &value, &length) || value == nullptr) {
    return ulo::types::wstring_t(u"<not found>");
  }
  // The value is read as `length` 16-bit little-endian units, built from byte pairs whatever the
  // host byte order, and stops early at the first zero unit.
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  ulo::types::wstring_t text;
  for (std::uint32_t i = 0; i < length; ++i) {
    const char16_t unit = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (unit == 0) break;
    text.append(&unit, 1);
  }
  return text;
}

ulo::ResultCode ReadFileVersionInfo(ulo::ITracer* tracer, const char16_t* filePath, FileVersionInfo& info) noexcept {
  ulo::trace::Operation op("fde::system::ReadFileVersionInfo", tracer);
  try {
    // A size of 0 is the failure signal, and the reason is taken from GetLastError right away.
    const std::uint32_t size = platform::GetFileVersionInfoSizeExW(0, filePath, nullptr);
    ULO_FAIL_IF(op, size == 0, ulo::trace::Win32(platform::GetLastError())) << "GetFileVersionInfoSizeExW failed";
    std::vector<std::uint8_t> block(size, 0);
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::GetFileVersionInfoExW(0, filePath, 0, size, block.data()))
        << "GetFileVersionInfoExW failed";

    void* translation = nullptr;
    std::uint32_t translationLength = 0;
    ULO_FAIL_IF(op,
                !platform::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translation,
                                          &translationLength),
                ulo::result::kNotFound)
        << "VerQueryValueW: section \"\\VarFileInfo\\Translation\" not found.";
    // Four bytes are the least one translation entry needs: two for the language and two for the
    // code page.
    ULO_FAIL_IF(op, translationLength < 4, ulo::result::kInvalidSize)
        << "Language list too short: " << translationLength;

    // Only the first translation names the string table.
    const auto* entry = static_cast<const std::uint8_t*>(translation);
    // Example: bytes 34 12 cd ab give language 0x1234 and code page 0xabcd, so `digits` becomes
    // "1234abcd".
    const unsigned language = entry[0] | entry[1] << 8;
    const unsigned codePage = entry[2] | entry[3] << 8;
    // Both values fit in 16 bits, so the text is always exactly eight hex digits plus the NUL.
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%04x%04x", language, codePage);
    std::u16string table = u"\\StringFileInfo\\";
    for (const char* c = digits; *c != '\0'; ++c) table.push_back(static_cast<char16_t>(*c));

    FileVersionInfo read;
    const std::pair<const char16_t*, ulo::types::wstring_t*> keys[] = {{u"\\CompanyName", &read.companyName},
                                                                       {u"\\ProductName", &read.productName},
                                                                       {u"\\ProductVersion", &read.productVersion},
                                                                       {u"\\FileDescription", &read.fileDescription}};
    // Each key is appended to the same table prefix, such as
    // "\StringFileInfo\1234abcd\ProductName".
    for (const auto& [key, field] : keys) *field = QueryVersionString(block.data(), (table + key).c_str());
    info = std::move(read);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system
