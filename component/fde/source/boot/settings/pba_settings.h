#pragma once
// The pre-boot authentication settings as the pre-boot environment reads them from
// "pba.jsn" at start. Version 6 is current and the only one written; a version-5 file can
// be loaded (leniently) to be migrated. The auto-logon password is kept in the file in
// clear: the pre-boot programs read it from there.
//
//   PbaSettings settings;                            // defaults
//   settings.Load(accessor, /*acceptPreviousVersions=*/false);
//   settings.SetLastUserNameSavingEnabled(false);
//   settings.Save(accessor);

#include <cstdint>
#include <memory>

#include "boot/settings/impl/document.h"
#include "boot/settings/input_locales.h"
#include "boot/settings/settings_accessor.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

struct TestBootOptions {
  std::uint32_t timeoutSeconds = 300;
  bool precheckMode = false;
  bool testMode = false;
  bool forceFail = false;
};

struct RecommendedResolution {
  bool enabled = false;
  std::uint16_t width = 800;
  std::uint16_t height = 600;
};

// Disabled means empty login and password.
struct AutoLogonSettings {
  bool enabled = false;
  ulo_px::string16_t login;
  ulo_px::string16_t password;
};

// domainSaved false means an empty domain; userNameSavingEnabled false means userNameSaved
// false; userNameSaved false means an empty userName.
struct LastLogonSettings {
  bool domainSaved = false;
  ulo_px::string16_t domain;
  bool userNameSavingEnabled = false;
  bool userNameSaved = false;
  ulo_px::string16_t userName;
};

struct HelpMessages {
  ulo::types::wstring_t passwordLogonHelp;
  ulo::types::wstring_t passwordChangeHelp;
  ulo::types::wstring_t passwordRecoveryHelp;
  ulo::types::wstring_t tokenLogonHelp;
};

// The four extended tests of the "testBoot" group; handed around as these four bytes.
struct ExtendedTestBootSettings {
  bool shouldTestKeyboard = false;
  bool shouldTestMouse = false;
  bool shouldTestTokens = false;
  bool shouldTestNetwork = false;
};
static_assert(sizeof(ExtendedTestBootSettings) == 4);

class PbaSettings {
 public:
  static constexpr std::uint32_t kCurrentVersion = 6;
  static constexpr std::uint32_t kPreviousVersion = 5;

  PbaSettings() noexcept = default;
  PbaSettings(const PbaSettings&) = delete;
  PbaSettings& operator=(const PbaSettings&) = delete;
  PbaSettings(PbaSettings&&) noexcept = default;
  PbaSettings& operator=(PbaSettings&&) noexcept = default;

  // Reads the document of the accessor. Without `acceptPreviousVersions` only version 6
  // loads; with it every version up to 6 is read in the version-5 shape (the extended test
  // switches only from version 6). On failure the object may hold part of the values read:
  // callers discard it.
  ulo::ResultCode Load(const std::shared_ptr<settings::ISettingsAccessor>& accessor,
                       bool acceptPreviousVersions) noexcept;
  // Writes the whole object as a new document; only version 6 can be saved.
  ulo::ResultCode Save(const std::shared_ptr<settings::ISettingsAccessor>& accessor) const noexcept;
  // Copies a loaded version-5 or version-6 object into this one; forceFail is not carried.
  ulo::ResultCode MigrateFrom(const PbaSettings& older) noexcept;

  // Stores login and password, then sets enabled (left as it was on failure).
  ulo::ResultCode EnableAutoLogon(const char16_t* login, const char16_t* password) noexcept;
  void DisableAutoLogon() noexcept;
  // False also clears the saved user name and its flag.
  void SetLastUserNameSavingEnabled(bool enabled) noexcept;
  // Checks the locales first; nothing changes when they fail the check.
  ulo::ResultCode SetInputLocales(const InputLocales& locales) noexcept;

  // One group each: read from the group's object, written into a new empty object.
  static ulo::ResultCode ReadAutoLogon(const settings::impl::NodeRef& object, AutoLogonSettings& out) noexcept;
  static ulo::ResultCode WriteAutoLogon(const settings::impl::NodeRef& object, const AutoLogonSettings& in) noexcept;
  static ulo::ResultCode ReadLastLogon(const settings::impl::NodeRef& object, LastLogonSettings& out) noexcept;
  static ulo::ResultCode WriteLastLogon(const settings::impl::NodeRef& object, const LastLogonSettings& in) noexcept;
  static ulo::ResultCode ReadInputLocales(const settings::impl::NodeRef& object, InputLocales& out) noexcept;
  static ulo::ResultCode WriteInputLocales(const settings::impl::NodeRef& object, const InputLocales& in) noexcept;
  static ulo::ResultCode ReadHelpMessages(const settings::impl::NodeRef& object, HelpMessages& out) noexcept;
  static ulo::ResultCode WriteHelpMessages(const settings::impl::NodeRef& object, const HelpMessages& in) noexcept;
  static ulo::ResultCode ReadExtendedTestSettings(const settings::impl::NodeRef& object,
                                                  ExtendedTestBootSettings& out) noexcept;
  static ulo::ResultCode WriteExtendedTestSettings(const settings::impl::NodeRef& object,
                                                   const ExtendedTestBootSettings& in) noexcept;

  std::uint32_t version = kCurrentVersion;
  TestBootOptions testBoot;
  RecommendedResolution recommendedResolution;
  ulo_px::string16_t hostName;
  ulo_px::string16_t localization;
  AutoLogonSettings autoLogon;
  LastLogonSettings lastLogon;
  InputLocales inputLocales;
  HelpMessages helpMessages;
  ExtendedTestBootSettings extendedTestBootSettings;
};

ulo::ResultCode ReadHotkey(const settings::impl::NodeRef& object, Hotkey& out) noexcept;
ulo::ResultCode WriteHotkey(const settings::impl::NodeRef& object, const Hotkey& in) noexcept;
ulo::ResultCode ReadInputLanguage(const settings::impl::NodeRef& object, InputLanguage& out) noexcept;
ulo::ResultCode WriteInputLanguage(const settings::impl::NodeRef& object, const InputLanguage& in) noexcept;

}  // namespace fde::boot
