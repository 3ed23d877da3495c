#pragma once
// The disk tag: 52 bytes, little-endian, no padding, stored in the encryption MBR header, the
// metafile header and the audit log.
//
//   0  8  magic "QVFDE=3=" (no terminator)
//   8 16  disk id, in stored order
//  24 28  metafile location: u64 offsets of replicas 1, 2, 3 and the u32 replica size

#include <array>
#include <cstddef>
#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::mbr {

inline constexpr std::array<std::uint8_t, 8> kDiskTagMagic = {'Q', 'V', 'F', 'D', 'E', '=', '3', '='};

// Where the three metadata replicas lie, in bytes from the start of the disk.
struct MetafileLocation {
  static constexpr std::size_t kSize = 28;

  std::array<std::uint64_t, 3> offsets{};
  std::uint32_t size = 0;

  // Replica size and offsets non-zero multiples of 512, no extent wrapping past 2^64, and
  // the three replicas pairwise disjoint (touching is fine).
  bool IsValid() const noexcept;

  std::array<std::uint8_t, kSize> Serialize() const noexcept;
  // `bytes` points at kSize readable bytes.
  static MetafileLocation Parse(const std::uint8_t* bytes) noexcept;

  friend bool operator==(const MetafileLocation&, const MetafileLocation&) = default;
};

using DiskId = std::array<std::uint8_t, 16>;

// The tag as its 52 stored bytes; the accessors decode fields on demand so that a tag read
// from disk is kept exactly as found.
class DiskTag {
 public:
  static constexpr std::size_t kSize = 52;
  static constexpr std::size_t kDiskIdOffset = 8;
  static constexpr std::size_t kLocationOffset = 24;

  DiskTag() noexcept = default;  // all 52 bytes zero
  // `bytes` points at kSize readable bytes.
  static DiskTag FromBytes(const std::uint8_t* bytes) noexcept;

  // Magic present, a disk id with a non-zero byte and a valid metafile location.
  bool IsValid() const noexcept;

  DiskId GetDiskId() const noexcept;
  MetafileLocation GetMetafileLocation() const noexcept;

  const std::array<std::uint8_t, kSize>& bytes() const noexcept { return bytes_; }
  std::array<std::uint8_t, kSize>& bytes() noexcept { return bytes_; }

  friend bool operator==(const DiskTag&, const DiskTag&) = default;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// Builds the tag of a disk. 0x80000046 for an invalid location or an all-zero disk id, and
// `tag` is left untouched; else 0.
ulo::ResultCode BuildDiskTag(const DiskId& disk_id, const MetafileLocation& location, DiskTag* tag) noexcept;

}  // namespace fde::mbr
