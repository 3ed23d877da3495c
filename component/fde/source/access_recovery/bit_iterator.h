#pragma once
// A position in a bit sequence, most significant bit first: bit 0 of a byte is its
// 0x80 bit. Two positions are equal when byte and bit are equal.

#include <cstddef>
#include <type_traits>

namespace fde::access_recovery {

template <class Byte>
struct BasicBitIterator {
  Byte* byte = nullptr;
  unsigned bit = 0;  // 0..7, counted from the most significant bit

  bool Get() const noexcept { return ((*byte >> (7 - bit)) & 1u) != 0; }
  void Set(bool value) const noexcept
    requires(!std::is_const_v<Byte>)
  {
    const auto mask = static_cast<unsigned char>(0x80u >> bit);
    *byte = static_cast<unsigned char>(value ? (*byte | mask) : (*byte & ~mask));
  }
  BasicBitIterator& operator++() noexcept {
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
    return *this;
  }
  BasicBitIterator operator+(std::size_t bits) const noexcept {
    const std::size_t position = bit + bits;
    return BasicBitIterator{byte + position / 8, static_cast<unsigned>(position % 8)};
  }
  friend std::ptrdiff_t operator-(const BasicBitIterator& a, const BasicBitIterator& b) noexcept {
    return (a.byte - b.byte) * 8 + static_cast<std::ptrdiff_t>(a.bit) - static_cast<std::ptrdiff_t>(b.bit);
  }
  friend bool operator==(const BasicBitIterator& a, const BasicBitIterator& b) noexcept {
    return a.byte == b.byte && a.bit == b.bit;
  }
};

using BitIterator = BasicBitIterator<unsigned char>;
using ConstBitIterator = BasicBitIterator<const unsigned char>;

inline ConstBitIterator AsConst(BitIterator it) noexcept { return ConstBitIterator{it.byte, it.bit}; }

}  // namespace fde::access_recovery
