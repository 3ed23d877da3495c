// Arbitrary sector images as the disk whose GPT regions are collected: whatever the header
// and the entries say, the answer is a result code, never a read outside the image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "streams/test_support/memory_sector_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the sector size, the rest are the sectors.
  static constexpr std::uint16_t kSectorSizes[] = {512, 4096, 128, 64};
  const std::uint16_t sectorSize = kSectorSizes[data[0] & 3];
  auto stream = std::make_shared<fde::streams::test::MemorySectorStream>((size - 1) / sectorSize, sectorSize);
  if (!stream->bytes().empty()) std::memcpy(stream->bytes().data(), data + 1, stream->bytes().size());
  fde::deployment_support::fuzzing::StreamDisk disk(stream);
  fde::metadata::UnencryptedAreasList areas;
  fde::deployment_support::GptCollectNonEncryptedAreas(disk, areas);
  return 0;
}
