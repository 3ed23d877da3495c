#pragma once
// The geometry a brick map is built for, and the sizes derived from it.

#include <cstdint>

#include "component/ulo/util/trace/trace_record.h"

namespace fde::disk_access_layer {

struct BrickMapParams {
  std::uint64_t diskSize = 0;
  std::uint32_t brickSize = 0;
  std::uint16_t sectorSize = 0;

  // A power-of-two brick that holds whole sectors of a power-of-two size, and fewer than
  // 2^32 bricks. Parameters may come from disk: nothing is sized before this holds.
  bool IsValid() const noexcept;

  // ceil(diskSize / brickSize), truncated to 32 bits; brickSize is not 0.
  std::uint32_t GetBrickCount() const noexcept;

  friend bool operator==(const BrickMapParams&, const BrickMapParams&) = default;
};

// The snapshot header of the brick-map journal that heads every map buffer.
inline constexpr std::uint32_t kBrickMapHeaderSize = 46;

// Smallest multiple of `unit` (a power of two) not below `value`.
constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) noexcept {
  return (value + unit - 1) & ~(unit - 1);
}

// Byte layout of a map buffer for valid parameters: the header area, then the bitmap of
// `bitmapBytes` bytes, then (V2) the specific-state mask of as many bytes.
struct BrickMapLayout {
  std::uint32_t brickCount;
  std::uint32_t bitmapBytes;
  std::uint32_t headerArea;
};
BrickMapLayout GetBrickMapLayout(const BrickMapParams& params) noexcept;

// "N bytes"
ulo::TraceRecord& PrintByteCount(ulo::TraceRecord& record, std::uint64_t bytes) noexcept;
// "BrickMapParams{N bytes,B,S bytes/sector}"
ulo::TraceRecord& PrintBrickMapParams(ulo::TraceRecord& record, const BrickMapParams& params) noexcept;

// The advised brick size of a disk of `disk_size` bytes: 2^ceil(n / 2) with n the bit length
// of disk_size - 1, so that brick size and brick count are both about sqrt(disk_size). The
// sector size does not enter the rule.
std::uint32_t CalculateBrickSize(std::uint64_t disk_size, std::uint16_t sector_size) noexcept;

}  // namespace fde::disk_access_layer
