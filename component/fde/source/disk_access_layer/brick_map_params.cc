#include "disk_access_layer/brick_map_params.h"

#include "endpoint/common/numeric.h"

namespace fde::disk_access_layer {
namespace {

constexpr bool IsPowerOfTwo(std::uint64_t v) noexcept { return v != 0 && (v & (v - 1)) == 0; }

// ceil(a / b) without the overflow of a + b - 1 near 2^64.
constexpr std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

bool BrickMapParams::IsValid() const noexcept {
  if (!IsPowerOfTwo(brickSize) || !IsPowerOfTwo(sectorSize)) return false;
  if (brickSize % sectorSize != 0) return false;
  return CeilDiv(diskSize, brickSize) < (std::uint64_t{1} << 32);
}

std::uint32_t BrickMapParams::GetBrickCount() const noexcept {
  return static_cast<std::uint32_t>(CeilDiv(diskSize, brickSize));
}

BrickMapLayout GetBrickMapLayout(const BrickMapParams& params) noexcept {
  const std::uint32_t n = params.GetBrickCount();
  return BrickMapLayout{n, static_cast<std::uint32_t>((std::uint64_t{n} + 7) / 8),
                        static_cast<std::uint32_t>(RoundUp(kBrickMapHeaderSize, params.sectorSize))};
}

ulo::TraceRecord& PrintByteCount(ulo::TraceRecord& record, std::uint64_t bytes) noexcept {
  return record.AppendNumber(bytes, 10, 1, 0).AppendString(" bytes");
}

ulo::TraceRecord& PrintBrickMapParams(ulo::TraceRecord& record, const BrickMapParams& params) noexcept {
  record.AppendString("BrickMapParams{");
  PrintByteCount(record, params.diskSize).AppendString(",");
  record.AppendNumber(params.brickSize, 10, 1, 0).AppendString(",");
  return record.AppendNumber(params.sectorSize, 10, 1, 0).AppendString(" bytes/sector}");
}

std::uint32_t CalculateBrickSize(std::uint64_t disk_size, std::uint16_t /*sector_size*/) noexcept {
  const std::uint8_t bits = static_cast<std::uint8_t>(numeric::FloorLog2(disk_size - 1) + 1);
  // Disks beyond 2^62 bytes (and a size of 0, taken as 2^64) would need a brick of 2^32
  // bytes, which a u32 cannot hold; they get the largest power of two it can.
  const unsigned exponent = (bits + 1u) / 2u;
  return std::uint32_t{1} << (exponent > 31 ? 31 : exponent);
}

}  // namespace fde::disk_access_layer
