#pragma once
// Digest-record and extent helpers shared by the MBR and metadata code.

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "endpoint/common/aligned_buffer.h"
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
  Extent overlap;
  return Extent::Intersect(a, b, &overlap) ? overlap : Extent{0, 0};
}

// What remains of `whole` once `part` is taken off one of its ends: off the head when both
// start together, else off the tail. The brick map finds with it the stretch of its last
// brick that lies beyond the end of the disk.
inline Extent SubtractExtent(const Extent& part, const Extent& whole) noexcept {
  if (part.offset == whole.offset) {
    if (part.length == whole.length) return Extent{part.offset, 0};
    return Extent{part.offset + part.length, whole.length - part.length};
  }
  return Extent{whole.offset, whole.length - part.length};
}

// a.offset >= b.offset and a.offset + a.length <= b.offset + b.length, in unsigned 64 bits.
inline bool IsExtentInside(const Extent& a, const Extent& b) noexcept {
  return a.offset >= b.offset && a.offset + a.length <= b.offset + b.length;
}

}  // namespace fde::disk_access_layer

namespace fde::streams {

// {first byte, one past the last byte} of the buffer's data.
inline std::pair<const std::uint8_t*, const std::uint8_t*> GetBufferRange(const IAlignedBuffer& buffer) noexcept {
  return {buffer.data(), buffer.data() + buffer.size()};
}

}  // namespace fde::streams
