#pragma once
// The I/O buffer of sector streams: zero-filled heap storage whose data address is a
// multiple of a power of two, as direct disk I/O demands.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "component/ulo/result/result_code.h"

namespace fde::streams {

class IAlignedBuffer {
 public:
  virtual const std::uint8_t* data() const noexcept = 0;
  virtual std::uint8_t* data() noexcept = 0;
  // Size in bytes.
  virtual std::uint32_t size() const noexcept = 0;
  // Base-2 exponent of the data address's alignment.
  virtual std::uint8_t alignment() const noexcept = 0;
  virtual ~IAlignedBuffer() = default;
};

class AlignedBuffer final : public IAlignedBuffer {
 public:
  AlignedBuffer() noexcept = default;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  AlignedBuffer(AlignedBuffer&&) noexcept = default;
  AlignedBuffer& operator=(AlignedBuffer&&) noexcept = default;
  ~AlignedBuffer() override = default;

  const std::uint8_t* data() const noexcept override { return data_; }
  std::uint8_t* data() noexcept override { return data_; }
  std::uint32_t size() const noexcept override { return size_; }
  std::uint8_t alignment() const noexcept override { return exponent_; }

  // Allocates zero-filled storage once: 0x80000046 for size 0 (or an exponent above 31),
  // 0x8000006A when the buffer already holds storage, 0x8000006C without memory.
  ulo::ResultCode Allocate(std::uint8_t exponent, std::uint32_t size) noexcept;

  // Replaces the storage (it may already hold some) with zero-filled storage of `size`
  // bytes, copying min(old, new) bytes when `keep_contents` is set. 0x80000046 for size 0,
  // 0x8000006C without memory; on failure the buffer is unchanged.
  ulo::ResultCode Reallocate(std::uint8_t exponent, std::uint32_t size, bool keep_contents) noexcept;

  // Becomes a copy of `source` (size, alignment, bytes); an empty source gives 0x80000046
  // and leaves this buffer unchanged.
  ulo::ResultCode CopyFrom(const IAlignedBuffer& source) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> raw_;
  std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint8_t exponent_ = 0;
};

// An empty buffer in a shared block; 0x8000004B when memory is exhausted.
ulo::ResultCode ConstructAlignedBuffer(std::shared_ptr<IAlignedBuffer>* out) noexcept;

// A buffer holding a copy of `bytes` with the given alignment; `out` is assigned only on
// success (an empty range gives 0x80000046).
ulo::ResultCode MakeAlignedBuffer(std::span<const std::uint8_t> bytes, std::uint8_t exponent,
                                  std::shared_ptr<IAlignedBuffer>* out) noexcept;

// {data(), data() + size()}.
inline std::span<std::uint8_t> MakeBufferView(IAlignedBuffer& buffer) noexcept {
  return {buffer.data(), buffer.size()};
}
inline std::span<const std::uint8_t> MakeBufferView(const IAlignedBuffer& buffer) noexcept {
  return {buffer.data(), buffer.size()};
}

}  // namespace fde::streams
