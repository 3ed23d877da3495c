#include "tools/pe_stub/version_resource.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "byte_writer.h"

namespace tools::pe_stub {
namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedFileInfoStrucVersion = 0x00010000;
constexpr std::uint32_t kFixedFileInfoSize = 52;
constexpr std::uint32_t kFileFlagsMask = 0x3F;     // VS_FFI_FILEFLAGSMASK
constexpr std::uint32_t kFileOsNtWindows32 = 0x00040004;
constexpr std::uint32_t kFileTypeApp = 1;           // VFT_APP
constexpr std::uint16_t kBinaryValue = 0;
constexpr std::uint16_t kTextValue = 1;

// Every version block shares one header: wLength, wValueLength, wType, the
// NUL-terminated key, then padding so the value starts on a 32-bit boundary.
// wLength is only known once the block's value and children are written, so
// it is patched in when the block closes. The buffer starts at the resource
// data, which the image places on a 32-bit boundary, so offsets in the buffer
// align the same way as in the file.
class VersionBlock {
 public:
  VersionBlock(detail::ByteWriter& out, std::u16string_view key, std::uint16_t valueLength,
               std::uint16_t type)
      : out_(out) {
    out_.AlignTo(4);
    start_ = out_.size();
    out_.U16(0);
    out_.U16(valueLength);
    out_.U16(type);
    out_.Utf16z(key);
    out_.AlignTo(4);
  }

  // The length covers the block's own header, value and children up to the
  // end of the last child; the padding before a following sibling belongs to
  // nobody.
  void Close() {
    const std::size_t length = out_.size() - start_;
    if (length > 0xFFFF) throw std::length_error("version resource block exceeds 65535 bytes");
    out_.PatchU16(start_, static_cast<std::uint16_t>(length));
  }

 private:
  detail::ByteWriter& out_;
  std::size_t start_ = 0;
};

std::uint32_t HighPart(const FileVersion& v) { return (std::uint32_t{v.major} << 16) | v.minor; }
std::uint32_t LowPart(const FileVersion& v) { return (std::uint32_t{v.build} << 16) | v.revision; }

void WriteFixedFileInfo(detail::ByteWriter& out, const VersionInfo& info) {
  out.U32(kFixedFileInfoSignature);
  out.U32(kFixedFileInfoStrucVersion);
  out.U32(HighPart(info.fileVersion));
  out.U32(LowPart(info.fileVersion));
  out.U32(HighPart(info.productVersion));
  out.U32(LowPart(info.productVersion));
  out.U32(kFileFlagsMask);
  out.U32(0);  // dwFileFlags: a release build
  out.U32(kFileOsNtWindows32);
  out.U32(kFileTypeApp);
  out.U32(0);  // dwFileSubtype
  out.U32(0);  // dwFileDateMS
  out.U32(0);  // dwFileDateLS
}

void WriteString(detail::ByteWriter& out, std::u16string_view key, std::u16string_view value) {
  // A text value's length counts UTF-16 units including the terminating NUL.
  const std::size_t units = value.size() + 1;
  if (units > 0xFFFF) throw std::length_error("version string value too long");
  VersionBlock block(out, key, static_cast<std::uint16_t>(units), kTextValue);
  out.Utf16z(value);
  block.Close();
}

std::u16string HexCode(std::uint16_t language, std::uint16_t codePage) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  const std::uint32_t code = (std::uint32_t{language} << 16) | codePage;
  std::u16string text(8, u'0');
  for (int i = 0; i < 8; ++i) text[7 - i] = kDigits[(code >> (4 * i)) & 0xF];
  return text;
}

}  // namespace

std::vector<std::uint8_t> BuildVersionInfo(const VersionInfo& info) {
  detail::ByteWriter out;
  VersionBlock root(out, u"VS_VERSION_INFO", kFixedFileInfoSize, kBinaryValue);
  WriteFixedFileInfo(out, info);

  VersionBlock stringFileInfo(out, u"StringFileInfo", 0, kTextValue);
  VersionBlock table(out, HexCode(kVersionLanguage, kVersionCodePage), 0, kTextValue);
  WriteString(out, u"CompanyName", info.companyName);
  WriteString(out, u"FileDescription", info.fileDescription);
  WriteString(out, u"FileVersion", FormatFileVersion(info.fileVersion));
  WriteString(out, u"OriginalFilename", info.originalFilename);
  WriteString(out, u"ProductName", info.productName);
  WriteString(out, u"ProductVersion", FormatFileVersion(info.productVersion));
  table.Close();
  stringFileInfo.Close();

  VersionBlock varFileInfo(out, u"VarFileInfo", 0, kTextValue);
  VersionBlock translation(out, u"Translation", 4, kBinaryValue);
  out.U16(kVersionLanguage);
  out.U16(kVersionCodePage);
  translation.Close();
  varFileInfo.Close();

  root.Close();
  return out.Take();
}

std::optional<FileVersion> ParseFileVersion(std::string_view text) {
  std::uint16_t parts[4] = {};
  std::size_t pos = 0;
  for (int index = 0; index < 4; ++index) {
    if (index > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      if (value > 0xFFFF) return std::nullopt;
      ++pos, ++digits;
    }
    if (digits == 0) return std::nullopt;
    parts[index] = static_cast<std::uint16_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::u16string FormatFileVersion(const FileVersion& version) {
  const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) +
                           "." + std::to_string(version.build) + "." +
                           std::to_string(version.revision);
  return std::u16string(text.begin(), text.end());
}

}  // namespace tools::pe_stub
