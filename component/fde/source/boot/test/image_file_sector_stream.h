/*
 * Adapts a host file to the sector stream interface so tests can build a pre-boot image in a file
 * that host tools inspect afterwards. Sector n starts at byte n times the sector size. The sector
 * count is fixed when the stream is constructed, and any request to resize it is refused.
 */
#pragma once
// A sector stream over a host image file, for the tests that hand the image to dosfstools
// and mtools afterwards.

#include <cstdint>
#include <fstream>
#include <string>

#include "streams/sector_stream.h"

namespace fde::boot::test {

class ImageFileSectorStream final : public streams::ISectorStream {
 public:
  ImageFileSectorStream(const std::string& path, std::uint64_t sector_count, std::uint16_t sector_size = 512)
      : sector_count_(sector_count), sector_size_(sector_size) {
    // Opening with in and out together does not create the file, so it must already exist at full
    // size; otherwise is_open() reports false.
    file_.open(path, std::ios::in | std::ios::out | std::ios::binary);
  }

  bool is_open() const { return file_.is_open(); }

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    // Refuses any range that ends past the fixed sector count, even if the host file is longer.
    if (buffer == nullptr || first + count > sector_count_) return ulo::result::kInvalidArgument;
    // Clears failbit left by an earlier failed call; without this, every later seek and read would
    // fail as well.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(first * sector_size_));
    file_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count * sector_size_));
    // A short read, such as from a file smaller than the sector count, leaves the stream failed
    // and is reported as a media error.
    return file_ ? 0 : ulo::result::kMediaError;
  }
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    if (data == nullptr || first + count > sector_count_) return ulo::result::kInvalidArgument;
    file_.clear();
    file_.seekp(static_cast<std::streamoff>(first * sector_size_));
    file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(count * sector_size_));
    // Flushes after each write so that separate readers of the same host file see the data at
    // once.
    file_.flush();
    return file_ ? 0 : ulo::result::kMediaError;
  }
  std::uint64_t GetStreamSize() const noexcept override { return sector_count_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return sector_size_; }
  std::uint8_t GetIoAlignment() const noexcept override { return 0; }

 private:
  // Mutable because the const Read still moves the stream's position and changes its state flags.
  mutable std::fstream file_;
  std::uint64_t sector_count_;
  std::uint16_t sector_size_;
};

}  // namespace fde::boot::test
