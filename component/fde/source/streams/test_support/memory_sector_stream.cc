/*
 * Implements an in-memory disk as one byte vector holding sector_count * sector_size bytes. Read
 * and Write check the range and the buffer alignment, then copy whole sectors between the vector
 * and the caller's buffer. Each method counts every call, including refused ones, so tests can
 * count disk accesses.
 */
#include "streams/test_support/memory_sector_stream.h"

#include <cstring>

namespace fde::streams::test {

MemorySectorStream::MemorySectorStream(std::uint64_t sector_count, std::uint16_t sector_size,
                                       std::uint8_t io_alignment)
    : sector_count_(sector_count),
      sector_size_(sector_size),
      io_alignment_(io_alignment),
      bytes_(static_cast<std::size_t>(sector_count * sector_size)) {}

bool MemorySectorStream::IsValidAccess(std::uint64_t first, std::uint64_t count, const void* buffer) const noexcept {
  if (buffer == nullptr) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  // The low io_alignment_ bits of the address must be zero. With 12, that means a multiple of
  // 4096.
  if ((address & ((std::uintptr_t{1} << io_alignment_) - 1)) != 0) return false;
  // The first test rejects a sum that wraps: first = 2^64 - 1 with count 2 would give 1 and
  // otherwise pass the bound.
  return first + count >= first && first + count <= sector_count_;
}

ulo::ResultCode MemorySectorStream::Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept {
  // The count is incremented before validation, so refused reads are counted too.
  ++read_calls_;
  if (!IsValidAccess(first, count, buffer)) return ulo::result::kInvalidArgument;
  // A zero count with a valid buffer succeeds without copying.
  if (count != 0) std::memcpy(buffer, bytes_.data() + first * sector_size_, count * sector_size_);
  return 0;
}

ulo::ResultCode MemorySectorStream::Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept {
  ++write_calls_;
  if (!IsValidAccess(first, count, data)) return ulo::result::kInvalidArgument;
  if (count != 0) std::memcpy(bytes_.data() + first * sector_size_, data, count * sector_size_);
  return 0;
}

}  // namespace fde::streams::test
