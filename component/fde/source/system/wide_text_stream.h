#pragma once
// The wide text stream the system-information sections are written into: UTF-16 text,
// numbers in decimal, hexadecimal through LowerHex. Lines end in "\r\n" as the writer says.

#include <cstdint>
#include <string>
#include <string_view>

#include "component/ulo/types/string.h"

namespace fde::system {

// "0x" and `digits` lower-case hexadecimal digits (more when the value needs them).
struct LowerHex {
  constexpr LowerHex(std::uint64_t v, int d) noexcept : value(v), digits(d) {}
  std::uint64_t value;
  int digits;
};

class WideTextStream {
 public:
  // 8-bit text is taken as ASCII/UTF-8 of the program's own texts.
  WideTextStream& operator<<(const char* text) {
    for (; *text != '\0'; ++text) text_.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return *this;
  }
  WideTextStream& operator<<(std::u16string_view text) {
    text_.append(text);
    return *this;
  }
  WideTextStream& operator<<(const char16_t* text) { return *this << std::u16string_view(text); }
  WideTextStream& operator<<(const ulo::types::wstring_t& text) {
    text_.append(text.data(), text.size());
    return *this;
  }
  WideTextStream& operator<<(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    return *this << digits.c_str();
  }
  WideTextStream& operator<<(std::uint32_t value) { return *this << static_cast<std::uint64_t>(value); }
  WideTextStream& operator<<(std::uint16_t value) { return *this << static_cast<std::uint64_t>(value); }
  WideTextStream& operator<<(std::int64_t value) {
    const std::string digits = std::to_string(value);
    return *this << digits.c_str();
  }
  WideTextStream& operator<<(std::int32_t value) { return *this << static_cast<std::int64_t>(value); }
  WideTextStream& operator<<(LowerHex hex) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::u16string digits;
    for (std::uint64_t v = hex.value; v != 0; v >>= 4) digits.insert(digits.begin(), kDigits[v & 0xF]);
    while (digits.size() < static_cast<std::size_t>(hex.digits)) digits.insert(digits.begin(), u'0');
    text_ += u"0x";
    text_ += digits;
    return *this;
  }

  const std::u16string& str() const noexcept { return text_; }
  void clear() noexcept { text_.clear(); }

 private:
  std::u16string text_;
};

}  // namespace fde::system
