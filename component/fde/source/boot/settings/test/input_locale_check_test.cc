/*
 * CheckInputLocales is exercised here in two ways. A table of key and modifier pairs is applied to
 * each of the four hot key slots, and then the order in which the rules run and the texts they
 * trace are checked. OneLanguage passes as it stands, so each case changes one thing only.
 */
#include <gtest/gtest.h>

#include <string>

#include "boot/settings/input_locale_check.h"
#include "settings_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {


using streams::test::CapturingTracer;

InputLocales OneLanguage() {
  InputLocales locales;
  InputLanguage language;
  language.id = 0x0409;
  language.displayName = u"English";
  language.keyboardLayouts.push_back(KeyboardLayout{0x00000409, u"US", {2, 0x31}});
  locales.inputLanguages.push_back(language);
  locales.languageSwitchHotkey = {2, 0x10};
  return locales;
}

// In the table, keys 0x41, 0x5A, 0x13 and 0xA6 pass with any modifiers. Keys 0x10, 0x11, 0x12,
// 0x5B, 0x5C, 0xA0 and 0xA5 fail only when two or more of the bits 0x1, 0x2, 0x4 and 0x8 are set.
// 0x0011 passes for key 0x10, so bit 0x10 is not counted.
TEST(InputLocaleCheckTest, HotkeyRule) {
  struct Case {
    std::uint16_t key;
    std::uint16_t modifiers;
    bool passes;
  };
  const Case cases[] = {
      {0x10, 0x0001, true},  {0x10, 0x0003, false}, {0x10, 0x0010, true},  {0x10, 0x0011, true},
      {0x41, 0x000F, true},  {0x11, 0x0006, false}, {0x12, 0x0009, false}, {0x5B, 0x0005, false},
      {0x5C, 0x000C, false}, {0xA0, 0x0003, false}, {0xA5, 0x0003, false}, {0xA6, 0x0003, true},
      {0x5A, 0x0003, true},  {0x13, 0x000F, true},  {0xA5, 0x0008, true},  {0x10, 0x0000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << c.modifiers);
    // Each case runs against the three locale-wide hot keys and then, below, against one layout's
    // select hot key.
    for (Hotkey InputLocales::*slot : {&InputLocales::languageSwitchHotkey, &InputLocales::keyboardLayoutSwitchHotkey,
                                       &InputLocales::capsLockTurnOffHotkey}) {
      InputLocales locales = OneLanguage();
      // A Hotkey initializer lists modifiers first and key second, the reverse of the Case fields.
      locales.*slot = {c.modifiers, c.key};
      EXPECT_EQ(CheckInputLocales(locales), c.passes ? 0 : ulo::result::kInvalidArgument);
    }
    InputLocales locales = OneLanguage();
    locales.inputLanguages[0].keyboardLayouts[0].selectHotkey = {c.modifiers, c.key};
    EXPECT_EQ(CheckInputLocales(locales), c.passes ? 0 : ulo::result::kInvalidArgument);
  }
}

// The blocks show the rule order: hot keys are checked before the language list, and the first
// language without layouts ends the check.
TEST(InputLocaleCheckTest, RulesInOrderWithTheirTexts) {
  {
    CapturingTracer tracer;
    InputLocales locales;
    locales.capsLockTurnOffHotkey = {0x0003, 0xA0};
    // The locale set has no languages, yet only the hot key error is traced, so hot keys are
    // checked first.
    EXPECT_EQ(CheckInputLocales(locales), ulo::result::kInvalidArgument) << "a hot key before the empty list";
    EXPECT_TRUE(tracer.Contains(
        "Hotkey 0x00A0 is modifier. PBA does not support modifiers hot keys with more than one modifier. "
        "Modifiers: 0x0003"));
    EXPECT_TRUE(tracer.Contains("capsLockTurnOffHotkey is invalid"));
    EXPECT_FALSE(tracer.Contains("no input languages"));
  }
  {
    CapturingTracer tracer;
    EXPECT_EQ(CheckInputLocales(InputLocales{}), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("PrebootSettings: no input languages. PBA expects at least one input language."));
  }
  {
    CapturingTracer tracer;
    InputLocales locales = OneLanguage();
    InputLanguage bare;
    bare.id = 1049;
    bare.displayName = u"Russian";
    locales.inputLanguages.push_back(bare);
    bare.id = 1031;
    bare.displayName = u"German";
    locales.inputLanguages.push_back(bare);
    EXPECT_EQ(CheckInputLocales(locales), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains(
        "PrebootSettings: no keyboard layouts for Russian(1049). PBA expects at least one keyboard layout per "
        "language."));
    // German lacks layouts too but is never named, so the check stops at the first failing
    // language.
    EXPECT_FALSE(tracer.Contains("German"));
  }
  {
    CapturingTracer tracer;
    InputLocales locales = OneLanguage();
    locales.inputLanguages[0].keyboardLayouts.push_back(KeyboardLayout{0x00010409, u"Dvorak", {0x0003, 0x11}});
    EXPECT_EQ(CheckInputLocales(locales), ulo::result::kInvalidArgument);
    // Ids are traced in decimal: 0x0409 prints as 1033, and 0x00010409 prints as 65536 + 1033 =
    // 66569.
    EXPECT_TRUE(tracer.Contains("Layout select hot key is invalid. Language: English(1033). Layout: Dvorak(66569)."));
    locales.inputLanguages[0].keyboardLayouts[1].selectHotkey.key = 0;  // no hot key: modifiers do not matter
    EXPECT_EQ(CheckInputLocales(locales), 0);
  }
}

}  // namespace
}  // namespace fde::boot
