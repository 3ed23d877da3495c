#pragma once
// A disk of any size that holds only a few placed byte runs and reads as zeros elsewhere:
// for layouts that claim large structures on large disks without the memory to hold them.
// Accesses outside the stream or with a null buffer are refused with 0x80000046; writes
// are not supported. It counts reads and keeps the largest one, so a test can tell how much
// a reader asked for at once.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "streams/sector_stream.h"

namespace fde::deployment_support::fuzzing {

class SparseSectorStream final : public streams::ISectorStream {
 public:
  SparseSectorStream(std::uint64_t sectorCount, std::uint16_t sectorSize)
      : sectorCount_(sectorCount), sectorSize_(sectorSize) {}

  // `bytes` are read from byte `offset` of the disk on; a later run wins where runs meet.
  // Runs past the end of the disk are cut at it.
  void Place(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t diskBytes = sectorCount_ * sectorSize_;
    if (offset >= diskBytes) return;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), diskBytes - offset));
    runs_.push_back(Run{offset, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kept)});
  }

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    if (buffer == nullptr || first > sectorCount_ || count > sectorCount_ - first) return ulo::result::kInvalidArgument;
    ++reads_;
    largestRead_ = std::max(largestRead_, count * sectorSize_);
    const std::uint64_t begin = first * sectorSize_;
    const std::uint64_t end = begin + count * sectorSize_;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, end - begin);
    for (const Run& run : runs_) {
      const std::uint64_t from = std::max(begin, run.offset);
      const std::uint64_t to = std::min(end, run.offset + run.bytes.size());
      if (from < to) std::memcpy(out + (from - begin), run.bytes.data() + (from - run.offset), to - from);
    }
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override {
    return ulo::result::kNotSupported;
  }
  std::uint64_t GetStreamSize() const noexcept override { return sectorCount_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return 0; }

  std::uint64_t reads() const noexcept { return reads_; }
  // In bytes.
  std::uint64_t largestRead() const noexcept { return largestRead_; }

 private:
  struct Run {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };

  std::uint64_t sectorCount_;
  std::uint16_t sectorSize_;
  std::vector<Run> runs_;
  mutable std::uint64_t reads_ = 0;
  mutable std::uint64_t largestRead_ = 0;
};

}  // namespace fde::deployment_support::fuzzing
