#pragma once
// An in-memory disk: a sector stream over a byte vector, for tests. Accesses outside the
// stream, with a null or misaligned buffer, are refused with 0x80000046.

#include <cstdint>
#include <span>
#include <vector>

#include "streams/sector_stream.h"

namespace fde::streams::test {

class MemorySectorStream final : public ISectorStream {
 public:
  explicit MemorySectorStream(std::uint64_t sector_count, std::uint16_t sector_size = 512,
                              std::uint8_t io_alignment = 0);

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override;
  std::uint64_t GetStreamSize() const noexcept override { return sector_count_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return sector_size_; }
  std::uint8_t GetIoAlignment() const noexcept override { return io_alignment_; }

  // The whole image, sector 0 first; tests read, corrupt and restore it directly.
  std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t> sector(std::uint64_t index) noexcept {
    return {bytes_.data() + index * sector_size_, sector_size_};
  }

  std::uint64_t read_calls() const noexcept { return read_calls_; }
  std::uint64_t write_calls() const noexcept { return write_calls_; }

 private:
  bool IsValidAccess(std::uint64_t first, std::uint64_t count, const void* buffer) const noexcept;

  std::uint64_t sector_count_;
  std::uint16_t sector_size_;
  std::uint8_t io_alignment_;
  std::vector<std::uint8_t> bytes_;
  mutable std::uint64_t read_calls_ = 0;
  std::uint64_t write_calls_ = 0;
};

}  // namespace fde::streams::test
