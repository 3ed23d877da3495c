#pragma once
// The brick map of disk-access-layer version 1: the bitmap and, right after it, the
// specific-state mask (bit set = specific state 0, clear = specific state 1).

#include "disk_access_layer/in_memory_brick_map.h"

namespace fde::disk_access_layer {

class BrickMapV2 final : public InMemoryBrickMapBase<BrickMapV2, IBrickMap> {
 public:
  FDE_BRICK_MAP_TRACE_NAMES(BrickMapV2);

  // Header area + bitmap and mask, in whole sectors; `params` are valid.
  static std::uint32_t BufferSize(const BrickMapParams& params) noexcept {
    const BrickMapLayout layout = GetBrickMapLayout(params);
    return static_cast<std::uint32_t>(layout.headerArea + RoundUp(2ull * layout.bitmapBytes, params.sectorSize));
  }

  bool IsExtentSpecificStateClear(const Extent& extent) const noexcept override;
  bool IsExtentSpecificStateSet(const Extent& extent) const noexcept override;
  // State 0 marks only the bricks wholly inside the extent; any other state clears the mask
  // of every brick the extent touches.
  void SetExtentSpecificState(const Extent& extent, std::uint32_t state) noexcept override;
  std::uint32_t GetBrickSpecificState(std::uint32_t brick) const noexcept override;
  BrickRun GetStateRun(std::uint32_t start, std::uint32_t* state, std::uint32_t* specificState) const noexcept override;
  ulo::ResultCode CopySpecificStatesFrom(const IBrickMap& other, std::uint32_t state) noexcept override;
};

}  // namespace fde::disk_access_layer
