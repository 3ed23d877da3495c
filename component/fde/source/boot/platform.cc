/*
 * Maps a platform value to the folder holding its pre-boot binaries, or to a marker string.
 */
#include "boot/platform.h"

namespace fde::boot {

const char16_t* GetPlatformFolderName(std::uint32_t platform) noexcept {
  switch (platform) {
    case LegacyBios: return u"\\bios\\";
    case Efi32: return u"\\efi32\\";
    case Efi64: return u"\\efi64\\";
    default: return u"<UNSUPPORTED>";
  }
}

}  // namespace fde::boot
