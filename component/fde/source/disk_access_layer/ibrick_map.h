#pragma once
// A brick map: one bit per brick of a disk, 1 = encrypted, held in one aligned buffer whose
// layout is the brick-map journal's snapshot record, so that storing, copying and sending
// the map never converts it. V2 maps carry a second bit per brick, the specific-state mask.
//
// The state operations expect an initialised map with at least one brick, extents and brick
// indices below the brick count; they do not check.

#include <cstdint>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "disk_access_layer/brick_map_params.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"

namespace fde::disk_access_layer {

// {first byte, one past the last byte}.
using ByteRange = std::pair<const std::uint8_t*, const std::uint8_t*>;

// A run of bricks {start, length}.
struct BrickRun {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  friend bool operator==(const BrickRun&, const BrickRun&) = default;
};

class IBrickMap {
 public:
  virtual ~IBrickMap() = default;
  virtual BrickMapParams GetParams() const noexcept = 0;
  virtual std::uint32_t GetBrickCount() const noexcept = 0;
  // Widened to whole bricks; reaching the last brick it ends at the end of the disk.
  virtual Extent AlignExtentToBricks(const Extent& extent) const noexcept = 0;
  virtual bool IsExtentEncrypted(const Extent& extent) const noexcept = 0;
  virtual bool IsExtentNotEncrypted(const Extent& extent) const noexcept = 0;
  // State 1 encrypts every brick the extent touches; any other value clears them.
  virtual void SetExtentState(const Extent& extent, std::uint32_t state) noexcept = 0;
  virtual bool IsExtentSpecificStateClear(const Extent& extent) const noexcept = 0;
  virtual bool IsExtentSpecificStateSet(const Extent& extent) const noexcept = 0;
  virtual void SetExtentSpecificState(const Extent& extent, std::uint32_t state) noexcept = 0;
  virtual void SetBrickState(std::uint32_t brick, std::uint32_t state) noexcept = 0;
  virtual std::uint32_t GetBrickState(std::uint32_t brick) const noexcept = 0;
  virtual std::uint32_t GetBrickSpecificState(std::uint32_t brick) const noexcept = 0;
  // The bricks from `start` on that share both its state and its specific state.
  virtual BrickRun GetStateRun(std::uint32_t start, std::uint32_t* state, std::uint32_t* specificState) const noexcept = 0;
  // Copies a whole buffer in (the header area too); a longer source is cut.
  virtual ulo::ResultCode CopyDataFrom(ByteRange source) noexcept = 0;
  // Copies the whole buffer to the start of `target`; `size` learns the bytes needed even
  // when the target is too small.
  virtual ulo::ResultCode CopyDataTo(streams::IAlignedBuffer& target, std::uint32_t* size) const noexcept = 0;
  virtual ulo::ResultCode CopySpecificStatesFrom(const IBrickMap& other, std::uint32_t state) noexcept = 0;
  // The map's own buffer, owned by the map; null before Initialize.
  virtual streams::IAlignedBuffer* GetDataBuffer() const noexcept = 0;
  virtual std::uint64_t GetEncryptedSize() const noexcept = 0;
  virtual std::uint64_t GetNotEncryptedSize() const noexcept = 0;
};

}  // namespace fde::disk_access_layer
