/*
 * Checks input locales in a fixed order: the three switch hot keys, then that some language
 * exists, then each language's layouts and their select hot keys. The first broken rule is traced
 * and returned, so later problems go unreported.
 */
#include "boot/settings/input_locale_check.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

constexpr std::uint16_t kModifierFlags = 0x000F;

bool IsModifierKey(std::uint16_t key) noexcept {
  return key == 0x10 || key == 0x11 || key == 0x12 ||  // shift, control, alt
         key == 0x5B || key == 0x5C ||                  // left and right Windows keys
         (key >= 0xA0 && key <= 0xA5);                  // left and right shift, control, alt
}

// Clearing the lowest set bit leaves something only if another bit was set: 0x6 gives 0x4 and
// counts as more than one, 0x4 gives 0, and 0 gives 0.
bool HasMoreThanOneBit(std::uint16_t bits) noexcept { return (bits & (bits - 1)) != 0; }

ulo::ResultCode CheckHotkey(const Hotkey& hotkey) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::CheckHotkey");
  // Only the low four modifier bits count. A non-modifier key may carry any number of modifiers,
  // and a modifier key with a single modifier passes.
  if (IsModifierKey(hotkey.key) && HasMoreThanOneBit(hotkey.modifiers & kModifierFlags)) {
    return fn.Fail(ulo::result::kInvalidArgument)
           << "Hotkey " << ulo::trace::Hex4(hotkey.key)
           << " is modifier. PBA does not support modifiers hot keys with more than one modifier. Modifiers: "
           << ulo::trace::Hex4(hotkey.modifiers);
  }
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode CheckInputLocales(const InputLocales& locales) noexcept {
  ulo::trace::Operation op("fde::boot::CheckInputLocales");
  ULO_RETURN_IF_FAILED(op, CheckHotkey(locales.languageSwitchHotkey)) << "languageSwitchHotkey is invalid";
  ULO_RETURN_IF_FAILED(op, CheckHotkey(locales.keyboardLayoutSwitchHotkey)) << "keyboardLayoutSwitchHotkey is invalid";
  ULO_RETURN_IF_FAILED(op, CheckHotkey(locales.capsLockTurnOffHotkey)) << "capsLockTurnOffHotkey is invalid";
  ULO_FAIL_IF(op, locales.inputLanguages.empty(), ulo::result::kInvalidArgument)
      << "PrebootSettings: no input languages. PBA expects at least one input language.";
  for (const InputLanguage& language : locales.inputLanguages) {
    ULO_FAIL_IF(op, language.keyboardLayouts.empty(), ulo::result::kInvalidArgument)
        << "PrebootSettings: no keyboard layouts for " << language.displayName << "(" << language.id
        << "). PBA expects at least one keyboard layout per language.";
    for (const KeyboardLayout& layout : language.keyboardLayouts) {
      // A zero key means the layout has no select hot key, so there is nothing to check.
      if (layout.selectHotkey.key == 0) continue;
      ULO_RETURN_IF_FAILED(op, CheckHotkey(layout.selectHotkey))
          << "Layout select hot key is invalid. Language: " << language.displayName << "(" << language.id
          << "). Layout: " << layout.displayName << "(" << layout.id << ").";
    }
  }
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::boot
