#pragma once
// A small disk that carries the three journal areas: a memory disk, the fault-injecting
// stream over it, and the disk-access-layer stream set opened through the areas exactly as
// the drivers open it. Geometry: 4 MiB, bricks of 4 KiB, sectors of 512 bytes, so a
// snapshot record is 1 KiB (V1 and V2) and a user-data record 4608 bytes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "disk_access_layer/brick_map_params.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "disk_access_layer/user_data_record.h"
#include "ft/crc32.h"
#include "metadata/disk_access_layer_stream_set.h"
#include "streams/byte_stream.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::disk_access_layer::test {

inline constexpr std::uint64_t kDiskSize = 4ull << 20;
inline constexpr BrickMapParams kParams{kDiskSize, 4096, 512};
inline constexpr std::uint32_t kSnapshotRecordSize = 1024;
inline constexpr std::uint32_t kUserDataRecordSize = 4608;
inline constexpr std::uint64_t kBrickMapJournal1 = 64 * 1024;
inline constexpr std::uint64_t kBrickMapJournal2 = 128 * 1024;
inline constexpr std::uint64_t kUserDataJournal = 256 * 1024;
// Where test user data goes: past the journals.
inline constexpr std::uint64_t kDataStart = 1ull << 20;

struct JournalDisk {
  explicit JournalDisk(std::uint32_t snapshotSlots = 6, std::uint32_t userDataSlots = 8,
                       std::uint32_t userDataRecord = kUserDataRecordSize)
      : memory(std::make_shared<streams::test::MemorySectorStream>(kDiskSize / 512)),
        faulty(std::make_shared<streams::test::FaultInjectingSectorStream>(memory)) {
    const metadata::UnencryptedArea list[] = {
        metadata::UnencryptedArea(0, 512, metadata::predefined_area::MBR),
        metadata::UnencryptedArea(4096, 4096, metadata::predefined_area::Metadata0),
        metadata::UnencryptedArea(8192, 4096, metadata::predefined_area::Metadata1),
        metadata::UnencryptedArea(12288, 4096, metadata::predefined_area::Metadata2),
        metadata::UnencryptedArea(kBrickMapJournal1, std::uint64_t{snapshotSlots} * kSnapshotRecordSize,
                                  metadata::predefined_area::BrickMapJournal1),
        metadata::UnencryptedArea(kBrickMapJournal2, std::uint64_t{snapshotSlots} * kSnapshotRecordSize,
                                  metadata::predefined_area::BrickMapJournal2),
        metadata::UnencryptedArea(kUserDataJournal, std::uint64_t{userDataSlots} * userDataRecord,
                                  metadata::predefined_area::UserDataJournal),
    };
    metadata::UnencryptedAreasList areasList;
    for (const auto& area : list) EXPECT_EQ(areasList.append(area), 0);
    EXPECT_EQ(areas.Initialize(areasList), 0);
    EXPECT_EQ(metadata::OpenDiskAccessLayerStreamSet(faulty, areas, streams), 0);
  }

  // The same journals read again after a restart: straight over the memory disk.
  metadata::DiskAccessLayerStreamSet Reopen() const {
    metadata::DiskAccessLayerStreamSet set;
    EXPECT_EQ(metadata::OpenDiskAccessLayerStreamSet(memory, areas, set), 0);
    return set;
  }

  std::uint8_t* At(std::uint64_t offset) { return memory->bytes().data() + offset; }
  std::uint8_t* UserDataSlot(std::uint32_t slot) { return At(kUserDataJournal + std::uint64_t{slot} * kUserDataRecordSize); }
  std::uint8_t* SnapshotSlot(int instance, std::uint32_t slot) {
    return At((instance == 1 ? kBrickMapJournal1 : kBrickMapJournal2) + std::uint64_t{slot} * kSnapshotRecordSize);
  }

  std::shared_ptr<streams::test::MemorySectorStream> memory;
  std::shared_ptr<streams::test::FaultInjectingSectorStream> faulty;
  metadata::UnencryptedAreas areas;
  metadata::DiskAccessLayerStreamSet streams;
};

inline std::shared_ptr<IDiskAccessLayerSubsystem> MakeSubsystem() {
  std::shared_ptr<IDiskAccessLayerSubsystem> subsystem;
  EXPECT_EQ(CreateDiskAccessLayerSubsystem(subsystem), 0);
  return subsystem;
}

// A byte stream over memory that records every write it was given.
class RecordingByteStream final : public streams::IByteStream {
 public:
  struct Piece {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  ulo::ResultCode Read(std::uint64_t, std::uint32_t, void*) const noexcept override { return ulo::result::kNotSupported; }
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t count, const void* data) noexcept override {
    if (fail != 0) return fail;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    writes.push_back({offset, std::vector<std::uint8_t>(bytes, bytes + count)});
    return 0;
  }
  std::uint64_t GetSize() const noexcept override { return kDiskSize; }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

  std::vector<Piece> writes;
  ulo::ResultCode fail = 0;
};

// Writes a V2 or V1 user-data slot straight into the image, as a writer would have.
inline void PutUserDataSlot(JournalDisk& disk, std::uint32_t slot, std::uint64_t sequence, const Extent& location,
                            std::uint32_t type = kUserDataRecord, std::uint8_t fill = 0, bool v1 = false) {
  std::uint8_t* at = disk.UserDataSlot(slot);
  std::memset(at, 0, kUserDataRecordSize);
  std::memset(at, fill, kParams.brickSize);
  if (v1) {
    UserDataRecordHeaderV1 header{sequence, location, ChunkedCrc32(at, kParams.brickSize)};
    header.Encode(at + kParams.brickSize);
    return;
  }
  UserDataRecordHeaderV2 header;
  header.sequence = sequence;
  header.dataLocation = location;
  header.recordType = type;
  header.dataChecksum = type == kSyncDataRecord ? kNoDataChecksum : ft::Crc32(at, kParams.brickSize);
  header.headerChecksum = header.ComputeHeaderChecksum();
  header.Encode(at + kParams.brickSize);
}

// After a test changed the data of a V2 UserData slot: its checksums made to hold again.
inline void ResealUserDataSlot(JournalDisk& disk, std::uint32_t slot) {
  std::uint8_t* at = disk.UserDataSlot(slot);
  auto header = UserDataRecordHeaderV2::Decode(at + kParams.brickSize);
  header.dataChecksum = ft::Crc32(at, kParams.brickSize);
  header.headerChecksum = header.ComputeHeaderChecksum();
  header.Encode(at + kParams.brickSize);
}

inline void PutNoDataSlot(JournalDisk& disk, std::uint32_t slot) {
  std::uint8_t* at = disk.UserDataSlot(slot);
  std::memset(at, 0, kUserDataRecordSize);
  UserDataRecordHeaderV2 header;
  header.dataChecksum = kNoDataChecksum;
  header.recordType = kNoDataRecord;
  header.headerChecksum = header.ComputeHeaderChecksum();
  header.Encode(at + kParams.brickSize);
}

}  // namespace fde::disk_access_layer::test
