#pragma once
// A stand-in for the pre-boot components folder (the "pba" folder beside the program) and
// the crypto-module folder "aes256" beside it, as the pre-boot deployment reads them:
//   efi64\fde_boot.efi, fde_ld0.efi, fde_ld.efi, fde_proxy_ld.efi   PE images whose
//                                   FileDescription is "PBE EFI bootloader"
//   bios\mbr.bin (512 bytes), bios_ld.bin, bios_fv.bin             patterned bytes
//   product.txt, deploy.jsn, pba\pba.jsn (the current settings version with defaults)
//   ..\aes256\mildane.dll, ..\aes256\x64\mildane.dll               patterned bytes
// The real binaries come from outside this system; these only have their names, places and
// the version resource the deployment looks at.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tools::machine_maker {

// The sizes of the legacy-BIOS stand-ins.
inline constexpr std::size_t kStandInRealModeLoaderBytes = 1000;
inline constexpr std::size_t kStandInTianoImageBytes = 3000;

// The bytes of bios\mbr.bin and bios\bios_ld.bin: the simulated firmware recognises the
// encryption MBR's boot code and the real-mode loader that the deployment copies from them.
std::vector<std::uint8_t> StandInMbrTemplate();
std::vector<std::uint8_t> StandInRealModeLoader();

// Writes the folder (created when missing; files in it are replaced). Returns an empty
// string or the reason.
std::string MakePbaComponents(const std::filesystem::path& components);

}  // namespace tools::machine_maker
