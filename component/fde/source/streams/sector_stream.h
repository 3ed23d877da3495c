#pragma once
// A run of equal-sized sectors addressed by 64-bit sector numbers: raw disks, protected-area
// files, windows of other streams and the data streams of fault-tolerant containers.
//
// Contract: Read and Write cover exactly [first, first + count) inside [0, GetStreamSize());
// the buffer holds count x GetSectorSize() bytes at an address that is a multiple of
// 2^GetIoAlignment(). A successful call returns 0. No sector stream of the system changes
// its length: SetStreamSize answers 0x80000042.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"

namespace fde::streams {

class ISectorStream {
 public:
  virtual ulo::ResultCode Read(std::uint64_t first_sector, std::uint64_t sector_count, void* buffer) const noexcept = 0;
  virtual ulo::ResultCode Write(std::uint64_t first_sector, std::uint64_t sector_count, const void* data) noexcept = 0;
  // Length in sectors.
  virtual std::uint64_t GetStreamSize() const noexcept = 0;
  virtual ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept = 0;
  virtual std::uint16_t GetSectorSize() const noexcept = 0;
  // Base-2 logarithm of the buffer alignment Read and Write require (12: 4096 bytes).
  virtual std::uint8_t GetIoAlignment() const noexcept = 0;
  virtual ~ISectorStream() = default;

  // A zero-filled buffer of count x the stream's sector size bytes, aligned as the stream
  // requires: 0x80000046 when that is 0 bytes or does not fit 32 bits, 0x8000006C without
  // memory (and the allocation codes of AlignedBuffer::Allocate).
  static ulo::ResultCode AllocateAlignedBuffer(const ISectorStream& stream, AlignedBuffer& buffer,
                                               std::uint64_t sector_count) noexcept;

  // The same for byte_count bytes raised to whole sectors.
  static ulo::ResultCode AllocateAlignedBufferForBytes(const ISectorStream& stream, AlignedBuffer& buffer,
                                                       std::uint64_t byte_count) noexcept;
};

}  // namespace fde::streams
