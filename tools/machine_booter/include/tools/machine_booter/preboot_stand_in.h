#pragma once
// The pre-boot environment's stand-in: one firmware boot of the simulated machine's boot
// disk (disk 0), played as the description's "preboot" section says.
//
// The firmware picks the boot path (uefi_boot.h, bios_boot.h): the pre-boot, Windows the
// machine was made with, or nothing. The pre-boot then reads the disk as the real programs do:
// the image's first sector from the MBR header, the image header, the boot log's place from it,
// the enabled tests from the image volume's "pba.jsn", and the metadata through the replica
// locations of the tag. It appends its lines to the boot log and sets the test-boot flags of
// the metadata. Whatever it managed, Windows then starts only through the Windows boot code
// that the loader kept: the staged boot manager copy on UEFI, the original sector 0 in the
// metadata on BIOS.

#include <filesystem>
#include <string>

#include "platform/boot.h"

namespace tools::machine_booter {

struct PreBootResult {
  bool ranPreBoot = false;  // the firmware started the pre-boot environment
  // Neither the firmware nor the loader's chain after the pre-boot reached Windows: the
  // machine stops there. Only a boot path followed to Windows clears it, so a boot that was
  // never judged starts nothing.
  bool nothingToStart = true;
  bool wrote = false;       // the boot log and the flags were written
  std::string summary;      // one line for the booter's report
  // Empty unless the pre-boot could not read or write what it needs; the loader's chain after
  // it still decides whether Windows starts.
  std::string error;
  // Empty unless the booter could not read the machine itself (the description's "preboot"
  // section, the boot disk's image): then it judged nothing, and the boot fails.
  std::string unreadable;
};

// Runs with the machine of `machineFolder` loaded in this process.
PreBootResult RunPreBootStandIn(const std::filesystem::path& machineFolder);

// The stand-in as the platform's boot registers it (platform::sim::SetPreBootCallback).
platform::sim::PreBootOutcome PreBootOutcomeOf(const std::filesystem::path& machineFolder);

}  // namespace tools::machine_booter
