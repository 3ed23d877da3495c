// Arbitrary sector images through the MBR/EBR and GPT parsers: whatever the tables say,
// the parsers answer with a result code and never read outside the image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "system/partitions/gpt_parser.h"
#include "system/partitions/mbr_parser.h"

namespace {

// The image as a disk: the first input byte picks the sector size, the rest are sectors.
class FuzzSectorStream final : public fde::streams::ISectorStream {
 public:
  // Copies the input and drops any trailing partial sector, so the stream holds whole sectors
  // only: 1000 bytes at 512 bytes per sector keep 512, one sector.
  FuzzSectorStream(const std::uint8_t* data, std::size_t size, std::uint16_t sectorSize)
      : bytes_(data, data + size), sectorSize_(sectorSize) {
    bytes_.resize((bytes_.size() / sectorSize_) * sectorSize_);
  }
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    if (!Valid(first, count, buffer)) return ulo::result::kInvalidArgument;
    if (count != 0) std::memcpy(buffer, bytes_.data() + first * sectorSize_, count * sectorSize_);
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override {
    return ulo::result::kNotSupported;
  }
  std::uint64_t GetStreamSize() const noexcept override { return bytes_.size() / sectorSize_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return 12; }

 private:
  // A read needs a buffer aligned to 4096 bytes and a sector range inside the image. The end >=
  // first test catches a first + count that wraps past 2^64.
  bool Valid(std::uint64_t first, std::uint64_t count, const void* buffer) const noexcept {
    if (buffer == nullptr || (reinterpret_cast<std::uintptr_t>(buffer) & 4095) != 0) return false;
    const std::uint64_t end = first + count;
    return end >= first && end <= GetStreamSize();
  }

  std::vector<std::uint8_t> bytes_;
  std::uint16_t sectorSize_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint16_t kSectorSizes[] = {512, 4096, 128, 64};
  // Bits 0-1 of the first byte pick the sector size and bit 2 picks recovery mode: 0x06 gives
  // 128-byte sectors with recovery on. Sectors of 64 or 128 bytes are smaller than an MBR, so the
  // MBR parser's size check gets exercised.
  const std::uint16_t sectorSize = kSectorSizes[data[0] & 3];
  const bool recoveryMode = (data[0] & 4) != 0;
  FuzzSectorStream stream(data + 1, size - 1, sectorSize);

  fde::system::storage::mbr::EbrList ebrs;
  fde::system::storage::mbr::PartitionList mbrPartitions;
  // An image with no whole sector still goes to the GPT parser, whose extent check refuses it, but
  // it never reaches the MBR parser.
  if (stream.GetStreamSize() > 0)
    fde::system::storage::mbr::ParseMbrPartitionsAndEbrList(nullptr, stream, ebrs, mbrPartitions, recoveryMode);

  fde::system::storage::gpt::PartitionList gptPartitions;
  fde::system::storage::gpt::ParseGptPartitions(nullptr, stream, gptPartitions);
  fde::streams::AlignedBuffer buffer;
  const std::uint8_t* header = nullptr;
  // Parses the entry array again in recovery mode, and only from a header the recognizer accepted,
  // as ParseGptPartitionsEx requires.
  if (fde::system::storage::gpt::GptRecognize(nullptr, stream, buffer, header) == 0 && header != nullptr) {
    fde::system::storage::gpt::PartitionList recovered;
    fde::system::storage::gpt::ParseGptPartitionsEx(nullptr, stream, header, recovered, true);
  }
  return 0;
}
