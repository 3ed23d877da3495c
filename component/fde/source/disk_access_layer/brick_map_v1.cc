/*
 * Out-of-line parts of the version-0 map. Runs come from the bitmap alone and always report
 * specific state 1, and copying specific states is refused with kNotImplemented.
 */
#include "disk_access_layer/brick_map_v1.h"

namespace fde::disk_access_layer {

BrickRun BrickMapV1::GetStateRun(std::uint32_t start, std::uint32_t* state, std::uint32_t* specificState) const noexcept {
  if (specificState != nullptr) *specificState = 1;
  return BitmapRun(start, state);
}

ulo::ResultCode BrickMapV1::CopySpecificStatesFrom(const IBrickMap&, std::uint32_t) noexcept {
  ulo::trace::Operation op("fde::disk_access_layer::BrickMapV1::CopySpecificStatesFrom");
  return op.Fail(ulo::result::kNotImplemented) << "should not be called for V1!";
}

}  // namespace fde::disk_access_layer
