#pragma once
// The Windows the machine maker installed, as the simulated firmware recognises it: only what
// the maker wrote starts Windows, so a boot path that the programs left damaged or empty starts
// nothing at all.
//
// UEFI: the file the firmware chose is, byte for byte, the Windows boot manager or the fallback
// loader that the maker put on the EFI system partition.
// Legacy BIOS: sector 0 carries the maker's boot code (its partitioner leaves the 440 bytes
// zero), the 0x55AA signature, and a partition table whose one active entry the boot code
// loads (any other boot indicator than 0x00 and 0x80 makes it stop).

#include <cstdint>
#include <span>
#include <string>

namespace tools::machine_booter {

bool IsMadeWindowsBootManager(std::span<const std::uint8_t> file);

// Empty when the boot code of this sector 0 starts Windows; else what stops it.
std::string WhyMbrStartsNoWindows(std::span<const std::uint8_t> sector0);

}  // namespace tools::machine_booter
