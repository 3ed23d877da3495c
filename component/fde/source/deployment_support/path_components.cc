/*
 * Builds the names of protected files. A name joins the location, a separator, the prefix, the
 * identifier in braces, the version, the tag and the extension, with dots between the fields. The
 * identifier is written as 32 uppercase hex digits grouped 8-4-4-4-12. A default identifier comes
 * from kDefaultProtectedFileId; a random one comes from CoCreateGuid, reordered so that its text
 * matches the usual form. The version string returned here is also what the location manager looks
 * for to tell current files from older ones.
 */
#include "deployment_support/path_components.h"

#include "component/ulo/version.h"
#include "platform/guid_source.h"

namespace fde::deployment_support {
namespace {

constexpr const char16_t* kPrefix = u"QVFDE.";
constexpr const char16_t* kExtension = u"bin";

constexpr const char16_t* kAreaTags[] = {u"META1",  u"META2", u"META3",    u"AUDITLOG", u"EMWAL1", u"EMWAL2",
                                         u"UDWAL",  u"SECLHIBR", u"PREBOOT", u"PBELOG",  u"REMAP"};

}  // namespace

// Dashes go before bytes 4, 6, 8 and 10, so the 16 bytes give 8-4-4-4-12 digits, 36 characters in
// all. Each byte is written high nibble first, so 0x0A becomes "0A".
String FormatProtectedFileId(const std::array<std::uint8_t, 16>& guid) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String text;
  text.reserve(36);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.append(u"-");
    const char16_t pair[2] = {kDigits[guid[i] >> 4], kDigits[guid[i] & 0xF]};
    text.append(pair, 2);
  }
  return text;
}

// For location "C:\X", version "V" and tag "T", the result is "C:\X\" + kPrefix + "{…}.V.T." +
// kExtension.
String PathComponents::ToString() const {
  String path(location);
  // Always one more separator, even after a location that ends in one.
  path.append(u"\\");
  path.append(kPrefix);
  path.append(u"{");
  path.append(FormatProtectedFileId(guid));
  path.append(u"}.");
  path.append(version);
  path.append(u".");
  path.append(tag);
  path.append(u".");
  path.append(kExtension);
  return path;
}

void PathComponents::swap(PathComponents& other) noexcept {
  location.swap(other.location);
  guid.swap(other.guid);
  version.swap(other.version);
  tag.swap(other.tag);
}

PathComponents MakeDefaultPathComponents(const String& location, const String& version, const String& tag) {
  return PathComponents{location, kDefaultProtectedFileId, version, tag};
}

// If CoCreateGuid fails, its HRESULT is returned and `out` is left untouched.
ulo::ResultCode MakeRandomPathComponents(const String& location, const String& version, const String& tag,
                                         PathComponents& out) {
  platform::GUID id{};
  if (const platform::HResult hr = platform::CoCreateGuid(&id); hr < 0) return hr;
  // The name shows the identifier in its usual text form: the first three fields big-endian.
  std::array<std::uint8_t, 16> bytes{};
  // The first three fields are written most significant byte first. With Data1 = 0x11223344, bytes
  // 0 to 3 are 11 22 33 44, so the text starts "11223344". The eight bytes of Data4 are copied in
  // their stored order.
  bytes[0] = static_cast<std::uint8_t>(id.Data1 >> 24);
  bytes[1] = static_cast<std::uint8_t>(id.Data1 >> 16);
  bytes[2] = static_cast<std::uint8_t>(id.Data1 >> 8);
  bytes[3] = static_cast<std::uint8_t>(id.Data1);
  bytes[4] = static_cast<std::uint8_t>(id.Data2 >> 8);
  bytes[5] = static_cast<std::uint8_t>(id.Data2);
  bytes[6] = static_cast<std::uint8_t>(id.Data3 >> 8);
  bytes[7] = static_cast<std::uint8_t>(id.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = id.Data4[i];
  out = PathComponents{location, bytes, version, tag};
  return 0;
}

// Writes the location, identifier, version and tag, comma-separated inside "PathComponents{…}",
// and returns the record so that calls can be chained.
ulo::TraceRecord& PrintPathComponents(ulo::TraceRecord& record, const PathComponents& path) noexcept {
  const String id = FormatProtectedFileId(path.guid);
  record.AppendString("PathComponents{");
  record.AppendUtf16(path.location.data(), path.location.size());
  record.AppendString(",");
  record.AppendUtf16(id.data(), id.size());
  record.AppendString(",");
  record.AppendUtf16(path.version.data(), path.version.size());
  record.AppendString(",");
  record.AppendUtf16(path.tag.data(), path.tag.size());
  return record.AppendString("}");
}

String GetCurrentVersionString() {
  String text;
  ulo::FormatVersion(ulo::GetProductVersion(), text);
  // A fresh creator record carries no creator text, so nothing follows the version.
  return text;
}

const char16_t* GetProtectedAreaTag(std::uint32_t areaType) noexcept {
  // Only types 1 to 11 have a tag, at kAreaTags[areaType - 1]; type 4 gives the fourth entry. Type
  // 0 and any type above 11 give an empty string.
  if (areaType < 1 || areaType > 11) return u"";
  return kAreaTags[areaType - 1];
}

}  // namespace fde::deployment_support
