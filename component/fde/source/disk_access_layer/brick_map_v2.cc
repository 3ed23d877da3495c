/*
 * Specific-state methods of the version-1 map, all working on the mask that follows the bitmap.
 * Extents become brick spans through ToBricks, except when state 0 is set, which rounds inward to
 * whole bricks. Runs combine bitmap and mask.
 */
#include "disk_access_layer/brick_map_v2.h"

namespace fde::disk_access_layer {

bool BrickMapV2::IsExtentSpecificStateClear(const Extent& extent) const noexcept {
  const BrickSpan span = ToBricks(extent);
  return bits::AllEqual(Mask(), span.first, span.count, false);
}

bool BrickMapV2::IsExtentSpecificStateSet(const Extent& extent) const noexcept {
  const BrickSpan span = ToBricks(extent);
  return bits::AllEqual(Mask(), span.first, span.count, true);
}

void BrickMapV2::SetExtentSpecificState(const Extent& extent, std::uint32_t state) noexcept {
  if (state != 0) {
    const BrickSpan span = ToBricks(extent);
    bits::Fill(Mask(), span.first, span.count, false);
    return;
  }
  const std::uint64_t b = params().brickSize;
  // Index of the first whole brick. With 4096-byte bricks, offset 1000 and length 10000 give first
  // 1 and last 11000 / 4096 = 2, so only brick 1 is marked.
  const std::uint64_t first = extent.offset / b + (extent.offset % b != 0 ? 1 : 0);
  const std::uint64_t last = (extent.offset + extent.length) / b;
  // An extent lying inside a single brick gives last <= first, so it marks nothing.
  if (last > first)
    bits::Fill(Mask(), static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first), true);
}

std::uint32_t BrickMapV2::GetBrickSpecificState(std::uint32_t brick) const noexcept {
  return bits::Get(Mask(), brick) ? 0 : 1;
}

BrickRun BrickMapV2::GetStateRun(std::uint32_t start, std::uint32_t* state, std::uint32_t* specificState) const noexcept {
  BrickRun run = BitmapRun(start, state);
  if (run.length == 0) {
    if (specificState != nullptr) *specificState = 1;
    return run;
  }
  // The run's specific state is taken from its first brick's mask bit. The length becomes what
  // bits::RunLength reports for that bit, up to the end of the bitmap run.
  const bool mask = bits::Get(Mask(), start);
  if (specificState != nullptr) *specificState = mask ? 0 : 1;
  run.length = bits::RunLength(Mask(), start, start + run.length, mask);
  return run;
}

ulo::ResultCode BrickMapV2::CopySpecificStatesFrom(const IBrickMap& other, std::uint32_t state) noexcept {
  ulo::trace::Operation op("fde::disk_access_layer::BrickMapV2::CopySpecificStatesFrom");
  ULO_FAIL_IF(op, !IsInitialized(), ulo::result::kInvalidArgument) << "brick map is not initialized";
  const BrickMapParams theirs = other.GetParams();
  if (theirs != params()) {
    auto line = op.Fail(ulo::result::kInvalidArgument);
    line << "inconsistent map params, other: ";
    if (line) {
      PrintBrickMapParams(line.record(), theirs);
      line << ", this: ";
      PrintBrickMapParams(line.record(), params());
    }
    return line;
  }
  const std::uint32_t count = other.GetBrickCount();
  for (std::uint32_t i = 0; i < count; ++i)
    if (other.GetBrickSpecificState(i) == state) bits::Put(Mask(), i, state == 0);
  return op.Return(0);
}

}  // namespace fde::disk_access_layer
