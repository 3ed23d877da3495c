// Reading "pba.jsn": every value is looked up by key (ignoring ASCII case) in its parent
// object and converted with its kind and range checked; the first failure is traced with
// the step's text and returned.

#include <utility>

#include "boot/settings/impl/getter.h"
#include "boot/settings/pba_settings.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

using settings::impl::ArrayElementGetter;
using settings::impl::NodeRef;
using settings::impl::ObjectMemberGetter;

// Upper bound for hotkey key and modifiers and for input language ids. For example, 65535 passes
// and 65536 fails with kUnexpected. kLargest32 on the next line bounds keyboard layout ids the
// same way.
constexpr std::int64_t kLargest16 = 0xFFFF;
constexpr std::int64_t kLargest32 = 0xFFFFFFFF;

// Rejects negatives as well as values above largest. A JSON integer arrives as int64, so -1 fails
// every bound instead of wrapping to 0xFFFF or 0xFFFFFFFF when it is later cast to an unsigned
// field.
bool InRange(std::int64_t value, std::int64_t largest) noexcept { return value >= 0 && value <= largest; }

// A fresh text read from a string member (the getter appends).
ulo::ResultCode ReadString(const NodeRef& object, const char* key, ulo_px::string16_t& out) noexcept {
  // Reading into a local and moving only on success means out keeps its earlier text when the
  // member is missing or is not a string. Load relies on this for hostName and localization, and
  // the readers for logins and domains rely on it too.
  ulo_px::string16_t text;
  if (const ulo::ResultCode rc = ObjectMemberGetter(object, key).AsString(text); ulo::Failed(rc)) return rc;
  out = std::move(text);
  return ulo::result::kNoError;
}

}  // namespace

// Reads both members before checking either range, and writes out only when both pass. A file with
// {"key": 70000} therefore fails at the first range check and leaves the earlier hotkey in place.
ulo::ResultCode ReadHotkey(const NodeRef& object, Hotkey& out) noexcept {
  const ulo::trace::Function fn("fde::boot::ReadHotkey");
  std::int64_t key = 0;
  std::int64_t modifiers = 0;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "key").AsInteger(key)) << "key should be integer";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "modifiers").AsInteger(modifiers)) << "modifiers should be integer";
  ULO_FAIL_IF(fn, !InRange(key, kLargest16), ulo::result::kUnexpected) << "key should be 16-bit integer";
  ULO_FAIL_IF(fn, !InRange(modifiers, kLargest16), ulo::result::kUnexpected) << "modifiers should be 16-bit integer";
  // These casts cannot wrap, because both values passed InRange against 0xFFFF just above.
  out.key = static_cast<std::uint16_t>(key);
  out.modifiers = static_cast<std::uint16_t>(modifiers);
  return ulo::result::kNoError;
}

// Unlike ReadHotkey, this fills out step by step: id and displayName are set before the layouts
// are checked. A failure therefore leaves out partly filled. ReadInputLocales passes a freshly
// constructed InputLanguage each time and drops it on failure.
ulo::ResultCode ReadInputLanguage(const NodeRef& object, InputLanguage& out) noexcept {
  const ulo::trace::Function fn("fde::boot::ReadInputLanguage");
  std::int64_t id = 0;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "id").AsInteger(id)) << "Language id should be integer";
  ULO_FAIL_IF(fn, !InRange(id, kLargest16), ulo::result::kUnexpected) << "Language id should be 16-bit unsigned";
  out.id = static_cast<std::uint16_t>(id);
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "displayName").AsString(out.displayName))
      << "Language displayName should be string";
  NodeRef layouts;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "keyboardLayouts").AsArray(layouts))
      << "keyboardLayouts should be array";
  // Clearing first makes the list hold only this file's layouts. An empty "keyboardLayouts" array
  // is accepted and leaves the list empty.
  out.keyboardLayouts.clear();
  // The element count is unsigned. Each index is cast to int32 for ArrayElementGetter, and the
  // loop reads the elements in file order.
  const std::uint32_t count = settings::impl::ElementCount(layouts);
  for (std::uint32_t i = 0; i < count; ++i) {
    NodeRef element;
    ULO_RETURN_IF_FAILED(fn, ArrayElementGetter(layouts, static_cast<std::int32_t>(i)).AsObject(element))
        << "keyboardLayout should contain objects";
    KeyboardLayout layout;
    std::int64_t layout_id = 0;
    ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(element, "id").AsInteger(layout_id)) << "Layout id should be integer";
    // Layout ids may use the full unsigned 32-bit range. For example, 4294967295 is kept, while
    // 4294967296 or -1 fails with kUnexpected.
    ULO_FAIL_IF(fn, !InRange(layout_id, kLargest32), ulo::result::kUnexpected) << "Layout id should be 32-bit unsigned";
    layout.id = static_cast<std::uint32_t>(layout_id);
    ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(element, "displayName").AsString(layout.displayName))
        << "Layout displayName should be string";
    NodeRef hotkey;
    ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(element, "selectHotkey").AsObject(hotkey))
        << "selectHotkey should be object";
    // The hotkey is parsed into the layout before the push. If parsing fails, the function returns
    // with the layouts appended so far still in out.
    ULO_RETURN_IF_FAILED(fn, ReadHotkey(hotkey, layout.selectHotkey)) << "Failed to parse selectHotkey";
    // The function is noexcept, so push_back's exception from a failed allocation is caught here.
    // Any exception is reported as kOutOfMemory.
    try {
      out.keyboardLayouts.push_back(std::move(layout));
    } catch (...) {
      return fn.Fail(ulo::result::kOutOfMemory) << "Failed to parse inputLanguages";
    }
  }
  return ulo::result::kNoError;
}

// When "enabled" is false, login and password are cleared and not looked up, so the file may omit
// them. WriteAutoLogon omits them in exactly that case, and a disabled entry loads back with empty
// credentials.
ulo::ResultCode PbaSettings::ReadAutoLogon(const NodeRef& object, AutoLogonSettings& out) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::ReadAutoLogon");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "enabled").AsBool(out.enabled)) << "enabled should be boolean";
  if (!out.enabled) {
    out.login.erase(0, out.login.size());
    out.password.erase(0, out.password.size());
    return ulo::result::kNoError;
  }
  ULO_RETURN_IF_FAILED(fn, ReadString(object, "login", out.login)) << "login should be string";
  ULO_RETURN_IF_FAILED(fn, ReadString(object, "password", out.password)) << "password should be string";
  return ulo::result::kNoError;
}

// Three nested switches decide which members are read. "domain" is read only when domainSaved is
// set. "userNameSaved" is read only when userNameSavingEnabled is set, and "userName" only when
// userNameSaved is set. Example: with userNameSavingEnabled false, userNameSaved is forced false
// and userName emptied, even if the file holds both.
ulo::ResultCode PbaSettings::ReadLastLogon(const NodeRef& object, LastLogonSettings& out) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::ReadLastLogon");
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "domainSaved").AsBool(out.domainSaved))
      << "domainSaved should be boolean";
  if (!out.domainSaved) {
    out.domain.erase(0, out.domain.size());
  } else {
    ULO_RETURN_IF_FAILED(fn, ReadString(object, "domain", out.domain)) << "domain should be string";
  }
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "userNameSavingEnabled").AsBool(out.userNameSavingEnabled))
      << "userNameSavingEnabled should be boolean";
  if (!out.userNameSavingEnabled) {
    out.userNameSaved = false;
    out.userName.erase(0, out.userName.size());
    return ulo::result::kNoError;
  }
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "userNameSaved").AsBool(out.userNameSaved))
      << "userNameSaved should be boolean";
  if (!out.userNameSaved) {
    out.userName.erase(0, out.userName.size());
    return ulo::result::kNoError;
  }
  ULO_RETURN_IF_FAILED(fn, ReadString(object, "userName", out.userName)) << "userName should be string";
  return ulo::result::kNoError;
}

// The languages are read first. The three hotkeys are read next in the order of kHotkeys, and the
// first failure stops the load. Each language is read into a fresh local and appended only after
// it parses completely.
ulo::ResultCode PbaSettings::ReadInputLocales(const NodeRef& object, InputLocales& out) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::ReadInputLocales");
  NodeRef languages;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "inputLanguages").AsArray(languages))
      << "inputLanguages should be array";
  // Clearing first prevents a second Load from appending to the languages of the first.
  out.inputLanguages.clear();
  const std::uint32_t count = settings::impl::ElementCount(languages);
  for (std::uint32_t i = 0; i < count; ++i) {
    NodeRef element;
    ULO_RETURN_IF_FAILED(fn, ArrayElementGetter(languages, static_cast<std::int32_t>(i)).AsObject(element))
        << "inputLanguages should contain objects";
    InputLanguage language;
    ULO_RETURN_IF_FAILED(fn, ReadInputLanguage(element, language)) << "Failed to parse inputLanguages";
    try {
      out.inputLanguages.push_back(std::move(language));
    } catch (...) {
      return fn.Fail(ulo::result::kOutOfMemory) << "Failed to parse inputLanguages";
    }
  }
  // Each entry pairs a member name with a pointer to the matching Hotkey field of InputLocales and
  // its two trace texts. One loop then reads all three hotkeys, so a new hotkey needs only a new
  // row here.
  struct Group {
    const char* key;
    Hotkey InputLocales::*hotkey;
    const char* not_object;
    const char* not_parsed;
  };
  static constexpr Group kHotkeys[] = {
      {"languageSwitchHotkey", &InputLocales::languageSwitchHotkey, "languageSwitchHotkey should be object",
       "Failed to parse languageSwitchHotkey"},
      {"keyboardLayoutSwitchHotkey", &InputLocales::keyboardLayoutSwitchHotkey,
       "keyboardLayoutSwitchHotkey should be object", "Failed to parse keyboardLayoutSwitchHotkey"},
      {"capsLockTurnOffHotkey", &InputLocales::capsLockTurnOffHotkey, "capsLockTurnOffHotkey should be object",
       "Failed to parse capsLockTurnOffHotkey"},
  };
  for (const Group& group : kHotkeys) {
    NodeRef hotkey;
    ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, group.key).AsObject(hotkey)) << group.not_object;
    // The expression out.*group.hotkey selects the field through the member pointer. A hotkey that
    // fails leaves the hotkeys earlier in the table already updated.
    ULO_RETURN_IF_FAILED(fn, ReadHotkey(hotkey, out.*group.hotkey)) << group.not_parsed;
  }
  return ulo::result::kNoError;
}

// All four texts are read into a local, which starts with empty strings, and swapped in only after
// every one succeeds. A missing message therefore leaves out unchanged. No member is optional
// here, and WriteHelpMessages always writes all four.
ulo::ResultCode PbaSettings::ReadHelpMessages(const NodeRef& object, HelpMessages& out) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::ReadHelpMessages");
  HelpMessages read;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "passwordLogonHelp").AsString(read.passwordLogonHelp))
      << "passwordLogonHelp should be string";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "passwordChangeHelp").AsString(read.passwordChangeHelp))
      << "passwordChangeHelp should be string";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "passwordRecoveryHelp").AsString(read.passwordRecoveryHelp))
      << "passwordRecoveryHelp should be string";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "tokenLogonHelp").AsString(read.tokenLogonHelp))
      << "tokenLogonHelp should be string";
  out.passwordLogonHelp.swap(read.passwordLogonHelp);
  out.passwordChangeHelp.swap(read.passwordChangeHelp);
  out.passwordRecoveryHelp.swap(read.passwordRecoveryHelp);
  out.tokenLogonHelp.swap(read.tokenLogonHelp);
  return ulo::result::kNoError;
}

// All-or-nothing, like ReadHelpMessages: out changes only if all four flags are booleans.
ulo::ResultCode PbaSettings::ReadExtendedTestSettings(const NodeRef& object, ExtendedTestBootSettings& out) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::ReadExtendedTestSettings");
  ExtendedTestBootSettings read;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "shouldTestKeyboard").AsBool(read.shouldTestKeyboard))
      << "Failed to get shouldTestKeyboard";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "shouldTestMouse").AsBool(read.shouldTestMouse))
      << "Failed to get shouldTestMouse";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "shouldTestTokens").AsBool(read.shouldTestTokens))
      << "Failed to get shouldTestTokens";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(object, "shouldTestNetwork").AsBool(read.shouldTestNetwork))
      << "Failed to get shouldTestNetwork";
  out = read;
  return ulo::result::kNoError;
}

// Values go straight into this object's members with no staging copy. A failure partway leaves
// earlier groups updated and later ones as they were. The version is stored before it is checked,
// so a rejected file still leaves its number in version.
ulo::ResultCode PbaSettings::Load(const std::shared_ptr<settings::ISettingsAccessor>& accessor,
                                  bool acceptPreviousVersions) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::Load");
  ULO_FAIL_IF(fn, accessor == nullptr, ulo::result::kInvalidArgument) << "Failed to load PBA settings";
  std::shared_ptr<settings::impl::Document> document;
  ULO_RETURN_IF_FAILED(fn, accessor->Load(document)) << "Failed to load PBA settings";

  NodeRef pba;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(*document, "pba").AsObject(pba)) << "pba should be object";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "version").AsInteger(version)) << "Failed to parse version";
  // A newer version is always refused. An older one is refused unless acceptPreviousVersions is
  // set. For example, kCurrentVersion minus one loads only with the flag.
  ULO_FAIL_IF(fn, version > kCurrentVersion, ulo::result::kInvalidVersion)
      << "Could not load settings from future version " << version;
  ULO_FAIL_IF(fn, version < kCurrentVersion && !acceptPreviousVersions, ulo::result::kInvalidVersion)
      << "Could not load settings from previous version " << version;

  NodeRef test_boot;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "testBoot").AsObject(test_boot)) << "testBoot should be object";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(test_boot, "timeoutSeconds").AsInteger(testBoot.timeoutSeconds))
      << "Failed to parse timeoutSeconds";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(test_boot, "testMode").AsBool(testBoot.testMode))
      << "testMode should be boolean";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(test_boot, "precheckMode").AsBool(testBoot.precheckMode))
      << "precheckMode should be boolean";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(test_boot, "forceFail").AsBool(testBoot.forceFail))
      << "forceFail should be boolean";
  // Only versions above kPreviousVersion carry the four extended flags. For older files,
  // extendedTestBootSettings keeps whatever value it held before this call.
  if (version > kPreviousVersion) {
    // The flags are members of the "testBoot" object itself, next to timeoutSeconds, not a nested
    // object.
    ULO_RETURN_IF_FAILED(fn, ReadExtendedTestSettings(test_boot, extendedTestBootSettings))
        << "Failed to read extended test settings";
  }

  NodeRef resolution;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "recommendedResolution").AsObject(resolution))
      << "recommendedResolution should be object";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(resolution, "enabled").AsBool(recommendedResolution.enabled))
      << "enabled should be boolean";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(resolution, "width").AsInteger(recommendedResolution.width))
      << "Failed to parse width";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(resolution, "height").AsInteger(recommendedResolution.height))
      << "Failed to parse height";

  // ReadString replaces the text instead of adding to it. A missing member leaves the previous
  // hostName or localization in place while the load still fails.
  ULO_RETURN_IF_FAILED(fn, ReadString(pba, "hostName", hostName)) << "hostName should be string";
  ULO_RETURN_IF_FAILED(fn, ReadString(pba, "localization", localization)) << "localization should be string";

  // One NodeRef is reused for the four groups. Each AsObject call repoints it before the matching
  // reader runs.
  NodeRef group;
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "autoLogon").AsObject(group)) << "autoLogon should be object";
  ULO_RETURN_IF_FAILED(fn, ReadAutoLogon(group, autoLogon)) << "Failed to parse autoLogon";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "lastLogon").AsObject(group)) << "lastLogon should be object";
  ULO_RETURN_IF_FAILED(fn, ReadLastLogon(group, lastLogon)) << "Failed to parse lastLogon";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "inputLocales").AsObject(group)) << "inputLocales should be object";
  ULO_RETURN_IF_FAILED(fn, ReadInputLocales(group, inputLocales)) << "Failed to parse inputLocales";
  ULO_RETURN_IF_FAILED(fn, ObjectMemberGetter(pba, "helpMessages").AsObject(group)) << "helpMessages should be object";
  ULO_RETURN_IF_FAILED(fn, ReadHelpMessages(group, helpMessages)) << "Failed to parse helpMessages";
  return ulo::result::kNoError;
}

}  // namespace fde::boot
