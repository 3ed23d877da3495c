#pragma once
// Fixed-width hexadecimal texts for trace lines (addresses and the like).

#include <array>
#include <cstddef>
#include <cstdint>

namespace fde::streams {

// "0x" and at least `min_digits` upper-case hexadecimal digits of the value.
class HexText {
 public:
  explicit HexText(std::uint64_t value, unsigned min_digits = 8) noexcept {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[16];
    unsigned n = 0;
    do {
      digits[n++] = kDigits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (n < min_digits && n < 16) digits[n++] = '0';
    text_[0] = '0';
    text_[1] = 'x';
    size_ = 2;
    while (n > 0) text_[size_++] = digits[--n];
  }
  const char* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::array<char, 18> text_{};
  std::size_t size_ = 0;
};

}  // namespace fde::streams
