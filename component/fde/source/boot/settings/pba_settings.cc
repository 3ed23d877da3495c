// The settings model's own changes: migration from a loaded older object and the setters
// that keep the model's invariants (a switch that is off empties its texts).

#include "boot/settings/pba_settings.h"

#include "boot/settings/input_locale_check.h"
#include "boot/settings/utf16_text.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// Empties the string in place, so a switch that is turned off leaves its texts empty.
void Empty(ulo_px::string16_t& text) noexcept { text.erase(0, text.size()); }

// Plain assignment that maps a throw to an out-of-memory code. Copying a string onto itself
// returns at once.
ulo::ResultCode CopyText(ulo::types::wstring_t& to, const ulo::types::wstring_t& from) noexcept {
  if (&to == &from) return ulo::result::kNoError;
  try {
    to = from;
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  return ulo::result::kNoError;
}

}  // namespace

// Accepts only version 5 or 6 and then copies field by field. `version` itself is not copied, so
// this object keeps its own. A failed copy returns at once, and the fields copied before it stay
// changed.
ulo::ResultCode PbaSettings::MigrateFrom(const PbaSettings& older) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::MigrateFrom");
  if (older.version == kPreviousVersion) {
    fn.Note() << "Migrating PBA settings from V5";
  } else if (older.version == kCurrentVersion) {
    fn.Note() << "Migrating PBA settings from V6 (current)";
  } else {
    return fn.Fail(ulo::result::kInvalidVersion) << "Don't know how to migrate from version " << older.version;
  }
  testBoot.timeoutSeconds = older.testBoot.timeoutSeconds;
  testBoot.precheckMode = older.testBoot.precheckMode;
  testBoot.testMode = older.testBoot.testMode;
  // forceFail is a switch of one test boot and is not carried over.
  recommendedResolution = older.recommendedResolution;
  ULO_RETURN_IF_FAILED(fn, hostName.assign_copy(older.hostName)) << "Not enough memory";
  ULO_RETURN_IF_FAILED(fn, localization.assign_copy(older.localization)) << "Not enough memory";
  autoLogon.enabled = older.autoLogon.enabled;
  ULO_RETURN_IF_FAILED(fn, autoLogon.login.assign_copy(older.autoLogon.login)) << "Not enough memory";
  ULO_RETURN_IF_FAILED(fn, autoLogon.password.assign_copy(older.autoLogon.password)) << "Not enough memory";
  lastLogon.domainSaved = older.lastLogon.domainSaved;
  ULO_RETURN_IF_FAILED(fn, lastLogon.domain.assign_copy(older.lastLogon.domain)) << "Not enough memory";
  lastLogon.userNameSavingEnabled = older.lastLogon.userNameSavingEnabled;
  lastLogon.userNameSaved = older.lastLogon.userNameSaved;
  ULO_RETURN_IF_FAILED(fn, lastLogon.userName.assign_copy(older.lastLogon.userName)) << "Not enough memory";
  // Self-migration skips the locale copy, just as CopyText skips copying a help text onto itself.
  if (&older != this) {
    try {
      inputLocales = older.inputLocales;
    } catch (...) {
      return fn.Fail(ulo::result::kOutOfMemory) << "Not enough memory";
    }
  }
  ULO_RETURN_IF_FAILED(fn, CopyText(helpMessages.passwordLogonHelp, older.helpMessages.passwordLogonHelp))
      << "Not enough memory";
  ULO_RETURN_IF_FAILED(fn, CopyText(helpMessages.passwordChangeHelp, older.helpMessages.passwordChangeHelp))
      << "Not enough memory";
  ULO_RETURN_IF_FAILED(fn, CopyText(helpMessages.passwordRecoveryHelp, older.helpMessages.passwordRecoveryHelp))
      << "Not enough memory";
  ULO_RETURN_IF_FAILED(fn, CopyText(helpMessages.tokenLogonHelp, older.helpMessages.tokenLogonHelp))
      << "Not enough memory";
  // Copied whichever of the two versions `older` has.
  extendedTestBootSettings = older.extendedTestBootSettings;
  return ulo::result::kNoError;
}

// The login is stored before the password, and `enabled` is set only after both have been stored.
ulo::ResultCode PbaSettings::EnableAutoLogon(const char16_t* login, const char16_t* password) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::EnableAutoLogon");
  ULO_RETURN_IF_FAILED(fn, AssignUtf16(autoLogon.login, login)) << "Failed to set login";
  ULO_RETURN_IF_FAILED(fn, AssignUtf16(autoLogon.password, password)) << "Failed to set password";
  autoLogon.enabled = true;
  return ulo::result::kNoError;
}

// Emptying both texts keeps the rule that a disabled auto-logon has no login or password.
void PbaSettings::DisableAutoLogon() noexcept {
  autoLogon.enabled = false;
  Empty(autoLogon.login);
  Empty(autoLogon.password);
}

void PbaSettings::SetLastUserNameSavingEnabled(bool enabled) noexcept {
  lastLogon.userNameSavingEnabled = enabled;
  if (!enabled) {
    Empty(lastLogon.userName);
    lastLogon.userNameSaved = false;
  }
}

ulo::ResultCode PbaSettings::SetInputLocales(const InputLocales& locales) noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettings::SetInputLocales");
  ULO_RETURN_IF_FAILED(fn, CheckInputLocales(locales)) << "Input locales check failed";
  // Reached only after the check, so even self-assignment must pass CheckInputLocales.
  if (&locales == &inputLocales) return ulo::result::kNoError;
  try {
    // The copy is built first, so a throw while copying leaves inputLocales untouched.
    InputLocales copy = locales;
    inputLocales = std::move(copy);
  } catch (...) {
    return fn.Fail(ulo::result::kOutOfMemory) << "Not enough memory";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::boot
