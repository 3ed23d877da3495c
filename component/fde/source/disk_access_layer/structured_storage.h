#pragma once
// A byte stream cut into equal numbered slots: the journals keep one record per slot and
// read and write whole slots by number. Slot k occupies [k x stride, (k + 1) x stride),
// stride being the slot size raised to a multiple of the alignment; bytes after the last
// whole slot are never used.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/byte_stream.h"

namespace fde::disk_access_layer {

class StructuredStorage {
 public:
  // Refers to `stream` without owning it; its size is taken now and not read again.
  explicit StructuredStorage(streams::IByteStream* stream) noexcept;

  // 0x8000006b and "Invalid stream size: " when the stream holds no whole slot.
  ulo::ResultCode Initialize(std::uint32_t slotSize, std::uint32_t alignment) noexcept;
  std::uint64_t GetSlotCount() const noexcept;
  // The whole buffer at the start of slot `index`.
  ulo::ResultCode WriteSlot(std::uint32_t index, const streams::IAlignedBuffer& buffer) noexcept;
  // The whole buffer from `offsetInSlot` bytes into slot `index`. In recovery mode an
  // unreadable slot (media error) reads as zeros, which no journal takes for a record.
  ulo::ResultCode ReadSlot(std::uint32_t index, std::uint32_t offsetInSlot, streams::IAlignedBuffer& buffer) const noexcept;

  // Set by the brick-map journal for the length of a recovery scan.
  bool recoveryMode = false;

 private:
  std::uint64_t Stride() const noexcept;

  streams::IByteStream* stream_;
  std::uint64_t streamSize_;
  std::uint32_t slotSize_ = 0;
  std::uint32_t alignment_ = 0;
};

}  // namespace fde::disk_access_layer
