/*
 * Tests that MakeDefaultPrebootSettings, given kPrecheckExtendedTests, rebuilds a PrebootSettings
 * from scratch, and that copying the result shares nothing. The first test sets a flag before the
 * call and then checks every field group against the expected defaults: mouse and USB options, the
 * extended tests, names, help messages, and the single input language with its hotkeys. The second
 * test edits a copy's nested strings and vectors. It then checks that the source is unchanged.
 */
#include "compat_probe/source/preboot_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rebuilds the string from data() and size(), so gtest can compare and print it as a
// std::u16string.
std::u16string Std(const ulo::types::wstring_t& s) { return std::u16string(s.data(), s.size()); }

TEST(PrebootSettingsTest, DefaultsWithTheEntryPointsTests) {
  PrebootSettings settings;
  settings.useUsbLegacySupport = true;  // replaced, not merged
  MakeDefaultPrebootSettings(settings, kPrecheckExtendedTests);

  // Ends false even though it was set true above, because the call overwrites the whole object.
  EXPECT_FALSE(settings.useUsbLegacySupport);
  EXPECT_FALSE(settings.disablePs2Mouse);
  EXPECT_FALSE(settings.disableUsbMouse);
  EXPECT_TRUE(settings.extendedTestSettings.shouldTestKeyboard);
  EXPECT_TRUE(settings.extendedTestSettings.shouldTestMouse);
  EXPECT_TRUE(settings.extendedTestSettings.shouldTestTokens);
  // Of the four extended tests, only the network test is left off in these defaults.
  EXPECT_FALSE(settings.extendedTestSettings.shouldTestNetwork);
  EXPECT_FALSE(settings.lastUserNameSaving);
  EXPECT_TRUE(settings.hostName.empty());
  EXPECT_TRUE(settings.defaultDomainName.empty());
  for (const auto& message : settings.helpMessages) EXPECT_TRUE(message.empty());

  // The defaults hold exactly one language with exactly one layout. Hotkeys are compared field by
  // field as raw modifier and key numbers.
  const fde::boot::InputLocales& locales = settings.inputLocales;
  ASSERT_EQ(locales.inputLanguages.size(), 1u);
  const fde::boot::InputLanguage& language = locales.inputLanguages[0];
  EXPECT_EQ(language.id, 0x0409);
  EXPECT_EQ(Std(language.displayName), u"English US");
  ASSERT_EQ(language.keyboardLayouts.size(), 1u);
  EXPECT_EQ(language.keyboardLayouts[0].id, 0x00000409u);
  EXPECT_EQ(Std(language.keyboardLayouts[0].displayName), u"US");
  EXPECT_EQ(language.keyboardLayouts[0].selectHotkey.modifiers, 2);
  EXPECT_EQ(language.keyboardLayouts[0].selectHotkey.key, 0x31);
  EXPECT_EQ(locales.languageSwitchHotkey.modifiers, 2);
  EXPECT_EQ(locales.languageSwitchHotkey.key, 0x10);
  EXPECT_EQ(locales.keyboardLayoutSwitchHotkey.modifiers, 1);
  EXPECT_EQ(locales.keyboardLayoutSwitchHotkey.key, 0x10);
  EXPECT_EQ(locales.capsLockTurnOffHotkey.modifiers, 0);
  EXPECT_EQ(locales.capsLockTurnOffHotkey.key, 0);
}

TEST(PrebootSettingsTest, CopyIsIndependentOfItsSource) {
  PrebootSettings source;
  MakeDefaultPrebootSettings(source, kPrecheckExtendedTests);
  // The copy's later edits reach into nested vectors and strings. The checks on the source below
  // fail if any of that storage is shared.
  PrebootSettings copy = source;
  copy.disablePs2Mouse = true;
  copy.disableUsbMouse = true;
  copy.inputLocales.inputLanguages[0].displayName = u"changed";
  copy.inputLocales.inputLanguages[0].keyboardLayouts.push_back(fde::boot::KeyboardLayout{0x0419, u"RU", {}});
  copy.inputLocales.inputLanguages.push_back(fde::boot::InputLanguage{});

  EXPECT_FALSE(source.disablePs2Mouse);
  ASSERT_EQ(source.inputLocales.inputLanguages.size(), 1u);
  EXPECT_EQ(Std(source.inputLocales.inputLanguages[0].displayName), u"English US");
  EXPECT_EQ(source.inputLocales.inputLanguages[0].keyboardLayouts.size(), 1u);
  // The mouse options leave the mouse test on.
  EXPECT_TRUE(copy.extendedTestSettings.shouldTestMouse);
}

}  // namespace
