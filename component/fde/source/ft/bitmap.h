#pragma once
// The map of dirty sectors: bit i is bit (i mod 8), least significant first, of byte i / 8.

#include <cstdint>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"

namespace fde::ft {

// Sets bits [first_bit, first_bit + count), whole bytes at a time inside the range. No bounds
// check: the caller keeps first_bit + count within 8 x the byte count.
void SetBitRange(std::uint8_t* bytes, std::uint32_t first_bit, std::uint32_t count) noexcept;

// Appends `count` zero bytes; the vector's code when memory runs out.
ulo::ResultCode AppendZeroBytes(ulo_px::vector_t<std::uint8_t>& bytes, std::size_t count) noexcept;

class Bitmap {
 public:
  Bitmap() noexcept = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  Bitmap(Bitmap&& other) noexcept;
  // Takes the other map's bytes and bit count; the other is left empty with bit count 0.
  Bitmap& operator=(Bitmap&& other) noexcept;

  // Rebuilds the map for bit_count bits, copying ceil(bit_count / 8) bytes from `source`, or
  // all zero when it is null. 0x80000046 above 0xFFFFFFF8 bits, the vector's code when memory
  // runs out; on failure the map is unchanged.
  ulo::ResultCode Assign(std::uint32_t bit_count, const std::uint8_t* source) noexcept;

  // The same map as Assign(bit_count, bytes.data()) without a copy: `bytes` becomes the map's
  // storage. It must hold exactly ceil(bit_count / 8) bytes (0x8000005C otherwise, and
  // 0x80000046 above 0xFFFFFFF8 bits); on failure the map and `bytes` are unchanged.
  ulo::ResultCode Adopt(std::uint32_t bit_count, ulo_px::vector_t<std::uint8_t>&& bytes) noexcept;

  std::uint32_t bit_count() const noexcept { return bit_count_; }
  std::uint32_t byte_count() const noexcept { return static_cast<std::uint32_t>(bytes_.size()); }
  const std::uint8_t* bytes() const noexcept { return bytes_.data(); }
  std::uint8_t* bytes() noexcept { return bytes_.data(); }
  // Bit i (i below bit_count()).
  bool IsSet(std::uint32_t i) const noexcept { return ((bytes_[i / 8] >> (i % 8)) & 1) != 0; }

 private:
  ulo_px::vector_t<std::uint8_t> bytes_;
  std::uint32_t bit_count_ = 0;
};

}  // namespace fde::ft
