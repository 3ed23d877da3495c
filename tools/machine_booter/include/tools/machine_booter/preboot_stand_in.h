#pragma once
// The pre-boot environment's stand-in: one firmware boot of the simulated machine's boot
// disk (disk 0), played as the description's "preboot" section says.
//
// UEFI starts whatever "EFI\Microsoft\Boot\bootmgfw.efi" on the EFI system partition is, or
// "EFI\Boot\bootx64.efi" when that file is missing: an FDE loader (by its version resource)
// runs the pre-boot, the Windows boot manager the machine was made with starts Windows
// (made_windows.h), anything else nothing. A legacy BIOS runs the MBR's boot code: the
// pre-boot when sector 0 holds a valid version 5 encryption header whose tag digest matches,
// Windows behind the boot code the machine was made with, else nothing. The pre-boot then reads the disk as the real
// programs do: the image's first sector from the MBR header, the image header, the boot log's
// place from it, the enabled tests from the image volume's "pba.jsn", and the metadata through
// the replica locations of the tag. It appends its lines to the boot log and sets the test-boot
// flags of the metadata.

#include <filesystem>
#include <string>

namespace tools::machine_booter {

struct PreBootResult {
  bool ranPreBoot = false;  // the firmware started the pre-boot environment
  // The firmware found neither the pre-boot nor Windows to start: the machine stops there.
  bool nothingToStart = false;
  bool wrote = false;       // the boot log and the flags were written
  std::string summary;      // one line for the booter's report
  std::string error;        // empty unless the pre-boot could not read or write what it needs
};

// Runs with the machine of `machineFolder` loaded in this process.
PreBootResult RunPreBootStandIn(const std::filesystem::path& machineFolder);

}  // namespace tools::machine_booter
