// Arbitrary sector images as the disk whose GPT regions are collected. Before the image is
// read, the harness reseals it: the partition entry array's CRC-32 and then the header's
// CRC-32 are recomputed over whatever the mutated bytes say, so that mutations of the
// header's fields and of the entries reach the collection instead of dying at the checksums.
// Whatever the header and the entries say, the answer is a result code, never a read outside
// the image; a collection that succeeds yields regions that lie inside the disk, in
// ascending order; one that fails leaves the list as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "ft/crc32.h"
#include "streams/test_support/memory_sector_stream.h"
#include "system/partitions/gpt_parser.h"

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

void WriteU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header sits at sector 1 and spans as many sectors as 92 bytes need; the parts of the
// entry array beyond the image count as absent (the reader fails on them anyway).
void Reseal(std::vector<std::uint8_t>& image, std::uint64_t sectorSize) {
  namespace gpt = fde::system::storage::gpt;
  const std::uint64_t headerSpan = (gpt::kMinimumHeaderSize + sectorSize - 1) / sectorSize * sectorSize;
  if (image.size() < sectorSize + headerSpan) return;
  std::uint8_t* header = image.data() + sectorSize;
  const gpt::Header fields = gpt::DecodeHeader(header);
  const std::uint64_t tableBytes = std::uint64_t{fields.numberOfPartitionEntries} * fields.sizeOfPartitionEntry;
  if (fields.partitionEntryLba < image.size() / sectorSize) {
    const std::uint64_t tableStart = fields.partitionEntryLba * sectorSize;
    const std::uint64_t covered = std::min<std::uint64_t>(tableBytes, image.size() - tableStart);
    if (covered == tableBytes) WriteU32(header + 88, fde::ft::Crc32(image.data() + tableStart, static_cast<std::uint32_t>(covered)));
  }
  const std::uint32_t headerSize = ReadU32(header + 12);
  if (headerSize < gpt::kMinimumHeaderSize || headerSize > headerSpan) return;
  WriteU32(header + 16, 0);
  WriteU32(header + 16, fde::ft::Crc32(header, headerSize));
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the sector size, the rest are the sectors.
  static constexpr std::uint16_t kSectorSizes[] = {512, 4096, 128, 64};
  const std::uint16_t sectorSize = kSectorSizes[data[0] & 3];
  const std::size_t sectors = (size - 1) / sectorSize;
  std::vector<std::uint8_t> image(data + 1, data + 1 + sectors * sectorSize);
  Reseal(image, sectorSize);
  auto stream = std::make_shared<fde::streams::test::MemorySectorStream>(sectors, sectorSize);
  if (!image.empty()) std::memcpy(stream->bytes().data(), image.data(), image.size());
  fde::deployment_support::fuzzing::StreamDisk disk(stream);
  fde::metadata::UnencryptedAreasList areas;
  if (fde::deployment_support::GptCollectNonEncryptedAreas(disk, areas) != 0) {
    Require(areas.size() == 0);
    return 0;
  }
  const std::uint64_t diskBytes = std::uint64_t{sectors} * sectorSize;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const fde::Extent& region = areas[i].location;
    Require(region.offset <= diskBytes && region.length <= diskBytes - region.offset);
    Require(region.offset >= previous);
    previous = region.offset;
  }
  return 0;
}
