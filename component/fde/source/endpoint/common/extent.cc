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
