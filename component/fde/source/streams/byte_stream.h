#pragma once
// A run of bytes addressed by 64-bit offsets. Read and Write cover exactly
// [offset, offset + count) and move at most 2^32 - 1 bytes per call; no stream of the
// system grows by writing.

#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::streams {

class IByteStream {
 public:
  virtual ulo::ResultCode Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept = 0;
  virtual ulo::ResultCode Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept = 0;
  virtual std::uint64_t GetSize() const noexcept = 0;
  virtual ulo::ResultCode SetSize(std::uint64_t size) noexcept = 0;
  virtual ~IByteStream() = default;
};

}  // namespace fde::streams
