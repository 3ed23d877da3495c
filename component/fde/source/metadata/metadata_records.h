#pragma once
// The fixed-size items of a disk's metadata, each kept as its exact stored bytes
// (little-endian) with typed accessors, and the initial state of new metadata.

#include <array>
#include <cstdint>
#include <vector>

#include "component/ulo/version.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/byte_order.h"
#include "metadata/metafile_format.h"
#include "metadata/unencrypted_areas.h"

namespace fde::metadata {

template <std::size_t N>
struct StoredRecord {
  static constexpr std::size_t kSize = N;
  std::array<std::uint8_t, N> bytes{};
  friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

// "BN": u64 creator version (four u16 parts, major first), 255 bytes of NUL-terminated text.
struct CreatorInfo : StoredRecord<263> {
  static constexpr std::uint32_t kStreamId = stream_id::kCreatorInfo;
  CreatorInfo() noexcept;
  std::uint64_t version() const noexcept { return detail::GetU64(bytes.data()); }
};

// "DZ": u64 reserved, u64 disk size, u32 brick size, u64 disk size for the brick map.
struct DiskSizeInfo : StoredRecord<28> {
  static constexpr std::uint32_t kStreamId = stream_id::kDiskSizeInfo;
  DiskSizeInfo() noexcept = default;
  DiskSizeInfo(std::uint64_t reserved, std::uint64_t disk_size, std::uint32_t brick_size,
               std::uint64_t brick_map_disk_size) noexcept {
    detail::PutU64(bytes.data(), reserved);
    detail::PutU64(bytes.data() + 8, disk_size);
    detail::PutU32(bytes.data() + 16, brick_size);
    detail::PutU64(bytes.data() + 20, brick_map_disk_size);
  }
  std::uint64_t disk_size() const noexcept { return detail::GetU64(bytes.data() + 8); }
  std::uint32_t brick_size() const noexcept { return detail::GetU32(bytes.data() + 16); }
  std::uint64_t brick_map_disk_size() const noexcept { return detail::GetU64(bytes.data() + 20); }
};

// "SI": secondary metafile location (28 bytes), u32 conversionState, u32 updateState.
struct DiskStateInfo : StoredRecord<36> {
  static constexpr std::uint32_t kStreamId = stream_id::kDiskStateInfo;
  mbr::MetafileLocation secondary_location() const noexcept { return mbr::MetafileLocation::Parse(bytes.data()); }
  void set_secondary_location(const mbr::MetafileLocation& l) noexcept {
    const auto b = l.Serialize();
    std::copy(b.begin(), b.end(), bytes.begin());
  }
  std::uint32_t conversion_state() const noexcept { return detail::GetU32(bytes.data() + 28); }
  void set_conversion_state(std::uint32_t v) noexcept { detail::PutU32(bytes.data() + 28, v); }
  std::uint32_t update_state() const noexcept { return detail::GetU32(bytes.data() + 32); }
  void set_update_state(std::uint32_t v) noexcept { detail::PutU32(bytes.data() + 32, v); }
};

// A u32 item ("AD", "TB", "EP").
template <std::uint32_t Id>
struct U32Record : StoredRecord<4> {
  static constexpr std::uint32_t kStreamId = Id;
  U32Record() noexcept = default;
  explicit U32Record(std::uint32_t v) noexcept { detail::PutU32(bytes.data(), v); }
  std::uint32_t value() const noexcept { return detail::GetU32(bytes.data()); }
};

// "SA" of version 300/301 metadata.
struct DiskServiceAreasRecord : StoredRecord<112> {
  static constexpr std::uint32_t kStreamId = stream_id::kDiskServiceAreas;
};

struct InitialState {
  CreatorInfo creatorInfo;
  DiskSizeInfo diskSizeInfo;
  UnencryptedAreas unencryptedAreas;
  std::uint32_t diskAccessLayerVersionInfo = 0;
  std::vector<std::uint8_t> originalMbr;
  std::vector<std::uint8_t> backupMbr;
};

}  // namespace fde::metadata
