#pragma once
// The on-disk form of one metafile instance (replica). All integers little-endian; offsets
// in bytes from the first byte of the instance; 512 is the fixed granularity of the format.
//
//   0    160  label: 80 UTF-16LE units, no terminator
//   160  114  fixed header (offsets below are relative to it)
//   274  12n  stream directory {u32 id, u32 streamMfOffset, u32 size}
//   ...       zero up to headerOccupiedSize (512), then the stream areas back to back, each
//             rounded up to 512; the digest covers [0, occupiedSize) without its own record.
//
// Fixed header:
//   0 52 disk tag (its u32 at 48 is the instance size, allocationSize)
//   52 u16 version (300, 301, 302)     54 38 digest {u32 algorithm, u16 size, 32 bytes}
//   92 u32 MfOffset (160)              96 u32 SizeBytes (352)
//   100 u64 generation                 108 u16 streamCount   110 u32 streamPointersOffset (114)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fde::metadata {

namespace metafile {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kLabelSize = 160;
inline constexpr std::uint32_t kFixedHeaderSize = 114;
inline constexpr std::uint32_t kHeaderOffset = 160;
inline constexpr std::uint32_t kHeaderSizeBytes = 352;
inline constexpr std::uint32_t kDirectoryEntrySize = 12;
inline constexpr std::uint32_t kHeaderRegionLimit = 4096;
inline constexpr std::uint64_t kPracticalSizeLimit = 104857600;  // 100 MiB
inline constexpr std::uint32_t kWorkBufferSize = 262144;
inline constexpr std::uint16_t kCurrentVersion = 302;

// Field offsets inside the fixed header.
inline constexpr std::size_t kDiskTag = 0;
inline constexpr std::size_t kInstanceSize = 48;
inline constexpr std::size_t kVersion = 52;
inline constexpr std::size_t kDigest = 54;
inline constexpr std::size_t kDigestRecordSize = 38;
inline constexpr std::size_t kMfOffset = 92;
inline constexpr std::size_t kSizeBytes = 96;
inline constexpr std::size_t kGeneration = 100;
inline constexpr std::size_t kStreamCount = 108;
inline constexpr std::size_t kStreamPointersOffset = 110;

// Embedded digest record: u32 algorithm, u16 cryptoDigestSize, 32 bytes.
inline constexpr std::size_t kDigestAlgorithm = 0;
inline constexpr std::size_t kDigestSize = 4;
inline constexpr std::size_t kDigestBytes = 6;
inline constexpr std::uint32_t kDigestBytesMax = 32;

constexpr std::uint64_t RoundUp(std::uint64_t value) noexcept {
  return (value + kSectorSize - 1) / kSectorSize * kSectorSize;
}

// The label in its stored form (160 bytes).
const std::array<std::uint8_t, kLabelSize>& Label() noexcept;

// The first position of "QVFDE=3=" in `buffer` from which at least `minimum` bytes remain,
// or npos.
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);
std::size_t FindTag(std::span<const std::uint8_t> buffer, std::size_t minimum) noexcept;

// The fixed header in a buffer holding the instance from offset 0: the tag found with at
// least 114 bytes after it, at the distance its own MfOffset names. Null when absent.
const std::uint8_t* FindFixedHeader(std::span<const std::uint8_t> buffer) noexcept;
std::uint8_t* FindFixedHeader(std::span<std::uint8_t> buffer) noexcept;

}  // namespace metafile

// Two ASCII letters, the first in the low byte: StreamId("BN") == 0x4E42.
constexpr std::uint32_t StreamId(const char (&letters)[3]) noexcept {
  return static_cast<std::uint8_t>(letters[0]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(letters[1])) << 8);
}

namespace stream_id {
inline constexpr std::uint32_t kCreatorInfo = StreamId("BN");
inline constexpr std::uint32_t kDiskSizeInfo = StreamId("DZ");
inline constexpr std::uint32_t kDiskAccessLayerVersionInfo = StreamId("AD");
inline constexpr std::uint32_t kDiskStateInfo = StreamId("SI");
inline constexpr std::uint32_t kTestBootFlags = StreamId("TB");
inline constexpr std::uint32_t kEncryptionSpacePolicy = StreamId("EP");
inline constexpr std::uint32_t kDiskServiceAreas = StreamId("SA");
inline constexpr std::uint32_t kGpaData = StreamId("GP");
inline constexpr std::uint32_t kOriginalMbr = StreamId("OM");
inline constexpr std::uint32_t kBackupMbr = StreamId("BM");
inline constexpr std::uint32_t kUnencryptedAreas = StreamId("UA");
inline constexpr std::uint32_t kAuthData = StreamId("AU");
inline constexpr std::uint32_t kDekId = StreamId("KI");
inline constexpr std::uint32_t kDekHash = StreamId("KH");
static_assert(kCreatorInfo == 0x4E42);
}  // namespace stream_id

}  // namespace fde::metadata
