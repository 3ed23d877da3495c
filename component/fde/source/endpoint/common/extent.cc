#include "endpoint/common/extent.h"

#include "endpoint/common/numeric.h"

namespace fde {
namespace {

char* WriteHex64(char* out, std::uint64_t value) noexcept {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 60; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 0xF];
  return out;
}

}  // namespace

ExtentText::ExtentText(const Extent& extent) noexcept {
  char* out = text_.data();
  *out++ = '{';
  out = WriteHex64(out, extent.offset);
  *out++ = ':';
  out = WriteHex64(out, extent.length);
  *out = '}';
}

bool Extent::Intersect(const Extent& a, const Extent& b, Extent* overlap) noexcept {
  if (overlap != nullptr) *overlap = Extent{};
  if (a.length == 0 || b.length == 0) return false;
  const std::uint64_t start = numeric::Max(a.offset, b.offset);
  // An end past 2^64 counts as 2^64, so that an extent read from disk cannot wrap around.
  auto end_of = [](const Extent& e) { return e.IsValid() ? e.offset + e.length : ~std::uint64_t{0}; };
  const std::uint64_t end = numeric::Min(end_of(a), end_of(b));
  if (!numeric::Less(start, end)) return false;
  if (overlap != nullptr) *overlap = Extent{start, end - start};
  return true;
}

namespace streams {

ulo::ResultCode ToSectorExtent(const Extent& bytes, std::uint16_t sector_size, Extent* sectors) noexcept {
  // A zero sector size would divide by zero below; it is no sector size at all.
  if (sector_size == 0 || !numeric::IsAligned(bytes.offset, sector_size) ||
      !numeric::IsAligned(bytes.length, sector_size)) {
    return ulo::result::kInvalidArgument;
  }
  *sectors = Extent{bytes.offset / sector_size, bytes.length / sector_size};
  return 0;
}

}  // namespace streams
}  // namespace fde
