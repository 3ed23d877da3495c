#pragma once
// Removal of the FDE loader chain from the EFI system partition, in two steps: the start
// puts the Windows boot manager files back from the copies in "winboot" and holds the
// copies open; the finish closes them and deletes the FDE folder.

#include <cstdint>

#include "boot/uefi/esp_layout.h"
#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot::uefi {

// Puts `copy` in place of `target` through `temporary`; the open copy goes to `handle`. A
// copy that does not read as a Windows boot manager is never put in place: the target is kept
// and 0x8000006A returned. Without a copy the target is deleted, but only while it is the FDE
// loader: the Windows boot manager is never removed for want of a copy. Without the copies'
// folder a target that is not the FDE loader is kept as well; an FDE loader then stays and the
// path's error (0x80010103) is returned.
ulo::ResultCode RestoreBootManager(const ulo::types::wstring_t& copy, const ulo::types::wstring_t& temporary,
                                   const ulo::types::wstring_t& target, ulo::File& handle) noexcept;
// bootx64.efi first, then bootmgfw.efi. Both staged copies are judged before anything changes:
// - a copy that is there but does not read as a Windows boot manager (empty, cut short,
//   overwritten, a folder, unreadable) is damaged: refused (0x8000006A, the ESP's state does
//   not allow the removal), and the trace names the damaged copies;
// - the copies' folder holding neither copy while a boot manager file is the FDE loader:
//   refused (0x80010102), the copies were lost and the ESP would be left with nothing to start;
// - a copy missing beside a sound one: its boot manager was absent at deployment.
ulo::ResultCode ReplaceLoaders(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64) noexcept;
ulo::ResultCode StartRemoveV5(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64) noexcept;
ulo::ResultCode FinishRemoveV5(std::uint32_t diskNumber, ulo::File& bootmgfw, bool deleteBootDiskData,
                               ulo::File& bootx64) noexcept;
// Images of versions 3 and 4: only the FDE folder goes.
ulo::ResultCode FinishRemoveLegacy(std::uint32_t diskNumber) noexcept;

inline constexpr std::uint32_t kRestoreWindowsLoader = 1;
inline constexpr std::uint32_t kRestoreFdeLoader = 2;
// Whether the Windows loader (mode 1) or the FDE loader (any other mode) can be put back.
bool ShouldAllowToRestoreBootloaders(const ulo::types::wstring_t& esp, std::uint32_t mode) noexcept;

}  // namespace fde::boot::uefi
