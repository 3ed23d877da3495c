#pragma once
// The Windows the machine maker installed, as the simulated firmware recognises it: only what
// the maker wrote starts Windows, so a boot path that the programs left damaged or empty starts
// nothing at all.
//
// UEFI: the boot manager file reached is, byte for byte, the Windows boot manager or the
// fallback loader that the maker put on the EFI system partition.
// Legacy BIOS: sector 0 carries the maker's boot code (its partitioner leaves the 440 bytes
// zero) and ends in 0x55 0xAA; the boot code loads the one active entry of the partition table
// (any other boot indicator than 0x00 and 0x80 makes it stop), which must name a partition on
// the disk: a type, at least one sector, not sector 0 itself, nothing past the disk's end.

#include <cstdint>
#include <span>
#include <string>

namespace tools::machine_booter {

bool IsMadeWindowsBootManager(std::span<const std::uint8_t> file);

// Empty when the boot code of this sector 0, on a disk of `diskSectors` sectors, starts
// Windows; else what stops it.
std::string WhyMbrStartsNoWindows(std::span<const std::uint8_t> sector0, std::uint64_t diskSectors);

}  // namespace tools::machine_booter
