#pragma once
// The customisations a deployment writes into a new pre-boot image and the boot subsystem's
// settings operation writes into an existing one.

#include "boot/settings/input_locales.h"
#include "boot/settings/pba_settings.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

struct PbaSettingsUpdate {
  bool useBiosUsbLegacySupport = false;  // the header's UseBiosUsbLegacySupport switch
  bool disablePs2Mouse = false;          // header switches set only when an image is created
  bool disableUsbMouse = false;
  ExtendedTestBootSettings extendedTestBootSettings;
  bool lastUserNameSavingEnabled = false;
  ulo::types::wstring_t hostName;
  ulo::types::wstring_t defaultDomainName;
  HelpMessages helpMessages;
  InputLocales inputLocales;
};

}  // namespace fde::boot
