// A sound GPT header may claim a partition table of up to 4 GiB on a large disk. The
// collector holds and reads a bounded piece of the table at a time, whatever the claim (its
// heap is watched at every read, when its buffer is alive), and
// still finds the ESP wherever its entry lies: first, last, across two pieces, or in entries
// larger than a piece.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "deployment_support/fuzz/gpt_header_image.h"
#include "deployment_support/fuzz/sparse_sector_stream.h"
#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/result_codes.h"

namespace fde::deployment_support {
namespace {

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B as stored on disk.
constexpr std::array<std::uint8_t, 16> kEspType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                   0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr std::uint64_t kDiskBytes = std::uint64_t{16} << 30;
constexpr std::uint64_t kLargestPieceBytes = 64 * 1024;
constexpr std::uint64_t kEspSectors = 2048;
// The piece, the header and the collector's small allocations fit in this with room to spare.
constexpr std::size_t kHeapGrowthAllowed = 1024 * 1024;

// Bytes the C library has handed out and not taken back (the sanitizers' heaps report none).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Notes the most heap in use at any read, when the reader's buffer is alive.
class HeapWatchingStream final : public streams::ISectorStream {
 public:
  explicit HeapWatchingStream(std::shared_ptr<streams::ISectorStream> disk) : disk_(std::move(disk)) {}
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    peak_ = std::max(peak_, HeapInUse());
    return disk_->Read(first, count, buffer);
  }
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    return disk_->Write(first, count, data);
  }
  std::uint64_t GetStreamSize() const noexcept override { return disk_->GetStreamSize(); }
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override { return disk_->SetStreamSize(sectors); }
  std::uint16_t GetSectorSize() const noexcept override { return disk_->GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return disk_->GetIoAlignment(); }

  std::size_t peak() const noexcept { return peak_; }

 private:
  std::shared_ptr<streams::ISectorStream> disk_;
  mutable std::size_t peak_ = 0;
};

// The used part of an ESP entry: type GUID, unique GUID, StartingLBA, EndingLBA.
std::array<std::uint8_t, 48> EspEntry(std::uint64_t startingLba) {
  std::array<std::uint8_t, 48> entry{};
  std::copy(kEspType.begin(), kEspType.end(), entry.begin());
  const std::uint64_t endingLba = startingLba + kEspSectors - 1;
  for (int i = 0; i < 8; ++i) {
    entry[32 + i] = static_cast<std::uint8_t>(startingLba >> (8 * i));
    entry[40 + i] = static_cast<std::uint8_t>(endingLba >> (8 * i));
  }
  return entry;
}

TEST(GptLargeTable, IsReadInBoundedPiecesAndTheEspIsFoundAnywhereInIt) {
  struct Case {
    const char* name;
    std::uint16_t sectorSize;
    std::uint32_t count;
    std::uint32_t size;
    std::uint32_t espEntry;
    std::uint64_t reads;  // the header's included; 0: not checked
  };
  const Case cases[] = {
      // Stops at the ESP: the header and one piece.
      {"ESP first in a 1 GiB table", 512, 8u << 20, 128, 0, 2},
      {"ESP last in a 64 MiB table", 512, 1u << 19, 128, (1u << 19) - 1, 1 + 1024},
      {"ESP last in a 64 MiB table of 4096-byte sectors", 4096, 1u << 19, 128, (1u << 19) - 1, 1 + 1024},
      // Its used bytes 65500..65547 run across the first piece's end.
      {"ESP across two pieces", 512, 1000, 131, 500, 3},
      {"ESP in entries of 1 MiB", 512, 16, 1u << 20, 15, 1 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t ss = c.sectorSize;
    const std::uint64_t diskSectors = kDiskBytes / ss;
    const std::uint64_t tableSectors = (std::uint64_t{c.count} * c.size + ss - 1) / ss;
    fuzzing::GptHeaderFields fields;
    fields.alternateLba = diskSectors - 1;
    fields.partitionEntryLba = 2;
    fields.firstUsableLba = 2 + tableSectors;
    fields.lastUsableLba = diskSectors - 2;
    fields.numberOfPartitionEntries = c.count;
    fields.sizeOfPartitionEntry = c.size;
    auto stream = std::make_shared<fuzzing::SparseSectorStream>(diskSectors, c.sectorSize);
    stream->Place(ss, fuzzing::SealedGptHeader(fields));
    const std::uint64_t espStart = fields.firstUsableLba + 2048;
    stream->Place(2 * ss + std::uint64_t{c.espEntry} * c.size, EspEntry(espStart));
    auto watched = std::make_shared<HeapWatchingStream>(stream);
    fuzzing::StreamDisk disk(watched);
    metadata::UnencryptedAreasList areas;
    const std::size_t heapBefore = HeapInUse();
    ASSERT_EQ(GptCollectNonEncryptedAreas(disk, areas), 0);
    EXPECT_LE(watched->peak(), heapBefore + kHeapGrowthAllowed);
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[0].location, (fde::Extent{512, fields.firstUsableLba * ss - 512}));
    EXPECT_EQ(areas[1].location, (fde::Extent{espStart * ss, kEspSectors * ss}));
    EXPECT_EQ(areas[2].location, (fde::Extent{(diskSectors - 1) * ss, ss}));
    EXPECT_LE(stream->largestRead(), kLargestPieceBytes);
    if (c.reads != 0) {
      EXPECT_EQ(stream->reads(), c.reads);
    }
  }
}


// A table of 4 GiB or more, which could never be held in one buffer, stays refused from the
// header alone; one sector less is read up to its ESP.
TEST(GptLargeTable, OfFourGibibytesOrMoreIsRefusedFromTheHeader) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t size;
    bool refused;
  };
  const Case cases[] = {
      {"one sector short of 4 GiB", (0xFFFFFE00u) / 128, 128, false},
      {"4 GiB", 1u << 25, 128, true},
      {"4 GiB less a byte, in whole sectors 4 GiB", 0xFFFFFFFFu, 1, true},
      {"16 GiB", 1u << 22, 4096, true},
  };
  constexpr std::uint64_t kDiskSectors = (std::uint64_t{64} << 30) / 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t tableSectors = (std::uint64_t{c.count} * c.size + 511) / 512;
    fuzzing::GptHeaderFields fields;
    fields.alternateLba = kDiskSectors - 1;
    fields.partitionEntryLba = 2;
    fields.firstUsableLba = 2 + tableSectors;
    fields.lastUsableLba = kDiskSectors - 2;
    fields.numberOfPartitionEntries = c.count;
    fields.sizeOfPartitionEntry = c.size;
    auto stream = std::make_shared<fuzzing::SparseSectorStream>(kDiskSectors, 512);
    stream->Place(512, fuzzing::SealedGptHeader(fields));
    stream->Place(2 * 512, EspEntry(fields.firstUsableLba));
    fuzzing::StreamDisk disk(stream);
    metadata::UnencryptedAreasList areas;
    const ulo::ResultCode result = GptCollectNonEncryptedAreas(disk, areas);
    if (c.refused) {
      EXPECT_EQ(result, codes::kGptLayoutInvalid);
      EXPECT_EQ(stream->reads(), 1u) << "only the header is read";
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(areas.size(), 3u);
      EXPECT_EQ(stream->reads(), 2u);
    }
  }
}

}  // namespace
}  // namespace fde::deployment_support
