/*
 * Builds and fills the byte storage of the dirty-sector bitmap. SetBitRange writes runs of bits,
 * and AppendZeroBytes grows a vector with zeros in bounded chunks. Assign and Adopt replace the
 * storage and the bit count together, checking sizes first so that a failure leaves the map
 * untouched. The moves hand the storage over and zero the source's count.
 */
#include "ft/bitmap.h"

#include <utility>

namespace fde::ft {

void SetBitRange(std::uint8_t* bytes, std::uint32_t first_bit, std::uint32_t count) noexcept {
  std::uint32_t p = first_bit;
  std::uint32_t r = count;
  while (r > 0) {
    // Whole bytes are written only on a byte boundary with 8 or more bits left. For first_bit 5
    // and count 13, bits 5 to 7 are set singly, then all of byte 1, then bits 16 and 17.
    if (p % 8 == 0 && r >= 8) {
      bytes[p / 8] = 0xFF;
      p += 8;
      r -= 8;
    } else {
      // OR keeps the other bits of a partly covered byte.
      bytes[p / 8] = static_cast<std::uint8_t>(bytes[p / 8] | (1u << (p % 8)));
      p += 1;
      r -= 1;
    }
  }
}

ulo::ResultCode AppendZeroBytes(ulo_px::vector_t<std::uint8_t>& bytes, std::size_t count) noexcept {
  static constexpr std::uint8_t kZeros[4096] = {};
  // Reserving the final size up front makes an out-of-memory failure show before any byte is
  // appended.
  if (bytes.capacity() < bytes.size() + count) {
    if (const ulo::ResultCode rc = bytes.reserve(bytes.size() + count); ulo::Failed(rc)) return rc;
  }
  for (std::size_t done = 0; done < count;) {
    // At most 4096 bytes are taken per step from the static zero block; a count of 10000 takes
    // 4096, 4096 and 1808.
    const std::size_t n = count - done < sizeof kZeros ? count - done : sizeof kZeros;
    if (const ulo::ResultCode rc = bytes.append(kZeros, kZeros + n); ulo::Failed(rc)) return rc;
    done += n;
  }
  return 0;
}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : bytes_(std::move(other.bytes_)), bit_count_(std::exchange(other.bit_count_, 0)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    bit_count_ = std::exchange(other.bit_count_, 0);
  }
  return *this;
}

ulo::ResultCode Bitmap::Assign(std::uint32_t bit_count, const std::uint8_t* source) noexcept {
  // The cap keeps bit_count + 7 within 32 bits: 0xFFFFFFF8 bits give 0x1FFFFFFF bytes without
  // wrapping.
  if (bit_count > 0xFFFFFFF8u) return ulo::result::kInvalidArgument;
  const std::uint32_t byte_count = (bit_count + 7) / 8;
  ulo_px::vector_t<std::uint8_t> bytes;
  if (byte_count != 0) {
    if (const ulo::ResultCode rc = bytes.reserve(byte_count); ulo::Failed(rc)) return rc;
    if (source != nullptr) {
      if (const ulo::ResultCode rc = bytes.append(source, source + byte_count); ulo::Failed(rc)) return rc;
    } else if (const ulo::ResultCode rc = AppendZeroBytes(bytes, byte_count); ulo::Failed(rc)) {
      return rc;
    }
  }
  bytes_ = std::move(bytes);
  bit_count_ = bit_count;
  return 0;
}

ulo::ResultCode Bitmap::Adopt(std::uint32_t bit_count, ulo_px::vector_t<std::uint8_t>&& bytes) noexcept {
  if (bit_count > 0xFFFFFFF8u) return ulo::result::kInvalidArgument;
  if (bytes.size() != (std::size_t{bit_count} + 7) / 8) return ulo::result::kInvalidSize;
  bytes_ = std::move(bytes);
  bit_count_ = bit_count;
  return 0;
}

}  // namespace fde::ft
