#pragma once
// The leading bytes of another aligned buffer, presented without copying: the custom MBR of
// a removable disk is the first sector of its portable image.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"

namespace fde::streams {

class AlignedBufferView final : public IAlignedBuffer {
 public:
  explicit AlignedBufferView(std::shared_ptr<IAlignedBuffer> parent) noexcept : parent_(std::move(parent)) {}

  const std::uint8_t* data() const noexcept override { return parent_->data(); }
  std::uint8_t* data() noexcept override { return parent_->data(); }
  std::uint32_t size() const noexcept override { return size_; }
  std::uint8_t alignment() const noexcept override { return parent_->alignment(); }

  // The view shows the parent's first `size` bytes; 0x80000046 (view unchanged) when that
  // exceeds the parent or the parent's data is not aligned as it says.
  ulo::ResultCode SetRange(std::uint32_t size) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(parent_->data());
    const std::uintptr_t mask = (std::uintptr_t{1} << parent_->alignment()) - 1;
    if (size > parent_->size() || (address & mask) != 0) return ulo::result::kInvalidArgument;
    size_ = size;
    return 0;
  }

 private:
  std::shared_ptr<IAlignedBuffer> parent_;
  std::uint32_t size_ = 0;
};

}  // namespace fde::streams
