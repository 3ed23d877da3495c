// Disks whose GPT regions are collected. The first byte's bits 0-1 pick the sector size;
// with its bit 3 set, the read numbered by its bits 4-7 fails; its bit 2 picks how the rest
// of the input makes the disk:
//  - clear, an image: the rest is the disk's sectors. Before it is read the harness reseals
//    it (the entry array's CRC-32, then the header's, over whatever the mutated bytes say),
//    so that mutations reach the collection instead of dying at the checksums, while damaged
//    signatures and header sizes still reach the recognizer;
//  - set, a description: the disk's size and the header's fields, then entry bytes placed at
//    a chosen byte of the partition table (kDescriptionBytes tells the layout). The harness puts a sealed
//    header at LBA 1 of a sparse disk that reads as zeros elsewhere, so that large disks,
//    large claimed tables and an ESP far into them cost no more than a small image.
// Whatever the disk says, the answer is a result code, never a read outside the disk nor one
// larger than the collector's piece of the table; a layout refusal is traced with the field
// or the region at fault; a collection that succeeds yields regions that lie inside the
// disk, in ascending order, with the table's sectors inside the main or the backup area; one
// that fails leaves the list as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "deployment_support/fuzz/gpt_header_image.h"
#include "deployment_support/fuzz/sparse_sector_stream.h"
#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/result_codes.h"
#include "ft/crc32.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"
#include "system/partitions/gpt_parser.h"

namespace {

namespace gpt = fde::system::storage::gpt;
using fde::deployment_support::fuzzing::GptHeaderFields;

constexpr std::uint16_t kSectorSizes[] = {512, 4096, 128, 64};
constexpr std::uint8_t kDescribed = 4;
constexpr std::uint8_t kFailARead = 8;
// The collector's piece of the table; the header is read in fewer bytes.
constexpr std::uint64_t kLargestRead = 64 * 1024;
// Disks of up to 2^40 sectors: larger than any real one, small enough that byte offsets on
// them cannot wrap.
constexpr std::uint64_t kDiskSectorsMask = (std::uint64_t{1} << 40) - 1;

std::uint32_t ReadU32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint64_t ReadU64(const std::uint8_t* p) { return ReadU32(p) | std::uint64_t{ReadU32(p + 4)} << 32; }

void WriteU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Require(bool condition) {
  if (!condition) std::abort();
}

using fde::deployment_support::fuzzing::SparseSectorStream;

// The disk the collector reads and the header it was given.
struct Disk {
  std::shared_ptr<fde::streams::ISectorStream> stream;
  std::shared_ptr<SparseSectorStream> sparse;  // the same stream for a description
  std::uint64_t sectors = 0;
  std::uint16_t sectorSize = 0;
  GptHeaderFields header;
};

// The header sits at sector 1 and spans as many sectors as 92 bytes need; the parts of the
// entry array beyond the image count as absent (the reader fails on them anyway).
void Reseal(std::vector<std::uint8_t>& image, std::uint64_t sectorSize) {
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

Disk FromImage(const std::uint8_t* data, std::size_t size, std::uint16_t sectorSize) {
  Disk disk;
  disk.sectorSize = sectorSize;
  disk.sectors = size / sectorSize;
  std::vector<std::uint8_t> image(data, data + disk.sectors * sectorSize);
  Reseal(image, sectorSize);
  auto stream = std::make_shared<fde::streams::test::MemorySectorStream>(disk.sectors, sectorSize);
  if (!image.empty()) std::memcpy(stream->bytes().data(), image.data(), image.size());
  if (image.size() >= sectorSize + gpt::kMinimumHeaderSize) {
    const gpt::Header fields = gpt::DecodeHeader(image.data() + sectorSize);
    disk.header.firstUsableLba = fields.firstUsableLba;
    disk.header.lastUsableLba = fields.lastUsableLba;
    disk.header.partitionEntryLba = fields.partitionEntryLba;
    disk.header.numberOfPartitionEntries = fields.numberOfPartitionEntries;
    disk.header.sizeOfPartitionEntry = fields.sizeOfPartitionEntry;
  }
  disk.stream = std::move(stream);
  return disk;
}

// The description, little-endian: the disk's size in sectors (u64, cut to 40 bits),
// FirstUsableLBA, LastUsableLBA, PartitionEntryLBA (u64 each), NumberOfPartitionEntries,
// SizeOfPartitionEntry (u32 each), the byte of the table where the entry bytes begin (u64),
// then the entry bytes to the end of the input.
constexpr std::size_t kDescriptionBytes = 8 + 3 * 8 + 2 * 4 + 8;

// False when the input is too short for a description.
bool FromDescription(const std::uint8_t* data, std::size_t size, std::uint16_t sectorSize, Disk& disk) {
  if (size < kDescriptionBytes) return false;
  disk.sectorSize = sectorSize;
  disk.sectors = ReadU64(data) & kDiskSectorsMask;
  disk.header.alternateLba = disk.sectors == 0 ? 0 : disk.sectors - 1;
  disk.header.firstUsableLba = ReadU64(data + 8);
  disk.header.lastUsableLba = ReadU64(data + 16);
  disk.header.partitionEntryLba = ReadU64(data + 24);
  disk.header.numberOfPartitionEntries = ReadU32(data + 32);
  disk.header.sizeOfPartitionEntry = ReadU32(data + 36);
  const std::uint64_t entriesAt = ReadU64(data + 40);
  auto stream = std::make_shared<SparseSectorStream>(disk.sectors, sectorSize);
  const std::uint64_t tableStart = disk.header.partitionEntryLba * sectorSize;
  // Offsets that wrap land somewhere on the disk or past it, both of which are fair.
  stream->Place(tableStart + entriesAt, std::span(data + kDescriptionBytes, size - kDescriptionBytes));
  // Placed last, so entry bytes never hide it.
  stream->Place(sectorSize, fde::deployment_support::fuzzing::SealedGptHeader(disk.header));
  disk.stream = stream;
  disk.sparse = std::move(stream);
  return true;
}

// The regions of a collection that succeeded.
void CheckRegions(const Disk& disk, const fde::metadata::UnencryptedAreasList& areas) {
  const std::uint64_t ss = disk.sectorSize;
  const std::uint64_t diskBytes = disk.sectors * ss;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const fde::Extent& region = areas[i].location;
    Require(region.offset <= diskBytes && region.length <= diskBytes - region.offset);
    Require(region.offset >= previous);
    previous = region.offset;
  }
  // The main area starts at byte 512 whatever the sector size, so only sectors of 512 bytes
  // and more put the sectors after the header inside it.
  if (ss < 512) return;
  const GptHeaderFields& h = disk.header;
  const std::uint64_t tableBytes = std::uint64_t{h.numberOfPartitionEntries} * h.sizeOfPartitionEntry;
  const std::uint64_t tableBegin = h.partitionEntryLba * ss;
  const std::uint64_t tableEnd = tableBegin + (tableBytes + ss - 1) / ss * ss;
  const bool inMain = tableBegin >= 512 && tableEnd <= h.firstUsableLba * ss;
  const bool inBackup = tableBegin >= (h.lastUsableLba + 1) * ss && tableEnd <= diskBytes;
  Require(inMain || inBackup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Traced lines are formatted as in a real run, and kept for the refusal's check.
  static fde::streams::test::CapturingTracer tracer;
  tracer.Clear();
  if (size < 1) return 0;
  const std::uint16_t sectorSize = kSectorSizes[data[0] & 3];
  Disk disk;
  if ((data[0] & kDescribed) != 0) {
    if (!FromDescription(data + 1, size - 1, sectorSize, disk)) return 0;
  } else {
    disk = FromImage(data + 1, size - 1, sectorSize);
  }
  if ((data[0] & kFailARead) != 0) {
    auto faulty = std::make_shared<fde::streams::test::FaultInjectingSectorStream>(disk.stream);
    faulty->FailRead(data[0] >> 4);
    disk.stream = std::move(faulty);
  }
  fde::deployment_support::fuzzing::StreamDisk streamDisk(disk.stream);
  fde::metadata::UnencryptedAreasList areas;
  const ulo::ResultCode result = fde::deployment_support::GptCollectNonEncryptedAreas(streamDisk, areas);
  if (disk.sparse != nullptr) Require(disk.sparse->largestRead() <= kLargestRead);
  if (result != 0) {
    Require(areas.size() == 0);
    Require(result != fde::deployment_support::codes::kGptLayoutInvalid ||
            tracer.Contains("returned 0x80000075 code, message: GPT ") ||
            tracer.Contains("returned 0x80000075 code, message: Resulting GPT extents"));
    return 0;
  }
  CheckRegions(disk, areas);
  return 0;
}
