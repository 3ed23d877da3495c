#pragma once
// Disk images for the partition parser tests: made by sfdisk and sgdisk in a temporary
// folder, read into memory as a sector stream, byte-patched, and compared with what
// `sfdisk --json` reports for the same image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ft/crc32.h"
#include "streams/sector_stream.h"
#include "tools/machine_maker/run_tool.h"

namespace fde::system::testing {

// A whole disk image in memory. Reads outside the image or into a buffer not aligned as
// the stream says are refused with 0x80000046, as the raw disk stream refuses them.
class ImageSectorStream final : public fde::streams::ISectorStream {
 public:
  ImageSectorStream(std::vector<std::uint8_t> bytes, std::uint16_t sectorSize)
      : bytes_(std::move(bytes)), sectorSize_(sectorSize) {}

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    if (!Valid(first, count, buffer)) return ulo::result::kInvalidArgument;
    // A parser that keeps reading past the limit is in a loop: it gets a media error (a
    // code no test expects) instead of the memory it would go on to fill.
    if (reads_ >= readLimit_) {
      ++refusedReads_;
      return ulo::result::kMediaError;
    }
    std::memcpy(buffer, bytes_.data() + first * sectorSize_, count * sectorSize_);
    ++reads_;
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    if (!Valid(first, count, data)) return ulo::result::kInvalidArgument;
    std::memcpy(bytes_.data() + first * sectorSize_, data, count * sectorSize_);
    return 0;
  }
  std::uint64_t GetStreamSize() const noexcept override { return bytes_.size() / sectorSize_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return 12; }

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::uint64_t reads() const { return reads_; }
  void SetReadLimit(std::uint64_t limit) { readLimit_ = limit; }
  std::uint64_t refusedReads() const { return refusedReads_; }

 private:
  bool Valid(std::uint64_t first, std::uint64_t count, const void* buffer) const noexcept {
    if (buffer == nullptr || (reinterpret_cast<std::uintptr_t>(buffer) & 4095) != 0) return false;
    const std::uint64_t end = first + count;
    return end >= first && end <= GetStreamSize();
  }

  std::vector<std::uint8_t> bytes_;
  std::uint16_t sectorSize_;
  mutable std::uint64_t reads_ = 0;
  std::uint64_t readLimit_ = ~std::uint64_t{0};
  mutable std::uint64_t refusedReads_ = 0;
};

inline void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutLe64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t GetLe32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}
inline std::uint64_t GetLe64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return GetLe32(b, at) | (static_cast<std::uint64_t>(GetLe32(b, at + 4)) << 32);
}

// A folder of its own under the temporary directory, removed at the end.
class ImageFolder {
 public:
  ImageFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("fde_partitions_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ImageFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(path, size);
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void RunOrFail(const std::vector<std::string>& arguments, const std::string& input = "") {
  const auto result = tools::machine_maker::RunTool(arguments, input);
  ASSERT_EQ(result.exit_code, 0) << arguments.front() << ": " << result.output;
}

// What `sfdisk --json` reports: one entry per partition in its order.
struct ReportedPartition {
  std::uint64_t start = 0;  // sectors
  std::uint64_t size = 0;   // sectors
  std::string type;         // "7", "5" (MBR) or the type GUID (GPT)
  bool bootable = false;
};

inline std::vector<ReportedPartition> SfdiskJson(const std::filesystem::path& image) {
  const auto result = tools::machine_maker::RunTool({"sfdisk", "--json", image.string()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  boost::property_tree::ptree tree;
  std::istringstream text(result.output);
  boost::property_tree::read_json(text, tree);
  std::vector<ReportedPartition> partitions;
  for (const auto& [unused, node] : tree.get_child("partitiontable.partitions")) {
    ReportedPartition p;
    p.start = node.get<std::uint64_t>("start");
    p.size = node.get<std::uint64_t>("size");
    p.type = node.get<std::string>("type");
    p.bootable = node.get<bool>("bootable", false);
    partitions.push_back(p);
  }
  return partitions;
}

// Re-seals a primary GPT header at LBA 1 (512-byte sectors) after a patch of its fields or
// of its entry array.
inline void ResealGpt(std::vector<std::uint8_t>& image, bool array, bool header) {
  const std::size_t h = 512;
  if (array) {
    const std::uint64_t lba = GetLe64(image, h + 72);
    const std::uint32_t count = GetLe32(image, h + 80);
    const std::uint32_t size = GetLe32(image, h + 84);
    PutLe32(image, h + 88, fde::ft::Crc32(image.data() + lba * 512, count * size));
  }
  if (header) {
    const std::uint32_t headerSize = GetLe32(image, h + 12);
    PutLe32(image, h + 16, 0);
    PutLe32(image, h + 16, fde::ft::Crc32(image.data() + h, headerSize));
  }
}

}  // namespace fde::system::testing
