#pragma once
// The boot disk as the firmware reaches it: the sectors of the disk image file, with no
// operating system (no volumes, no raw-write protection) in between.

#include <cstdint>
#include <memory>
#include <string>

#include "streams/sector_stream.h"

namespace tools::machine_booter {

class HostDiskStream final : public fde::streams::ISectorStream {
 public:
  // Null when the image cannot be opened for reading and writing (`error` says why).
  static std::shared_ptr<HostDiskStream> Open(const std::string& image, std::uint16_t sectorSize, std::string& error);
  ~HostDiskStream() override;

  ulo::ResultCode Read(std::uint64_t first_sector, std::uint64_t sector_count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t first_sector, std::uint64_t sector_count, const void* data) noexcept override;
  std::uint64_t GetStreamSize() const noexcept override { return sectors_; }
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override;
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return 0; }

  HostDiskStream(int fd, std::uint16_t sectorSize, std::uint64_t sectors) noexcept
      : fd_(fd), sectorSize_(sectorSize), sectors_(sectors) {}

 private:
  bool InRange(std::uint64_t first, std::uint64_t count) const noexcept;

  int fd_;
  std::uint16_t sectorSize_;
  std::uint64_t sectors_;
};

}  // namespace tools::machine_booter
