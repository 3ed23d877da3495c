/*
 * Builds the default pre-boot settings from the caller's test choices: one input language with one
 * keyboard layout, plus the switch hotkeys. Every other field keeps its declared default.
 */
#include "compat_probe/source/preboot_settings.h"

#include <utility>

namespace {

constexpr std::uint16_t kVirtualKeyShift = 0x10;
constexpr std::uint16_t kVirtualKeyDigit1 = 0x31;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr std::uint32_t kKeyboardLayoutUs = 0x00000409;

}  // namespace

void MakeDefaultPrebootSettings(PrebootSettings& out, ExtendedTestSettings tests) {
  // The settings are filled in a local and moved into out at the end, so out is replaced whole,
  // including any languages it held before.
  PrebootSettings settings;
  settings.extendedTestSettings = tests;

  fde::boot::KeyboardLayout layout;
  layout.id = kKeyboardLayoutUs;
  layout.displayName = u"US";
  layout.selectHotkey = {2, kVirtualKeyDigit1};

  fde::boot::InputLanguage language;
  language.id = kLanguageEnglishUs;
  language.displayName = u"English US";
  language.keyboardLayouts.push_back(std::move(layout));

  settings.inputLocales.inputLanguages.push_back(std::move(language));
  settings.inputLocales.languageSwitchHotkey = {2, kVirtualKeyShift};
  settings.inputLocales.keyboardLayoutSwitchHotkey = {1, kVirtualKeyShift};
  settings.inputLocales.capsLockTurnOffHotkey = {0, 0};

  out = std::move(settings);
}
