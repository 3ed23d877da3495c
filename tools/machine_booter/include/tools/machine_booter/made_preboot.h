#pragma once
// The pre-boot's own code as the simulated firmware recognises it: the stand-in components
// that the machine maker writes (machine_maker --pba) and the deployment copies to the disk.
// A header alone proves nothing: a sector 0 whose code bytes are half the encryption MBR's and
// half another's (a write torn part way) runs neither.
//
// Legacy BIOS: bytes 0-349 of sector 0 are those of "bios\mbr.bin" (the layout header, the
// disk signature and the partition table follow them); the image's real-mode loader region
// holds "bios\bios_ld.bin", zeros after it.

#include <cstdint>
#include <span>

namespace tools::machine_booter {

bool IsEncryptionMbrBootCode(std::span<const std::uint8_t> sector0);
bool IsMadeRealModeLoader(std::span<const std::uint8_t> region);

}  // namespace tools::machine_booter
