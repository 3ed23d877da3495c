#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::pe_stub {

// A four-part binary version a.b.c.d as VS_FIXEDFILEINFO holds it.
struct FileVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version resource's contents. The FileVersion and ProductVersion texts are
// the dotted forms of the binary versions, so the two can never disagree.
struct VersionInfo {
  std::u16string companyName = u"Microsoft Corporation";
  std::u16string productName = u"Microsoft\u00AE Windows\u00AE Operating System";
  std::u16string fileDescription = u"Boot Manager";
  std::u16string originalFilename = u"bootmgfw.efi";
  FileVersion fileVersion{10, 0, 19041, 1};
  FileVersion productVersion{10, 0, 19041, 1};
};

// Language and code page of the single string table ("040904B0") and of the
// translation entry that points readers to it.
inline constexpr std::uint16_t kVersionLanguage = 0x0409;
inline constexpr std::uint16_t kVersionCodePage = 0x04B0;

// Serialises a VS_VERSIONINFO block: the fixed file info, a StringFileInfo with
// one "040904B0" table (CompanyName, FileDescription, FileVersion,
// OriginalFilename, ProductName, ProductVersion) and VarFileInfo\Translation.
// Throws std::length_error when a block outgrows its 16-bit length field.
std::vector<std::uint8_t> BuildVersionInfo(const VersionInfo& info);

// "a.b.c.d" with each part a decimal number up to 65535; nothing else accepted.
std::optional<FileVersion> ParseFileVersion(std::string_view text);

// The dotted text of a version, e.g. "10.0.19041.1".
std::u16string FormatFileVersion(const FileVersion& version);

// Strict UTF-8 to UTF-16 conversion; nullopt for malformed input (overlong
// forms, surrogates, truncated sequences, values above U+10FFFF).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

}  // namespace tools::pe_stub
