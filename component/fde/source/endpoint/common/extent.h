#pragma once
// A run of bytes or sectors (the caller says which) and its fixed text form in the log.

#include <array>
#include <cstddef>
#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde {

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  // True when offset + length does not pass 2^64; a zero-length extent is valid.
  constexpr bool IsValid() const noexcept { return offset + length >= offset; }

  // Whether the two extents share a byte; when they do and `overlap` is given, it receives
  // the shared run. `overlap` is zeroed first, so a miss leaves {0, 0}. Touching extents
  // do not overlap; a zero-length extent overlaps nothing.
  static bool Intersect(const Extent& a, const Extent& b, Extent* overlap) noexcept;

  friend constexpr bool operator==(const Extent&, const Extent&) = default;
};

// The text an extent takes in trace lines: "{0x<16 hex digits>:0x<16 hex digits>}".
// Streams into a trace line as counted 8-bit text.
class ExtentText {
 public:
  explicit ExtentText(const Extent& extent) noexcept;
  const char* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }

 private:
  std::array<char, 1 + 18 + 1 + 18 + 1> text_;
};

namespace streams {

// Converts a byte extent into a sector extent: offset and length must both be multiples of
// the sector size (a power of two), else 0x80000046 and `sectors` is untouched.
ulo::ResultCode ToSectorExtent(const Extent& bytes, std::uint16_t sector_size, Extent* sectors) noexcept;

}  // namespace streams
}  // namespace fde
