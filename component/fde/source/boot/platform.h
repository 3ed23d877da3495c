#pragma once
// The pre-boot platform of a machine and the folder of the pre-boot components that holds
// its binaries.

#include <cstdint>

namespace fde::boot {

// Only LegacyBios and Efi64 can carry the pre-boot environment.
enum Platform : std::uint32_t {
  PlatformNotSet = 0,
  LegacyBios = 1,
  Efi32 = 2,
  Efi64 = 3,
};

// "\bios\", "\efi32\" or "\efi64\"; "<UNSUPPORTED>" for any other value.
const char16_t* GetPlatformFolderName(std::uint32_t platform) noexcept;

constexpr bool IsEfiPlatform(std::uint32_t platform) noexcept { return platform == Efi32 || platform == Efi64; }

}  // namespace fde::boot
