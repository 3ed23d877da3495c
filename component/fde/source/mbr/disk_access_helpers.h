#pragma once
// Digest-record and extent helpers shared by the MBR and metadata code.

#include <array>
#include <cstdint>
#include <cstring>

#include "endpoint/common/extent.h"

namespace fde::disk_access_layer {

// An embedded digest record in memory: the algorithm, how many digest bytes count, and the
// widest digest area (32 bytes, the metafile header's).
struct EmbeddedDigest {
  std::uint32_t algorithm = 0;
  std::uint16_t size = 0;
  std::array<std::uint8_t, 32> digest{};
};

// Equal algorithm, equal size and equal first `size` bytes (a size above 32 is unequal).
inline bool IsDigestEqual(const EmbeddedDigest& a, const EmbeddedDigest& b) noexcept {
  if (a.algorithm != b.algorithm || a.size != b.size || a.size > a.digest.size()) return false;
  return std::memcmp(a.digest.data(), b.digest.data(), a.size) == 0;
}

// The common part of two extents, {0, 0} when they do not overlap. Ends past 2^64 are taken
// as 2^64.
inline Extent IntersectExtents(const Extent& a, const Extent& b) noexcept {
  auto end_of = [](const Extent& e) {
    const std::uint64_t end = e.offset + e.length;
    return end < e.offset ? ~std::uint64_t{0} : end;
  };
  const std::uint64_t begin = a.offset > b.offset ? a.offset : b.offset;
  const std::uint64_t a_end = end_of(a), b_end = end_of(b);
  const std::uint64_t end = a_end < b_end ? a_end : b_end;
  if (begin >= end) return Extent{0, 0};
  return Extent{begin, end - begin};
}

// a.offset >= b.offset and a.offset + a.length <= b.offset + b.length, in unsigned 64 bits.
inline bool IsExtentInside(const Extent& a, const Extent& b) noexcept {
  return a.offset >= b.offset && a.offset + a.length <= b.offset + b.length;
}

}  // namespace fde::disk_access_layer
