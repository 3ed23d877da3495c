// Writing "pba.jsn": a new document filled member by member in the fixed order the
// pre-boot programs expect; members whose switch is off are left out.

#include "boot/settings/impl/setter.h"
#include "boot/settings/pba_settings.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

using settings::impl::ArrayElementSetter;
using settings::impl::NodeRef;
using settings::impl::ObjectMemberSetter;

// Both values are 16-bit fields, so they always fit the integer node. ReadHotkey accepts any value
// 0 through 0xFFFF.
ulo::ResultCode WriteHotkey(const NodeRef& object, const Hotkey& in) noexcept {
  const ulo::trace::Function fn("fde::boot::WriteHotkey");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "key").ToInteger(in.key)) << "Failed to set key";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "modifiers").ToInteger(in.modifiers)) << "Failed to set modifiers";
  return ulo::result::kNoError;
}

// Writes "id", "displayName" and then "keyboardLayouts". An empty layout list still produces an
// empty array, which ReadInputLanguage requires to be present.
ulo::ResultCode WriteInputLanguage(const NodeRef& object, const InputLanguage& in) noexcept {
  const ulo::trace::Function fn("fde::boot::WriteInputLanguage");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "id").ToInteger(in.id)) << "Failed to set language id";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "displayName").ToString(in.displayName))
      << "Failed to set display name";
  NodeRef layouts;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "keyboardLayouts").ToArray(layouts))
      << "Failed to set keyboardLayouts";
  for (const KeyboardLayout& layout : in.keyboardLayouts) {
    NodeRef element;
    // Each layout is appended in the kAppend mode in vector order, so reading the file back gives
    // the layouts in the same order.
    ULO_RETURN_IF_FAILED(fn, ArrayElementSetter(layouts, 0, ArrayElementSetter::kAppend).ToObject(element))
        << "Failed to append item to keyboardLayouts";
    ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(element, "id").ToInteger(layout.id)) << "Failed to set layout id";
    ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(element, "displayName").ToString(layout.displayName))
        << "Failed to set display name";
    NodeRef hotkey;
    ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(element, "selectHotkey").ToObject(hotkey))
        << "Failed to set selectHotkey";
    ULO_RETURN_IF_FAILED(fn, WriteHotkey(hotkey, layout.selectHotkey)) << "Failed to store selectHotkey";
  }
  return ulo::result::kNoError;
}

// A disabled entry writes only "enabled". ReadAutoLogon then clears login and password on load, so
// any credentials held in memory while disabled are dropped after a save and reload.
ulo::ResultCode PbaSettings::WriteAutoLogon(const NodeRef& object, const AutoLogonSettings& in) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::WriteAutoLogon");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "enabled").ToBool(in.enabled)) << "Failed to set enabled";
  if (!in.enabled) return ulo::result::kNoError;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "login").ToString(in.login)) << "Failed to set login";
  // The pre-boot programs read the password from here: the file format keeps it in clear.
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "password").ToString(in.password)) << "Failed to set password";
  return ulo::result::kNoError;
}

// Mirrors ReadLastLogon's switches, so every member written is one the reader will look for.
// Example: savingEnabled true and saved false writes domainSaved, domain if saved,
// userNameSavingEnabled, and userNameSaved=false, with no "userName". With savingEnabled false,
// nothing after userNameSavingEnabled is written.
ulo::ResultCode PbaSettings::WriteLastLogon(const NodeRef& object, const LastLogonSettings& in) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::WriteLastLogon");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "domainSaved").ToBool(in.domainSaved))
      << "Failed to set domainSaved";
  if (in.domainSaved) {
    ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "domain").ToString(in.domain)) << "Failed to set domain";
  }
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "userNameSavingEnabled").ToBool(in.userNameSavingEnabled))
      << "Failed to set userNameSavingEnabled";
  if (!in.userNameSavingEnabled) return ulo::result::kNoError;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "userNameSaved").ToBool(in.userNameSaved))
      << "Failed to set userNameSaved";
  if (in.userNameSaved) {
    ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "userName").ToString(in.userName)) << "Failed to set userName";
  }
  return ulo::result::kNoError;
}

// Language objects are appended in vector order before the three hotkeys. The hotkey names must
// match the kHotkeys table in ReadInputLocales, which fails the load if any is missing.
ulo::ResultCode PbaSettings::WriteInputLocales(const NodeRef& object, const InputLocales& in) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::WriteInputLocales");
  NodeRef languages;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "inputLanguages").ToArray(languages))
      << "Failed to set inputLanguages";
  for (const InputLanguage& language : in.inputLanguages) {
    NodeRef element;
    ULO_RETURN_IF_FAILED(fn, ArrayElementSetter(languages, 0, ArrayElementSetter::kAppend).ToObject(element))
        << "Failed to append item to inputLanguages";
    ULO_RETURN_IF_FAILED(fn, WriteInputLanguage(element, language)) << "Failed to store inputLanguage";
  }
  // One NodeRef is reused for the three hotkeys. Each ToObject call repoints it at the newly
  // created member before WriteHotkey fills it.
  NodeRef hotkey;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "languageSwitchHotkey").ToObject(hotkey))
      << "Failed to set languageSwitchHotkey";
  ULO_RETURN_IF_FAILED(fn, WriteHotkey(hotkey, in.languageSwitchHotkey)) << "Failed to store languageSwitchHotkey";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "keyboardLayoutSwitchHotkey").ToObject(hotkey))
      << "Failed to set keyboardLayoutSwitchHotkey";
  ULO_RETURN_IF_FAILED(fn, WriteHotkey(hotkey, in.keyboardLayoutSwitchHotkey))
      << "Failed to store keyboardLayoutSwitchHotkey";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "capsLockTurnOffHotkey").ToObject(hotkey))
      << "Failed to set capsLockTurnOffHotkey";
  ULO_RETURN_IF_FAILED(fn, WriteHotkey(hotkey, in.capsLockTurnOffHotkey)) << "Failed to store capsLockTurnOffHotkey";
  return ulo::result::kNoError;
}

// All four texts are always written, empty ones included, because ReadHelpMessages rejects a file
// missing any of them.
ulo::ResultCode PbaSettings::WriteHelpMessages(const NodeRef& object, const HelpMessages& in) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::WriteHelpMessages");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "passwordLogonHelp").ToString(in.passwordLogonHelp))
      << "Failed to set passwordLogonHelp";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "passwordChangeHelp").ToString(in.passwordChangeHelp))
      << "Failed to set passwordChangeHelp";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "passwordRecoveryHelp").ToString(in.passwordRecoveryHelp))
      << "Failed to set passwordRecoveryHelp";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "tokenLogonHelp").ToString(in.tokenLogonHelp))
      << "Failed to set tokenLogonHelp";
  return ulo::result::kNoError;
}

// Called by Save on the "testBoot" object, so the flags sit beside timeoutSeconds and the mode
// switches there. That is where Load reads them for versions above kPreviousVersion.
ulo::ResultCode PbaSettings::WriteExtendedTestSettings(const NodeRef& object,
                                                       const ExtendedTestBootSettings& in) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::WriteExtendedTestSettings");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "shouldTestKeyboard").ToBool(in.shouldTestKeyboard))
      << "Failed to set shouldTestKeyboard";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "shouldTestMouse").ToBool(in.shouldTestMouse))
      << "Failed to set shouldTestMouse";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "shouldTestTokens").ToBool(in.shouldTestTokens))
      << "Failed to set shouldTestTokens";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(object, "shouldTestNetwork").ToBool(in.shouldTestNetwork))
      << "Failed to set shouldTestNetwork";
  return ulo::result::kNoError;
}

// Refuses any version other than kCurrentVersion. Settings loaded from an older file with
// acceptPreviousVersions therefore fail to save with kInvalidVersion until version is set to
// kCurrentVersion. The document is rebuilt from scratch, so members not listed below never reach
// the file.
ulo::ResultCode PbaSettings::Save(const std::shared_ptr<settings::ISettingsAccessor>& accessor) const noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::Save");
  ULO_FAIL_IF(fn, version != kCurrentVersion, ulo::result::kInvalidVersion) << "Could not save legacy settings";
  std::shared_ptr<settings::impl::Document> document;
  // Any failure code from CreateWithEmptyObject is reported as kOutOfMemory.
  ULO_FAIL_IF(fn, ulo::Failed(settings::impl::Document::CreateWithEmptyObject(document)), ulo::result::kOutOfMemory)
      << "Failed to create empty settings";

  NodeRef pba;
  // The whole document is built in memory before the accessor is used. A failure at any step
  // before the Save call below hands nothing to the accessor.
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(*document, "pba").ToObject(pba)) << "Failed to create pba node";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "version").ToInteger(version)) << "Failed to set version";

  NodeRef test_boot;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "testBoot").ToObject(test_boot)) << "Failed to create testBoot node";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(test_boot, "timeoutSeconds").ToInteger(testBoot.timeoutSeconds))
      << "Failed to set timeoutSeconds";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(test_boot, "testMode").ToBool(testBoot.testMode))
      << "Failed to set testMode";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(test_boot, "precheckMode").ToBool(testBoot.precheckMode))
      << "Failed to set precheckMode";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(test_boot, "forceFail").ToBool(testBoot.forceFail))
      << "Failed to set forceFail";
  // Always written, because a saved file carries kCurrentVersion, which is above kPreviousVersion.
  ULO_RETURN_IF_FAILED(fn, WriteExtendedTestSettings(test_boot, extendedTestBootSettings))
      << "Failed to write extended test settings";

  NodeRef resolution;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "recommendedResolution").ToObject(resolution))
      << "Failed to create recommendedResolution node";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(resolution, "enabled").ToBool(recommendedResolution.enabled))
      << "Failed to set enabled";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(resolution, "width").ToInteger(recommendedResolution.width))
      << "Failed to set width";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(resolution, "height").ToInteger(recommendedResolution.height))
      << "Failed to set height";

  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "hostName").ToString(hostName)) << "Failed to set hostName";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "localization").ToString(localization))
      << "Failed to set localization";

  NodeRef group;
  // The same NodeRef is reused for the four groups, in the order Load reads them.
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "autoLogon").ToObject(group)) << "Failed to set autoLogon";
  ULO_RETURN_IF_FAILED(fn, WriteAutoLogon(group, autoLogon)) << "Failed to store autoLogon";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "lastLogon").ToObject(group)) << "Failed to set lastoLogon";
  ULO_RETURN_IF_FAILED(fn, WriteLastLogon(group, lastLogon)) << "Failed to store lastLogon";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "inputLocales").ToObject(group)) << "Failed to set inputLocales";
  ULO_RETURN_IF_FAILED(fn, WriteInputLocales(group, inputLocales)) << "Failed to store inputLocales";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberSetter(pba, "helpMessages").ToObject(group)) << "Failed to set helpMessages";
  ULO_RETURN_IF_FAILED(fn, WriteHelpMessages(group, helpMessages)) << "Failed to store helpMessages";

  // The accessor is checked only after the document is complete. A null accessor costs a full
  // build and then fails with kInvalidArgument.
  ULO_FAIL_IF(fn, accessor == nullptr, ulo::result::kInvalidArgument) << "Failed to save settings";
  ULO_RETURN_IF_FAILED(fn, accessor->Save(*document)) << "Failed to save settings";
  return ulo::result::kNoError;
}

}  // namespace fde::boot
