#pragma once
// Boot code of a plain MBR (source: boot_code/standard_mbr.asm): relocates itself, boots the
// active partition and prints "Invalid partition table", "Error loading operating system" or
// "Missing operating system" on failure. Its last three bytes are the messages' offsets
// within the 440 bytes, each less 256.

#include <array>
#include <cstddef>
#include <cstdint>

namespace fde::mbr {

inline constexpr std::size_t kStandardMbrBootCodeSize = 440;

extern const std::array<std::uint8_t, kStandardMbrBootCodeSize> StandardMbrBootCode;

}  // namespace fde::mbr
