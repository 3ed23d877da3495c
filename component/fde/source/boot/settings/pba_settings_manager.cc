/*
 * Keeps one PbaSettings for a volume and keeps the settings file on that volume in step with it.
 * Load fills the object from the file and marks it loaded; Save always rewrites the whole object
 * through a fresh accessor. Every setter first passes Validate (loaded, version current), then
 * changes the object in memory, then saves. If Save fails after a change, the change stays in
 * memory but not on the volume. MigrateFrom and ApplyLegacyAutoLogonSettings bring values in from
 * an older volume or host file and then save in the same way.
 */
#include "boot/settings/pba_settings_manager.h"

#include <memory>
#include <utility>

#include "boot/settings/legacy_settings_migration.h"
#include "boot/settings/settings_accessor.h"
#include "boot/settings/utf16_text.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// Loads the volume's settings file into `settings`, strictly or accepting older versions.
ulo::ResultCode LoadSettingsFile(ulo::trace::Operation& op, vfs::IVolume* volume, bool acceptPreviousVersions,
                                 PbaSettings& settings) noexcept {
  // A new accessor is created on each call, for the fixed settings path on `volume`.
  std::shared_ptr<settings::ISettingsAccessor> accessor;
  ULO_RETURN_IF_FAILED(op, settings::CreateSettingsAccessor(volume, kPbaSettingsPath, accessor))
      << "Could not create settings accessor";
  ULO_RETURN_IF_FAILED(op, settings.Load(accessor, acceptPreviousVersions)) << "Failed to load settings";
  return ulo::result::kNoError;
}

}  // namespace

// Lenient load used on an older volume: any version up to 6 is accepted, and the caller throws the
// object away on failure.
ulo::ResultCode LoadOldSettings(vfs::IVolume* volume, PbaSettings& settings) noexcept {
  ulo::trace::Operation op("fde::boot::LoadOldSettings");
  return op.Return(LoadSettingsFile(op, volume, true, settings));
}

ulo::ResultCode PbaSettingsManager::Load() noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::Load");
  // Read into a fresh object: a failed load leaves the settings (and loaded) as they were.
  PbaSettings read;
  // Strict load: only version 6 passes here, so a successful Load leaves a version that Validate
  // accepts.
  if (const ulo::ResultCode rc = LoadSettingsFile(op, volume_, false, read); ulo::Failed(rc)) return rc;
  settings_ = std::move(read);
  loaded_ = true;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PbaSettingsManager::Save() noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::Save");
  std::shared_ptr<settings::ISettingsAccessor> accessor;
  ULO_RETURN_IF_FAILED(op, settings::CreateSettingsAccessor(volume_, kPbaSettingsPath, accessor))
      << "Could not create settings accessor";
  ULO_RETURN_IF_FAILED(op, settings_.Save(accessor)) << "Failed to save settings";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode PbaSettingsManager::Validate() const noexcept {
  const ulo::trace::Function fn("fde::boot::PbaSettingsManager::Validate");
  // Every setter and MigrateFrom need a successful Load first.
  ULO_FAIL_IF(fn, !loaded_, ulo::result::kInvalidState) << "Settings not loaded";
  ULO_FAIL_IF(fn, settings_.version != PbaSettings::kCurrentVersion, ulo::result::kAccessDenied)
      << "Settings version is not current";
  return ulo::result::kNoError;
}

// Turning saving off also clears the stored user name before the file is written.
ulo::ResultCode PbaSettingsManager::SetLastUserNameSavingEnabled(bool enabled) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetLastUserNameSavingEnabled");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  settings_.SetLastUserNameSavingEnabled(enabled);
  return op.Return(Save());
}

ulo::ResultCode PbaSettingsManager::SetHostName(const ulo::types::wstring_t& hostName) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetHostName");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  ULO_RETURN_IF_FAILED(op, AssignUtf16(settings_.hostName, hostName.c_str(), hostName.size()))
      << "Failed to set host name";
  return op.Return(Save());
}

// Marks the domain as saved even when the new text is empty.
ulo::ResultCode PbaSettingsManager::SetDefaultDomainName(const ulo::types::wstring_t& domain) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetDefaultDomainName");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  ULO_RETURN_IF_FAILED(op, AssignUtf16(settings_.lastLogon.domain, domain.c_str(), domain.size()))
      << "Failed to set default domain name";
  settings_.lastLogon.domainSaved = true;
  return op.Return(Save());
}

// The four texts are set one by one with no staging; a failure midway leaves the earlier texts
// changed in memory and not saved.
ulo::ResultCode PbaSettingsManager::SetHelpMessages(const ulo::types::wstring_t& passwordLogonHelp,
                                                    const ulo::types::wstring_t& passwordChangeHelp,
                                                    const ulo::types::wstring_t& passwordRecoveryHelp,
                                                    const ulo::types::wstring_t& tokenLogonHelp) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetHelpMessages");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  HelpMessages& help = settings_.helpMessages;
  ULO_RETURN_IF_FAILED(op, AssignUtf16(help.passwordLogonHelp, passwordLogonHelp.c_str(), passwordLogonHelp.size()))
      << "Failed to set help messages";
  ULO_RETURN_IF_FAILED(op, AssignUtf16(help.passwordChangeHelp, passwordChangeHelp.c_str(), passwordChangeHelp.size()))
      << "Failed to set help messages";
  ULO_RETURN_IF_FAILED(op,
                       AssignUtf16(help.passwordRecoveryHelp, passwordRecoveryHelp.c_str(), passwordRecoveryHelp.size()))
      << "Failed to set help messages";
  ULO_RETURN_IF_FAILED(op, AssignUtf16(help.tokenLogonHelp, tokenLogonHelp.c_str(), tokenLogonHelp.size()))
      << "Failed to set help messages";
  return op.Return(Save());
}

ulo::ResultCode PbaSettingsManager::SetInputLocales(const InputLocales& locales) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetInputLocales");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  ULO_RETURN_IF_FAILED(op, settings_.SetInputLocales(locales)) << "Failed to set input locales";
  return op.Return(Save());
}

// Changes nothing itself; it rewrites the file from the current object.
ulo::ResultCode PbaSettingsManager::UpdateLocalizationsAndLayouts() noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::UpdateLocalizationsAndLayouts");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  return op.Return(Save());
}

ulo::ResultCode PbaSettingsManager::SetTestBootMode(std::uint8_t operationMode) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetTestBootMode");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  // Any mode other than kPrecheckOperationMode turns precheck off; testMode is left alone.
  settings_.testBoot.precheckMode = operationMode == kPrecheckOperationMode;
  return op.Return(Save());
}

ulo::ResultCode PbaSettingsManager::SetExtendedTestBootSettings(const ExtendedTestBootSettings& tests) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::SetExtendedTestBootSettings");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  settings_.extendedTestBootSettings = tests;
  return op.Return(Save());
}

ulo::ResultCode PbaSettingsManager::GetExtendedTestBootSettings(ExtendedTestBootSettings& out) const noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::GetExtendedTestBootSettings");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  out = settings_.extendedTestBootSettings;
  return op.Return(ulo::result::kNoError);
}

// First tries to read the old volume's settings file leniently and copy it. If that load fails for
// any reason, it falls back to the legacy files. A failed legacy step can leave settings_ partly
// changed, and nothing is saved then.
ulo::ResultCode PbaSettingsManager::MigrateFrom(vfs::IVolume& oldVolume) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::MigrateFrom");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  op.Note() << "Trying to migrate old settings in current format...";
  PbaSettings old;
  if (ulo::Succeeded(LoadOldSettings(&oldVolume, old))) {
    op.Note() << "Loaded old settings, version " << old.version;
    ULO_RETURN_IF_FAILED(op, settings_.MigrateFrom(old)) << "Failed to migrate settings";
  } else {
    op.Note() << "Trying to migrate old settings in legacy format...";
    ULO_RETURN_IF_FAILED(op, MigrateSettingsFromLegacyFormat(oldVolume, settings_)) << "Failed to migrate settings";
  }
  op.Note() << "PBA settings migration done";
  return op.Return(Save());
}

// Without the host file the settings are unchanged, but the file is still rewritten.
ulo::ResultCode PbaSettingsManager::ApplyLegacyAutoLogonSettings(const ulo::types::wstring_t& componentsFolder) noexcept {
  ulo::trace::Operation op("fde::boot::PbaSettingsManager::ApplyLegacyAutoLogonSettings");
  ULO_RETURN_IF_FAILED(op, Validate()) << "Settings validation failed";
  ULO_RETURN_IF_FAILED(op, MigrateAutoLogonFromLegacyFormat(componentsFolder, settings_))
      << "MigrateAutoLogonFromLegacyFormat failed";
  return op.Return(Save());
}

}  // namespace fde::boot
