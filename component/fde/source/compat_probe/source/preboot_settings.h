#pragma once
// The settings the pre-check hands to the deployment of the pre-boot test environment:
// which devices and tokens it tests, how it drives USB, and the keyboard the user types on.
// Fixed defaults, three of them changed by command-line options.

#include <array>
#include <cstdint>

#include "boot/settings/input_locales.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"

// The tests of the pre-boot environment, in the order of its "testBoot" settings group;
// passed around as these four bytes.
struct ExtendedTestSettings {
  bool shouldTestKeyboard = false;
  bool shouldTestMouse = false;
  bool shouldTestTokens = false;
  bool shouldTestNetwork = false;
};
static_assert(sizeof(ExtendedTestSettings) == 4);

// What the entry point asks for: keyboard, pointer and token tests on, network off.
inline constexpr ExtendedTestSettings kPrecheckExtendedTests{true, true, true, false};

// Copying copies every string and vector; the record reaches the deployment unchanged.
struct PrebootSettings {
  bool useUsbLegacySupport = false;  // "--use-usb-legacy-support": the firmware's USB legacy support
  bool disablePs2Mouse = false;      // "--disable-ps2-mouse"
  bool disableUsbMouse = false;      // "--disable-usb-mouse"
  ExtendedTestSettings extendedTestSettings;
  bool lastUserNameSaving = false;
  ulo::types::wstring_t hostName;
  ulo::types::wstring_t defaultDomainName;
  std::array<ulo::types::wstring_t, 4> helpMessages;
  fde::boot::InputLocales inputLocales;
};

// The defaults with the given tests and the three option fields false: one input language,
// English US (0x0409), with one keyboard layout, US (0x00000409, hotkey modifiers 2 + '1');
// language switch modifiers 2 + Shift, layout switch modifiers 1 + Shift, no Caps Lock key.
void MakeDefaultPrebootSettings(PrebootSettings& out, ExtendedTestSettings tests);
