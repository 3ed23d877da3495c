/*
 * Builds 512-byte test sectors that carry an MBR layout header. ModernSector writes the newer
 * header at kLayoutOffset, and V3Sector writes the version 3 header at an offset the caller picks.
 * Both start from PatternSector's filler bytes and a tag from SampleTag. Both store the algorithm
 * value 2 and a digest from Sha1Of over the tag's bytes: all 20 bytes for version 3, only the
 * first 4 for the newer header.
 */
#pragma once
// Sector builders for the MBR tests: valid headers of both generations, and a disk tag.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/digest_context.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "mbr/byte_order.h"
#include "mbr/mbr_layout.h"

namespace fde::mbr::test {

// The disk id bytes count up from id_seed (0x11, 0x12, ...), so different seeds give different
// tags; the metafile offsets and size are fixed.
inline DiskTag SampleTag(std::uint8_t id_seed = 0x11) {
  DiskId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(id_seed + i);
  MetafileLocation location;
  location.offsets = {0x100000, 0x200000, 0x300000};
  location.size = 0x100000;
  DiskTag tag;
  BuildDiskTag(id, location, &tag);
  return tag;
}

// Hashes the tag's bytes with the context initialized by the same value 2 that both headers store
// as their algorithm.
inline std::array<std::uint8_t, 20> Sha1Of(const DiskTag& tag) {
  crypto::DigestContext context;
  context.Initialize(2);
  context.Update(tag.bytes().data(), tag.bytes().data() + tag.bytes().size());
  std::array<std::uint8_t, 20> digest{};
  context.Finalize(digest.data(), digest.data() + digest.size());
  return digest;
}

struct ModernFields {
  std::uint8_t version = 5;
  std::uint8_t mode = 2;
  std::array<std::uint16_t, 4> creator = {11, 18, 0, 1};
  std::uint64_t pbe = 0x12345;
};

// A sector whose bytes other than the header are a recognisable pattern.
inline std::vector<std::uint8_t> PatternSector(std::size_t size = 512) {
  std::vector<std::uint8_t> sector(size);
  // Byte i is (7i + 3) mod 256, so byte 1 is 10 and byte 40 is 27; size must be at least 512
  // because of the signature writes.
  for (std::size_t i = 0; i < size; ++i) sector[i] = static_cast<std::uint8_t>(i * 7 + 3);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

inline void WriteModernHeader(std::uint8_t* at, const DiskTag& tag, const ModernFields& f = {}) {
  // Zeroing the whole layout first leaves every field not set below at zero.
  std::memset(at, 0, kFdeMbrLayoutV5Size);
  std::memcpy(at, tag.bytes().data(), DiskTag::kSize);
  le::Write32(at + kAlgorithmOffset, 2);
  le::Write16(at + kDigestSizeOffset, 4);
  const auto digest = Sha1Of(tag);
  std::memcpy(at + kDigestOffset, digest.data(), 4);
  at[kVersionOffset] = f.version;
  at[kOperationModeOffset] = f.mode;
  for (int i = 0; i < 4; ++i) le::Write16(at + kCreatorVersionOffset + 2 * i, f.creator[i]);
  le::Write64(at + kPbeImageLocationOffset, f.pbe);
}

inline std::vector<std::uint8_t> ModernSector(const DiskTag& tag = SampleTag(), const ModernFields& f = {}) {
  auto sector = PatternSector();
  WriteModernHeader(sector.data() + kLayoutOffset, tag, f);
  return sector;
}

// Version 3 header with its tag at `tag_offset` (the location lies 8 bytes before it).
inline std::vector<std::uint8_t> V3Sector(std::size_t tag_offset, const DiskTag& tag = SampleTag(),
                                          std::uint64_t pbe = 0x777) {
  auto sector = PatternSector();
  std::uint8_t* at = sector.data() + tag_offset;
  // The 64-bit location is written only when it fits before the tag; with a tag at offset 0 those
  // bytes keep the pattern.
  if (tag_offset >= 8) le::Write64(at - 8, pbe);
  std::memcpy(at, tag.bytes().data(), DiskTag::kSize);
  le::Write32(at + kAlgorithmOffset, 2);
  le::Write16(at + kDigestSizeOffset, 20);
  std::memset(at + kDigestOffset, 0, 32);
  const auto digest = Sha1Of(tag);
  std::memcpy(at + kDigestOffset, digest.data(), 20);
  return sector;
}

}  // namespace fde::mbr::test
