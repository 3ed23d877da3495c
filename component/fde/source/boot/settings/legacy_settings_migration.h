#pragma once
// Rebuilding the current pre-boot settings from the files older pre-boot volumes kept
// instead of "pba.jsn": "\pba\settings.bin" (host name, input locales), "\pba\last_usr.txt"
// and "\pba\last_dmn.txt" (last logon), the four help texts under "\pba\help\" and
// "\pba\autolgn.txt" (auto-logon), all but settings.bin in UTF-16LE without a header. An
// absent user-name, domain or auto-logon file means the feature was off; a missing
// settings.bin or help text fails the migration. Only the settings in memory change.

#include "boot/settings/pba_settings.h"
#include "boot/vfs/volume.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// The five steps in order; the first failure ends it (earlier changes stay).
ulo::ResultCode MigrateSettingsFromLegacyFormat(vfs::IVolume& oldVolume, PbaSettings& settings) noexcept;

// "autolgn.txt" (UTF-8, login on line 1, password on line 2) in the pre-boot components
// folder of the host switches auto-logon on; without the file nothing changes.
ulo::ResultCode MigrateAutoLogonFromLegacyFormat(const ulo::types::wstring_t& componentsFolder,
                                                 PbaSettings& settings) noexcept;

}  // namespace fde::boot
