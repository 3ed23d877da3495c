#pragma once
// "settings.bin" of older pre-boot volumes: the host name and the input locales, packed
// little-endian and read front to back with no gaps (bytes after the last field are
// ignored):
//
//   u16 format version (1) | string host name | u32 language count | languages |
//   hotkey languageSwitch | hotkey keyboardLayoutSwitch | hotkey capsLockTurnOff
//   language: u16 id | string display name | u32 layout count | layouts
//   layout:   u32 id | string display name | hotkey select
//   string:   u32 unit count | that many u16 UTF-16 units (no terminator)
//   hotkey:   u16 modifiers | u16 key

#include <cstddef>
#include <cstdint>

#include "boot/settings/input_locales.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

struct LegacySettings {
  ulo::types::wstring_t hostName;
  InputLocales inputLocales;
};

inline constexpr std::uint16_t kLegacySettingsFormatVersion = 1;

// 0x8000005C for no bytes at all, 0x80000044 when a field runs past the end, 0x8000005B for
// another format version, 0x80000041 when memory runs out. `out` is filled only on success.
ulo::ResultCode DecodeLegacySettings(const std::uint8_t* data, std::size_t size, LegacySettings& out) noexcept;

}  // namespace fde::boot
