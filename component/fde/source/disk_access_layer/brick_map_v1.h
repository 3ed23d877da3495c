#pragma once
// The brick map of disk-access-layer version 0: the bitmap alone. It has no specific state;
// every brick reports specific state 1.

#include "disk_access_layer/in_memory_brick_map.h"

namespace fde::disk_access_layer {

class BrickMapV1 final : public InMemoryBrickMapBase<BrickMapV1, IBrickMap> {
 public:
  FDE_BRICK_MAP_TRACE_NAMES(BrickMapV1);

  // Header area + the bitmap, in whole sectors; `params` are valid.
  static std::uint32_t BufferSize(const BrickMapParams& params) noexcept {
    const BrickMapLayout layout = GetBrickMapLayout(params);
    return static_cast<std::uint32_t>(layout.headerArea + RoundUp(layout.bitmapBytes, params.sectorSize));
  }

  bool IsExtentSpecificStateClear(const Extent&) const noexcept override { return true; }
  bool IsExtentSpecificStateSet(const Extent&) const noexcept override { return false; }
  void SetExtentSpecificState(const Extent&, std::uint32_t) noexcept override {}
  std::uint32_t GetBrickSpecificState(std::uint32_t) const noexcept override { return 1; }
  BrickRun GetStateRun(std::uint32_t start, std::uint32_t* state, std::uint32_t* specificState) const noexcept override;
  ulo::ResultCode CopySpecificStatesFrom(const IBrickMap& other, std::uint32_t state) noexcept override;
};

}  // namespace fde::disk_access_layer
