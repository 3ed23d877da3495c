#pragma once
// The name of a protected file: "<location>\QVFDE.{GUID}.<version>.<tag>.bin". Every file
// in place carries the default identifier; temporary copies and shadows carry a random one,
// which the search for protected files never matches.

#include <array>
#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/trace_record.h"

namespace fde::deployment_support {

using String = ulo::types::wstring_t;

struct PathComponents {
  String location;
  // In the order in which the identifier is printed (Data1..Data3 big-endian).
  std::array<std::uint8_t, 16> guid{};
  String version;
  String tag;

  String ToString() const;
  void swap(PathComponents& other) noexcept;
};

// EB2A5993-DFC8-41A1-B050-F0824113A33A
inline constexpr std::array<std::uint8_t, 16> kDefaultProtectedFileId = {
    0xEB, 0x2A, 0x59, 0x93, 0xDF, 0xC8, 0x41, 0xA1, 0xB0, 0x50, 0xF0, 0x82, 0x41, 0x13, 0xA3, 0x3A};

// The pattern that finds the files of the default identifier, any version and tag. The
// identifier's "a1" is lower case; the file system compares names without case.
inline constexpr const char16_t* kProtectedFileSearchPattern =
    u"QVFDE.{EB2A5993-DFC8-41a1-B050-F0824113A33A}.*bin";

PathComponents MakeDefaultPathComponents(const String& location, const String& version, const String& tag);
// A new identifier from CoCreateGuid; fails with the HRESULT it gave.
ulo::ResultCode MakeRandomPathComponents(const String& location, const String& version, const String& tag,
                                         PathComponents& out);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces.
String FormatProtectedFileId(const std::array<std::uint8_t, 16>& guid);

// "PathComponents{" location "," identifier "," version "," tag "}"
ulo::TraceRecord& PrintPathComponents(ulo::TraceRecord& record, const PathComponents& path) noexcept;

// The product version as "major.minor.build.revision" and the (empty) creator text.
String GetCurrentVersionString();

// The per-area part of a protected file's name, by area type 1..11; empty for any other.
const char16_t* GetProtectedAreaTag(std::uint32_t areaType) noexcept;

}  // namespace fde::deployment_support
