#pragma once
// The one way the pre-boot code changes the settings of a pre-boot FAT volume: "\pba\pba.jsn"
// is loaded once, and every change is written through at once, so after a successful call
// the file matches the settings in memory. The volume is borrowed and must stay open.
//
//   PbaSettingsManager manager(&volume);
//   if (Failed(manager.Load())) ...                  // only the current version loads
//   manager.SetHostName(u"WS-0042");                 // saved
//   manager.SetTestBootMode(kPrecheckOperationMode); // saved

#include <cstdint>

#include "boot/settings/pba_settings.h"
#include "boot/vfs/volume.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// The endpoint's one-byte operation mode: 2 is the pre-check, which the pre-boot
// environment runs as its "precheckMode".
inline constexpr std::uint8_t kPrecheckOperationMode = 2;

// The settings file inside every pre-boot volume.
inline constexpr const char16_t* kPbaSettingsPath = u"\\pba\\pba.jsn";

class PbaSettingsManager {
 public:
  explicit PbaSettingsManager(vfs::IVolume* volume) noexcept : volume_(volume) {}
  PbaSettingsManager(const PbaSettingsManager&) = delete;
  PbaSettingsManager& operator=(const PbaSettingsManager&) = delete;

  // Strict load of the current version; the manager is loaded afterwards.
  ulo::ResultCode Load() noexcept;
  // Writes the settings (the file must exist in the volume).
  ulo::ResultCode Save() noexcept;
  // 0x8000006A before a successful Load, 0x80000045 for settings of another version.
  ulo::ResultCode Validate() const noexcept;

  // Each of these validates, changes the settings and saves them.
  ulo::ResultCode SetLastUserNameSavingEnabled(bool enabled) noexcept;
  ulo::ResultCode SetHostName(const ulo::types::wstring_t& hostName) noexcept;
  // Also marks the domain as saved, an empty one included.
  ulo::ResultCode SetDefaultDomainName(const ulo::types::wstring_t& domain) noexcept;
  ulo::ResultCode SetHelpMessages(const ulo::types::wstring_t& passwordLogonHelp,
                                  const ulo::types::wstring_t& passwordChangeHelp,
                                  const ulo::types::wstring_t& passwordRecoveryHelp,
                                  const ulo::types::wstring_t& tokenLogonHelp) noexcept;
  ulo::ResultCode SetInputLocales(const InputLocales& locales) noexcept;
  // Rewrites the loaded settings unchanged, in the current format.
  ulo::ResultCode UpdateLocalizationsAndLayouts() noexcept;
  // precheckMode := (mode is the pre-check); testMode is left alone.
  ulo::ResultCode SetTestBootMode(std::uint8_t operationMode) noexcept;
  ulo::ResultCode SetExtendedTestBootSettings(const ExtendedTestBootSettings& tests) noexcept;
  // Validates; never saves.
  ulo::ResultCode GetExtendedTestBootSettings(ExtendedTestBootSettings& out) const noexcept;
  // Carries the settings of an older pre-boot volume over: its "pba.jsn" (version 5 or 6)
  // when it loads, else its legacy settings files; then saves. Nothing is saved on failure.
  ulo::ResultCode MigrateFrom(vfs::IVolume& oldVolume) noexcept;
  // "autolgn.txt" of the pre-boot components folder on the host, then saves.
  ulo::ResultCode ApplyLegacyAutoLogonSettings(const ulo::types::wstring_t& componentsFolder) noexcept;

  bool loaded() const noexcept { return loaded_; }
  const PbaSettings& settings() const noexcept { return settings_; }

 private:
  vfs::IVolume* volume_;
  bool loaded_ = false;
  PbaSettings settings_;
};

// Loads "\pba\pba.jsn" of a volume accepting older versions (for migration).
ulo::ResultCode LoadOldSettings(vfs::IVolume* volume, PbaSettings& settings) noexcept;

}  // namespace fde::boot
