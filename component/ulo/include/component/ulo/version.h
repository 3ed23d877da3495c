#pragma once
// The version of the disk-encryption product this program carries: written into the log at
// start-up and into the on-disk structures that record their creator's version.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace ulo {

struct Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  // Passed around packed into 64 bits, the major part in the lowest 16 bits.
  constexpr std::uint64_t Packed() const noexcept {
    return std::uint64_t{major} | (std::uint64_t{minor} << 16) | (std::uint64_t{build} << 32) |
           (std::uint64_t{revision} << 48);
  }
  static constexpr Version FromPacked(std::uint64_t packed) noexcept {
    return Version{static_cast<std::uint16_t>(packed), static_cast<std::uint16_t>(packed >> 16),
                   static_cast<std::uint16_t>(packed >> 32),
                   static_cast<std::uint16_t>(packed >> 48)};
  }
  friend constexpr bool operator==(const Version&, const Version&) = default;
};

Version GetProductVersion() noexcept;

// Writes "major.minor.build.revision"; returns 0. Throws std::bad_alloc when the string
// cannot grow.
ResultCode FormatVersion(Version version, types::basic_string_t<char16_t>& out);

}  // namespace ulo
