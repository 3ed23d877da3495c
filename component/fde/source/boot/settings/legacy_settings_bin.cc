/*
 * Decodes the packed legacy settings through a Reader that moves a cursor forward and refuses any
 * read past the end. DecodeLegacySettings reads the version, host name and languages, and
 * ReadLanguage and ReadLayout read the nested records. Each step returns the first failing result
 * code unchanged through LEGACY_RETURN_IF_FAILED. Everything is decoded into a local
 * LegacySettings and swapped into the caller's only at the end.
 */
#include "boot/settings/legacy_settings_bin.h"

#include <utility>

#include "component/ulo/util/little_endian.h"

namespace fde::boot {
namespace {

// Little-endian fields off the front of a byte range; every read is checked against the end.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) noexcept : at_(data), left_(size) {}

  ulo::ResultCode U16(std::uint16_t& out) noexcept {
    if (left_ < 2) return ulo::result::kBufferTooSmall;
    out = ulo::le::Read16(at_);
    Skip(2);
    return ulo::result::kNoError;
  }
  ulo::ResultCode U32(std::uint32_t& out) noexcept {
    if (left_ < 4) return ulo::result::kBufferTooSmall;
    out = ulo::le::Read32(at_);
    Skip(4);
    return ulo::result::kNoError;
  }
  ulo::ResultCode String(ulo::types::wstring_t& out) noexcept {
    std::uint32_t count = 0;
    if (const ulo::ResultCode rc = U32(count); ulo::Failed(rc)) return rc;
    // The count is checked against what is left before anything is allocated for it.
    if (count > left_ / 2) return ulo::result::kBufferTooSmall;
    try {
      ulo::types::wstring_t text;
      // Example: a count of 5 with 9 bytes left fails the check above, as 9 / 2 is 4; a throw from
      // reserve or append becomes kOutOfMemory.
      text.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t unit = 0;
        if (const ulo::ResultCode rc = U16(unit); ulo::Failed(rc)) return rc;
        const char16_t c = static_cast<char16_t>(unit);
        text.append(&c, 1);
      }
      // The result replaces out only when every unit was read.
      out.swap(text);
    } catch (...) {
      return ulo::result::kOutOfMemory;
    }
    return ulo::result::kNoError;
  }
  ulo::ResultCode HotkeyField(Hotkey& out) noexcept {
    if (const ulo::ResultCode rc = U16(out.modifiers); ulo::Failed(rc)) return rc;
    return U16(out.key);
  }

 private:
  // Callers check left_ first, so the cursor never passes the end.
  void Skip(std::size_t n) noexcept {
    at_ += n;
    left_ -= n;
  }

  const std::uint8_t* at_;
  std::size_t left_;
};

// Expands to an unbraced if; the name legacy_rc_ keeps it apart from the rc locals in Reader.
#define LEGACY_RETURN_IF_FAILED(expr)                                  \
  if (const ulo::ResultCode legacy_rc_ = (expr); ulo::Failed(legacy_rc_)) \
  return legacy_rc_

ulo::ResultCode ReadLayout(Reader& in, KeyboardLayout& out) noexcept {
  LEGACY_RETURN_IF_FAILED(in.U32(out.id));
  LEGACY_RETURN_IF_FAILED(in.String(out.displayName));
  return in.HotkeyField(out.selectHotkey);
}

ulo::ResultCode ReadLanguage(Reader& in, InputLanguage& out) noexcept {
  LEGACY_RETURN_IF_FAILED(in.U16(out.id));
  LEGACY_RETURN_IF_FAILED(in.String(out.displayName));
  std::uint32_t count = 0;
  LEGACY_RETURN_IF_FAILED(in.U32(count));
  // Appended one by one: a count larger than the data runs out of bytes, not of memory.
  for (std::uint32_t i = 0; i < count; ++i) {
    KeyboardLayout layout;
    LEGACY_RETURN_IF_FAILED(ReadLayout(in, layout));
    try {
      out.keyboardLayouts.push_back(std::move(layout));
    } catch (...) {
      return ulo::result::kOutOfMemory;
    }
  }
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode DecodeLegacySettings(const std::uint8_t* data, std::size_t size, LegacySettings& out) noexcept {
  if (data == nullptr || size == 0) return ulo::result::kInvalidSize;
  Reader in(data, size);
  std::uint16_t version = 0;
  LEGACY_RETURN_IF_FAILED(in.U16(version));
  // Any other version fails before the host name is read.
  if (version != kLegacySettingsFormatVersion) return ulo::result::kInvalidVersion;
  LegacySettings decoded;
  LEGACY_RETURN_IF_FAILED(in.String(decoded.hostName));
  std::uint32_t count = 0;
  LEGACY_RETURN_IF_FAILED(in.U32(count));
  // The count is not checked against the bytes left, but each language consumes at least ten
  // bytes, so an oversized count ends in kBufferTooSmall.
  for (std::uint32_t i = 0; i < count; ++i) {
    InputLanguage language;
    LEGACY_RETURN_IF_FAILED(ReadLanguage(in, language));
    try {
      decoded.inputLocales.inputLanguages.push_back(std::move(language));
    } catch (...) {
      return ulo::result::kOutOfMemory;
    }
  }
  LEGACY_RETURN_IF_FAILED(in.HotkeyField(decoded.inputLocales.languageSwitchHotkey));
  LEGACY_RETURN_IF_FAILED(in.HotkeyField(decoded.inputLocales.keyboardLayoutSwitchHotkey));
  LEGACY_RETURN_IF_FAILED(in.HotkeyField(decoded.inputLocales.capsLockTurnOffHotkey));
  // Only here is out touched, so any earlier failure leaves it as it was.
  out.hostName.swap(decoded.hostName);
  std::swap(out.inputLocales, decoded.inputLocales);
  return ulo::result::kNoError;
}

#undef LEGACY_RETURN_IF_FAILED

}  // namespace fde::boot
