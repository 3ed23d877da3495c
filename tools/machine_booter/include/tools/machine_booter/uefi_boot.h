#pragma once
// What a UEFI machine runs of its boot disk besides the pre-boot itself.
//
// The firmware starts "EFI\Microsoft\Boot\bootmgfw.efi" of the EFI system partition, or
// "EFI\Boot\bootx64.efi" when that file is missing: the FDE loader (by its version resource)
// runs the pre-boot, a Windows boot manager the machine was made with starts Windows
// (made_windows.h), anything else nothing.
//
// After the pre-boot, whatever it did or failed to do, the FDE loader chains to the copy of the
// Windows boot manager that the deployment staged in the FDE folder: "winboot\bootmgfw.efi",
// or "winboot\bootx64.efi" when that copy is missing (the deployment copies each of the two
// boot manager files it found, and refuses when it finds neither). Windows starts only when
// the copy reached is, byte for byte, a boot manager the machine was made with; a damaged
// bootmgfw copy is no reason to take the other.

#include "component/ulo/types/string.h"
#include "tools/machine_booter/boot_path.h"

namespace tools::machine_booter {

// The firmware's choice; `esp` is the EFI system partition's path when there is one.
Step UefiFirmwareStart(ulo::types::wstring_t& esp);

// Where the FDE loader goes once the pre-boot is done.
Step FollowFdeLoaderChain(const ulo::types::wstring_t& esp);

}  // namespace tools::machine_booter
