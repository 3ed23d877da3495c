#pragma once
// The input languages and keyboard layouts the pre-boot environment offers, with the hot
// keys that switch between them.

#include <cstdint>

#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"

namespace fde::boot {

struct Hotkey {
  std::uint16_t modifiers = 0;  // bits 0 to 3: the four modifier flags
  std::uint16_t key = 0;        // Windows virtual-key code, 0 for none
};

struct KeyboardLayout {
  std::uint32_t id = 0;
  ulo::types::wstring_t displayName;
  Hotkey selectHotkey;
};

struct InputLanguage {
  std::uint16_t id = 0;  // language id
  ulo::types::wstring_t displayName;
  ulo::types::vector_t<KeyboardLayout> keyboardLayouts;
};

struct InputLocales {
  ulo::types::vector_t<InputLanguage> inputLanguages;
  Hotkey languageSwitchHotkey;
  Hotkey keyboardLayoutSwitchHotkey;
  Hotkey capsLockTurnOffHotkey;
};

}  // namespace fde::boot
