#pragma once
// The boot log area: one header sector, then a ring of text sectors that the pre-boot
// programs append to. Every byte of the area, header included, is stored XORed with
// kBootLogMask. The pre-boot writer, this system's writer and its reader must agree on all of
// it, so it lives here once.
//
// Header sector, before masking (little-endian):
//   0  4  signature      "TOOB"
//   4  4  reserved       0; anything else marks the header as foreign
//   8  8  writePosition  text bytes ever appended
//  16  8  readPosition   writePosition at the last consuming read (never above it)
//  24     spaces, up to the last two bytes of the sector, which are CR LF
//
// Text byte P (counted over the log's whole life) is stored in data sector
// 1 + (P mod K) / s at byte P mod s, K = (sectors - 1) x s being the ring's capacity.

#include <cstddef>
#include <cstdint>
#include <span>

namespace fde::boot {

// "TOOB" read as a little-endian 32-bit value.
inline constexpr std::uint32_t kBootLogSignature = 0x424F4F54u;

// The mask byte. Fixed for good: changing it makes every existing log unreadable to one side.
inline constexpr std::uint8_t kBootLogMask = 0xA5;

// The header's fields and its CR LF: the smallest sector a boot log can live in.
inline constexpr std::size_t kBootLogHeaderFieldsSize = 24;
inline constexpr std::size_t kBootLogMinimumSectorSize = kBootLogHeaderFieldsSize + 2;

struct BootLogHeader {
  std::uint32_t signature = 0;
  std::uint32_t reserved = 0;
  std::uint64_t writePosition = 0;
  std::uint64_t readPosition = 0;

  friend bool operator==(const BootLogHeader&, const BootLogHeader&) = default;
};

// Reads the fields from the first 24 bytes of a plain (unmasked) header sector.
BootLogHeader DecodeBootLogHeader(std::span<const std::uint8_t, kBootLogHeaderFieldsSize> bytes) noexcept;
// Writes the fields into the first 24 bytes; the filler and line end are left alone.
void EncodeBootLogHeader(const BootLogHeader& header, std::span<std::uint8_t, kBootLogHeaderFieldsSize> bytes) noexcept;
// A whole plain header sector of an empty log: spaces, CR LF at the end, both positions 0.
// The sector is at least kBootLogMinimumSectorSize bytes.
void FormatEmptyBootLogHeaderSector(std::span<std::uint8_t> sector) noexcept;

// XORs every byte with kBootLogMask; applying it twice gives the bytes back.
void ToggleBootLogMask(std::span<std::uint8_t> bytes) noexcept;

// Where text byte `position` lives in a ring of `capacity` bytes over `sectorSize`-byte sectors.
struct BootLogPlace {
  std::uint64_t sector = 0;  // within the area: 1 to N - 1
  std::uint32_t offset = 0;  // within that sector
};
constexpr BootLogPlace PlaceOfBootLogPosition(std::uint64_t position, std::uint64_t capacity,
                                              std::uint16_t sectorSize) noexcept {
  return BootLogPlace{1 + (position % capacity) / sectorSize, static_cast<std::uint32_t>(position % sectorSize)};
}

}  // namespace fde::boot
