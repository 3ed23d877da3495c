/*
 * Maps slot numbers to stream offsets. Initialize records the slot size and alignment; until then
 * the stride is 0, so GetSlotCount gives 0 and ReadSlot and WriteSlot refuse every index with
 * kInvalidArgument. Both accessors check the index against the slot count, which comes from the
 * stream size taken at construction, and then pass index times stride to the stream.
 */
#include "disk_access_layer/structured_storage.h"

#include <cstring>

#include "component/ulo/util/trace/operation.h"

namespace fde::disk_access_layer {

StructuredStorage::StructuredStorage(streams::IByteStream* stream) noexcept
    : stream_(stream), streamSize_(stream != nullptr ? stream->GetSize() : 0) {}

std::uint64_t StructuredStorage::Stride() const noexcept {
  const std::uint64_t unit = alignment_;
  if (unit == 0) return slotSize_;
  // Rounds the slot size up to the next multiple of the alignment, and the mask only does that for
  // a power-of-two alignment. For example, slot size 1000 with alignment 512 gives (1000 + 511) &
  // ~511 = 1024.
  return (std::uint64_t{slotSize_} + unit - 1) & ~(unit - 1);
}

std::uint64_t StructuredStorage::GetSlotCount() const noexcept {
  const std::uint64_t stride = Stride();
  // A zero stride (slot size 0 and no alignment) is caught here, so there is no division by zero.
  return stride == 0 ? 0 : streamSize_ / stride;
}

ulo::ResultCode StructuredStorage::Initialize(std::uint32_t slotSize, std::uint32_t alignment) noexcept {
  const ulo::trace::Function fn("fde::disk_access_layer::StructuredStorage::Initialize");
  slotSize_ = slotSize;
  alignment_ = alignment;
  ULO_FAIL_IF(fn, static_cast<std::uint32_t>(GetSlotCount()) == 0, ulo::result::kNotInitialized)
      << "Invalid stream size: " << streamSize_;
  return 0;
}

// Slot offsets are computed in 64 bits and a slot beyond the stream is refused: an offset
// wrapped at 4 GiB would land on the journal's first records.
ulo::ResultCode StructuredStorage::WriteSlot(std::uint32_t index, const streams::IAlignedBuffer& buffer) noexcept {
  if (index >= GetSlotCount()) return ulo::result::kInvalidArgument;
  return stream_->Write(index * Stride(), buffer.size(), buffer.data());
}

ulo::ResultCode StructuredStorage::ReadSlot(std::uint32_t index, std::uint32_t offsetInSlot,
                                            streams::IAlignedBuffer& buffer) const noexcept {
  if (index >= GetSlotCount()) return ulo::result::kInvalidArgument;
  const ulo::ResultCode rc = stream_->Read(index * Stride() + offsetInSlot, buffer.size(), buffer.data());
  // Only a media error is turned into zeros, and only while recoveryMode is set. Any other
  // failure, and a media error outside recovery, goes back to the caller unchanged.
  if (rc == ulo::result::kMediaError && recoveryMode) {
    std::memset(buffer.data(), 0, buffer.size());
    return 0;
  }
  return rc;
}

}  // namespace fde::disk_access_layer
