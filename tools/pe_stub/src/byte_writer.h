#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tools::pe_stub::detail {

// Appends and patches little-endian fields in a byte buffer. Every on-disk
// field goes through here one by one, so the layout never depends on how the
// compiler pads a struct.
class ByteWriter {
 public:
  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  void Bytes(const std::uint8_t* data, std::size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }

  // Section names are eight bytes, NUL padded, not necessarily terminated.
  void FixedAscii(std::string_view text, std::size_t width) {
    if (text.size() > width) throw std::length_error("fixed-width name too long");
    for (char c : text) bytes_.push_back(static_cast<std::uint8_t>(c));
    Zeros(width - text.size());
  }

  // UTF-16LE text followed by one NUL unit.
  void Utf16z(std::u16string_view text) {
    for (char16_t unit : text) U16(static_cast<std::uint16_t>(unit));
    U16(0);
  }

  void AlignTo(std::size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0);
  }

  void PatchU16(std::size_t offset, std::uint16_t v) { PatchLe(offset, v, 2); }
  void PatchU32(std::size_t offset, std::uint32_t v) { PatchLe(offset, v, 4); }

 private:
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void PatchLe(std::size_t offset, std::uint64_t v, int n) {
    if (offset + n > bytes_.size()) throw std::out_of_range("patch beyond buffer");
    for (int i = 0; i < n; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  std::vector<std::uint8_t> bytes_;
};

inline constexpr std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace tools::pe_stub::detail
