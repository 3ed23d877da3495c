/*
 * Every helper builds on TestLocation, so the tag, the stream set and the initial state always
 * agree on where the three instances lie. NewDisk makes the zeroed disk, StreamSet cuts the three
 * instance windows from it, and CreateStore or OpenStore puts a metafile accessor on them.
 * WriteStream and ReadStream then move whole streams through that accessor, and Pattern and
 * TestInitialState supply fixed, recognisable content. Failures inside the helpers are recorded as
 * non-fatal expectations, so a helper still returns a value and the calling test goes on.
 */
#pragma once
// A small in-memory disk with three 64 KiB metafile instances, and helpers to make and
// reopen metadata on it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/metadata_stream_set.h"
#include "metadata/metafile_accessor.h"
#include "metadata/metafile_format.h"
#include "metadata/metadata_records.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::metadata::test {

// At offsets 0x10000, 0x30000 and 0x50000, each 64 KiB instance ends at 0x20000, 0x40000 or
// 0x60000. The three never overlap and all fit on the 1 MiB disk.
inline constexpr std::uint32_t kInstanceSize = 64 * 1024;
// 2048 sectors of 512 bytes; TestInitialState reports this times 512 as the disk size.
inline constexpr std::uint64_t kDiskSectors = 2048;  // 1 MiB

inline mbr::MetafileLocation TestLocation() {
  mbr::MetafileLocation location;
  location.offsets = {0x10000, 0x30000, 0x50000};
  location.size = kInstanceSize;
  return location;
}

// Byte i of the id is seed + i, wrapping modulo 256: seed 1 gives 1, 2, 3, ... Different seeds
// give ids of different disks.
inline mbr::DiskId TestDiskId(std::uint8_t seed = 1) {
  mbr::DiskId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

// On a failed build the expectation is recorded and the default-constructed tag is returned.
inline mbr::DiskTag TestTag(std::uint8_t seed = 1) {
  mbr::DiskTag tag;
  EXPECT_EQ(mbr::BuildDiskTag(TestDiskId(seed), TestLocation(), &tag), 0);
  return tag;
}

inline std::shared_ptr<streams::test::MemorySectorStream> NewDisk() {
  return std::make_shared<streams::test::MemorySectorStream>(kDiskSectors);
}

// Returns the set even when creation fails, so the caller sees the failure only through the
// recorded expectation.
inline MetadataStreamSet StreamSet(const std::shared_ptr<streams::ISectorStream>& disk) {
  MetadataStreamSet set;
  EXPECT_EQ(CreateMetadataStreamSet(disk, TestLocation(), &set), 0);
  return set;
}

// The seed picks the disk id, so CreateStore(disk, 9) writes a store that belongs to another disk
// than the default seed 1.
inline std::shared_ptr<MetafileAccessorBase> CreateStore(const std::shared_ptr<streams::ISectorStream>& disk,
                                                         std::uint8_t seed = 1) {
  std::shared_ptr<MetafileAccessorBase> accessor;
  EXPECT_EQ(CreateNewMetafileAndOpenStreamBasedMetafileAccessor(StreamSet(disk), TestTag(seed), &accessor), 0);
  return accessor;
}

// The three options go in as read-only, recovery and a pointer to a local flag. The flag reaches
// the caller only when non_fatal is given. The result code is returned rather than asserted, so
// tests can expect failures.
inline ulo::ResultCode OpenStore(const std::shared_ptr<streams::ISectorStream>& disk,
                                 std::shared_ptr<MetafileAccessorBase>* out, bool* non_fatal = nullptr,
                                 bool read_only = false, bool recovery = false) {
  bool flag = false;
  const ulo::ResultCode rc = OpenStreamBasedMetafileAccessor({read_only, recovery, &flag}, out, StreamSet(disk));
  if (non_fatal != nullptr) *non_fatal = flag;
  return rc;
}

// Copies the whole 64 KiB of one instance, so a test can snapshot it and later lay it back over
// the disk.
inline std::vector<std::uint8_t> InstanceBytes(const streams::test::MemorySectorStream& disk, int index) {
  const auto offset = static_cast<std::ptrdiff_t>(TestLocation().offsets[index]);
  return {disk.bytes().begin() + offset, disk.bytes().begin() + offset + kInstanceSize};
}

// Writes `bytes` as stream `id` in one committed transaction.
inline ulo::ResultCode WriteStream(MetafileAccessorBase& accessor, std::uint32_t id, const std::vector<std::uint8_t>& bytes,
                                   std::uint32_t token = 77) {
  // The guard is made right after Start, so every early return below leaves through it; only the
  // last line calls Commit.
  if (const ulo::ResultCode rc = accessor.Start(token); rc < 0) return rc;
  TransactionGuard guard(&accessor, token);
  std::shared_ptr<streams::IByteStream> stream;
  if (const ulo::ResultCode rc = accessor.OpenStreamAccessorInTransaction(&stream, id, token); rc < 0) return rc;
  // The stream is sized before writing, so it ends up exactly bytes.size() long. An empty vector
  // gives an empty stream, and then Write is skipped.
  if (const ulo::ResultCode rc = stream->SetSize(bytes.size()); rc < 0) return rc;
  if (!bytes.empty()) {
    if (const ulo::ResultCode rc = stream->Write(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()); rc < 0)
      return rc;
  }
  return guard.Commit();
}

// The buffer is sized from the stream itself, and Read is skipped for an empty stream.
inline std::vector<std::uint8_t> ReadStream(MetafileAccessorBase& accessor, std::uint32_t id) {
  std::shared_ptr<streams::IByteStream> stream;
  EXPECT_EQ(accessor.OpenStreamAccessor(&stream, id), 0);
  std::vector<std::uint8_t> bytes(stream->GetSize());
  if (!bytes.empty()) {
    EXPECT_EQ(stream->Read(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()), 0);
  }
  return bytes;
}

// Byte i is seed + 7 * i modulo 256: Pattern(4, 3) gives 3, 10, 17, 24. Different seeds give
// different bytes, so stored values cannot be mistaken for one another.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}


// A complete initial state for metadata at `location` on a disk of `disk_bytes`: every area a
// valid list needs, one custom area, and MBR images.
inline InitialState TestInitialState(const mbr::MetafileLocation& l = TestLocation(),
                                     std::uint64_t disk_bytes = kDiskSectors * 512) {
  InitialState state;
  state.diskSizeInfo = DiskSizeInfo(0, disk_bytes, 4096, disk_bytes);
  UnencryptedAreasList list;
  // The areas follow l. For the default location the metadata instances end at 0x60000, the
  // journals take 0x70000 to 0x76000, the audit log 0x80000 to 0x88000 and the custom area 0x90000
  // to 0x90800.
  for (const auto& area :
       {UnencryptedArea(0, 512, predefined_area::MBR), UnencryptedArea(l.offsets[0], l.size, predefined_area::Metadata0),
        UnencryptedArea(l.offsets[1], l.size, predefined_area::Metadata1),
        UnencryptedArea(l.offsets[2], l.size, predefined_area::Metadata2),
        UnencryptedArea(0x70000, 0x1000, predefined_area::BrickMapJournal1),
        UnencryptedArea(0x71000, 0x1000, predefined_area::BrickMapJournal2),
        UnencryptedArea(0x72000, 0x4000, predefined_area::UserDataJournal),
        UnencryptedArea(0x80000, 0x8000, predefined_area::AuditLog),
        UnencryptedArea(Extent{0x90000, 0x800}, kCustomAreaType, 1, 0)}) {
    // Each append is checked; on failure the list is still used.
    EXPECT_EQ(list.append(area), 0);
  }
  EXPECT_EQ(state.unencryptedAreas.Initialize(list), 0);
  state.diskAccessLayerVersionInfo = 1;
  // Seeds 11 and 22 make the two MBR images differ, so a getter that returns the wrong one fails
  // ExpectItems.
  state.originalMbr = Pattern(512, 11);
  state.backupMbr = Pattern(512, 22);
  return state;
}

}  // namespace fde::metadata::test
