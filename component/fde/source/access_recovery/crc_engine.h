#pragma once
// A bit-serial polynomial divider: register 0, most significant bit first, no
// reflection, no final XOR. The check value of a generator of width w has w - 1 bits.

#include <cstdint>

#include "access_recovery/bit_iterator.h"
#include "component/ulo/result/result_code.h"

namespace fde::access_recovery {

inline constexpr std::uint8_t kEnvelopeGenerator = 0x29;  // x^5 + x^3 + 1
inline constexpr std::uint8_t kLineGenerator = 0x25;      // x^5 + x^2 + 1

class CrcEngine {
 public:
  // The generator as a bit string: leading zero bits are skipped, the rest is the
  // generator including its highest term. 0x80000046 for a generator of 0 or 1.
  ulo::ResultCode Initiate(std::uint8_t generator) noexcept;

  // Writes the check bits of [first, last) into [out, outEnd), at most w - 1 bits.
  void Calculate(ConstBitIterator first, ConstBitIterator last, BitIterator out, BitIterator outEnd) const noexcept;

  // True when [first, last), data followed by its check bits, divides without remainder.
  bool Check(ConstBitIterator first, ConstBitIterator last) const noexcept;

  unsigned CheckBits() const noexcept { return width_ - 1; }

 private:
  std::uint32_t Feed(ConstBitIterator first, ConstBitIterator last) const noexcept;
  std::uint32_t Reduce(std::uint32_t r) const noexcept { return (r & top_) != 0 ? r ^ generator_ : r; }

  unsigned width_ = 0;
  std::uint32_t generator_ = 0;
  std::uint32_t mask_ = 0;
  std::uint32_t top_ = 0;
};

}  // namespace fde::access_recovery
