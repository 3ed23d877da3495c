#pragma once
// Small formatting library: numbers and texts written with a width, fill, alignment, base
// and precision into the framework's output strings (the exception texts' heap_string_t,
// 8-bit and UTF-16 framework strings). Every writer returns the number of characters it
// wrote, padding included.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ulo::text {

struct FormatSpec {
  // The least number of characters written; shorter output is padded.
  std::uint32_t width = 0;
  std::uint32_t base = 10;
  // For texts, the most characters written; negative means no limit.
  std::int32_t precision = -1;
  // Above 0: pad before everything; 0: pad between the prefix and the digits; below 0: pad
  // after everything.
  std::int32_t alignment = 1;
  char32_t fill = U' ';
  // With no prefix from the caller, base 16 gets "0x" and base 8 gets "0".
  bool showBase = false;
};

namespace detail {

inline constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

template <class Out>
using UnitOf = typename Out::value_type;

// The fill character in the output's unit width; false when it is not exactly one unit.
template <class Unit>
bool ConvertFill(char32_t fill, Unit& unit) {
  if constexpr (sizeof(Unit) == 1) {
    // 8-bit text is UTF-8: only an ASCII fill is one character.
    if (fill > 0x7F) return false;
    unit = static_cast<Unit>(fill);
    return true;
  } else if constexpr (sizeof(Unit) == 2) {
    if (fill > 0xFFFF) return false;  // would need a surrogate pair
    unit = static_cast<Unit>(fill);
    return true;
  } else {
    unit = static_cast<Unit>(fill);
    return true;
  }
}

template <class Out>
void AppendPadding(Out& out, std::uint32_t count, UnitOf<Out> fill) {
  for (std::uint32_t i = 0; i < count; ++i) out.append(&fill, 1);
}

// Appends 8-bit text, each byte widened to one unit of the output.
template <class Out>
void AppendNarrow(Out& out, const char* text, std::uint32_t length) {
  using Unit = UnitOf<Out>;
  if constexpr (sizeof(Unit) == 1) {
    out.append(reinterpret_cast<const Unit*>(text), length);
  } else {
    for (std::uint32_t i = 0; i < length; ++i) {
      const Unit unit = static_cast<Unit>(static_cast<unsigned char>(text[i]));
      out.append(&unit, 1);
    }
  }
}

template <class Out>
std::uint32_t WritePaddedNarrow(Out& out, const FormatSpec& spec, const char* prefix,
                                std::uint32_t prefixLength, const char* text,
                                std::uint32_t textLength) {
  const std::uint64_t content = std::uint64_t{prefixLength} + textLength;
  std::uint32_t pad = spec.width > content ? static_cast<std::uint32_t>(spec.width - content) : 0;
  UnitOf<Out> fill{};
  if (pad != 0 && !ConvertFill(spec.fill, fill)) pad = 0;
  if (spec.alignment > 0) AppendPadding(out, pad, fill);
  AppendNarrow(out, prefix, prefixLength);
  if (spec.alignment == 0) AppendPadding(out, pad, fill);
  AppendNarrow(out, text, textLength);
  if (spec.alignment < 0) AppendPadding(out, pad, fill);
  return static_cast<std::uint32_t>(content) + pad;
}

// Digits of value in base, least significant produced first; returns where they start.
inline char* FormatDigits(std::uint64_t value, std::uint32_t base, char* end) {
  if (base < 2 || base > 36) base = 10;
  char* cursor = end;
  do {
    *--cursor = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return cursor;
}

template <class Out>
std::uint32_t FormatNumber(Out& out, const FormatSpec& spec, std::uint64_t magnitude,
                           const char* prefix) {
  char buffer[64];
  char* end = buffer + sizeof(buffer);
  const char* digits = FormatDigits(magnitude, spec.base, end);
  if (prefix == nullptr && spec.showBase) {
    prefix = spec.base == 16 ? "0x" : spec.base == 8 ? "0" : nullptr;
  }
  const auto prefixLength = static_cast<std::uint32_t>(prefix == nullptr ? 0 : std::strlen(prefix));
  return WritePaddedNarrow(out, spec, prefix, prefixLength, digits,
                           static_cast<std::uint32_t>(end - digits));
}

}  // namespace detail

// A prefix (sign or base marker) and a text, padded as the format settings say.
template <class Out>
std::uint32_t WritePadded(Out& out, const FormatSpec& spec, const char* prefix,
                          std::uint32_t prefixLength, const char* text, std::uint32_t textLength) {
  return detail::WritePaddedNarrow(out, spec, prefix, prefixLength, text, textLength);
}

// Text given as (pointer, length), cut to the precision when it is not negative.
template <class Out>
std::uint32_t FormatText(Out& out, const FormatSpec& spec, const char* text, std::uint32_t length) {
  if (spec.precision >= 0 && static_cast<std::uint32_t>(spec.precision) < length) {
    length = static_cast<std::uint32_t>(spec.precision);
  }
  return detail::WritePaddedNarrow(out, spec, nullptr, 0, text, length);
}

// NUL-terminated text, read up to the precision or the first NUL. Into a UTF-16 output each
// byte becomes the unit of the same value, as the "C" locale's decoder gives it.
template <class Out>
std::uint32_t FormatCString(Out& out, const FormatSpec& spec, const char* text) {
  std::uint32_t length = 0;
  if (text != nullptr) {
    const std::uint32_t limit =
        spec.precision >= 0 ? static_cast<std::uint32_t>(spec.precision) : 0xFFFFFFFFu;
    while (length < limit && text[length] != '\0') ++length;
  }
  return detail::WritePaddedNarrow(out, spec, nullptr, 0, text, length);
}

template <class Out>
std::uint32_t FormatUnsigned(Out& out, const FormatSpec& spec, std::uint32_t value,
                             const char* prefix = nullptr) {
  return detail::FormatNumber(out, spec, value, prefix);
}

template <class Out>
std::uint32_t FormatUnsigned64(Out& out, const FormatSpec& spec, std::uint64_t value,
                               const char* prefix = nullptr) {
  return detail::FormatNumber(out, spec, value, prefix);
}

// In base 10 a negative value is '-' and its magnitude; in other bases its bits are written
// as an unsigned number.
template <class Out>
std::uint32_t FormatSigned(Out& out, const FormatSpec& spec, std::int32_t value) {
  if (spec.base == 10 && value < 0) {
    const std::uint32_t magnitude = 0u - static_cast<std::uint32_t>(value);
    return detail::FormatNumber(out, spec, magnitude, "-");
  }
  return detail::FormatNumber(out, spec, static_cast<std::uint32_t>(value), nullptr);
}

}  // namespace ulo::text
