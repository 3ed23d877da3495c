// Brick-map records come back from the journals on disk: parameters and buffer both as read.
// Input: u64 disk size, u32 brick size, u16 sector size (little-endian), then the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "disk_access_layer/brick_map_v1.h"
#include "disk_access_layer/brick_map_v2.h"

namespace {

// Little-endian read of n bytes, taken from the last byte down. For example, n = 2 with bytes 0x00
// 0x10 gives 0x1000 = 4096.
std::uint64_t Le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Runs one map class over a private copy of the buffer. It returns early on empty input, failed
// allocation, failed Initialize or a map with no bricks.
template <class Map>
void Exercise(const fde::disk_access_layer::BrickMapParams& params, const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<fde::streams::AlignedBuffer>();
  if (size == 0 || buffer->Allocate(0, static_cast<std::uint32_t>(size)) != 0) return;
  std::memcpy(buffer->data(), data, size);
  Map map;
  if (map.Initialize(params, buffer) != 0 || map.GetBrickCount() == 0) return;
  (void)map.GetEncryptedSize();
  std::uint32_t state = 0, specific = 0;
  // Walks the whole map one run at a time. The zero-length check stops the loop when a run makes
  // no progress.
  for (std::uint32_t start = 0; start < map.GetBrickCount();) {
    const auto run = map.GetStateRun(start, &state, &specific);
    if (run.length == 0) break;
    start += run.length;
  }
  const fde::Extent all{0, params.diskSize};
  (void)map.IsExtentEncrypted(all);
  (void)map.IsExtentSpecificStateSet(all);
  // Starting half a brick in exercises the inward rounding of state 0, and the extent spans half
  // the disk.
  map.SetExtentSpecificState(fde::Extent{params.brickSize / 2, params.diskSize / 2}, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parameters take 8 + 4 + 2 = 14 bytes. Inputs over 1 MiB are dropped, so the buffer size
  // fits the 32-bit allocation.
  if (size < 14 || size > (1u << 20)) return 0;
  const fde::disk_access_layer::BrickMapParams params{Le(data, 8), static_cast<std::uint32_t>(Le(data + 8, 4)),
                                                      static_cast<std::uint16_t>(Le(data + 12, 2))};
  // Both classes get the same bytes, but each Exercise copies them into its own buffer, so V2's
  // writes never reach V1.
  Exercise<fde::disk_access_layer::BrickMapV2>(params, data + 14, size - 14);
  Exercise<fde::disk_access_layer::BrickMapV1>(params, data + 14, size - 14);
  return 0;
}
