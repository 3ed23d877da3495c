#pragma once
// The compact 8-bit string that holds exception texts and descriptions. Short texts live
// in the object itself; the last byte of the object tells the two modes apart: inline it
// holds (inline capacity - size), so a full inline text ends in a 0 that is also its
// terminator; on the heap it is the top byte of the capacity word, whose top bit is set.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ulo::detail {

class heap_string_t {
 public:
  using value_type = char;

  // The object is a pointer, a 32-bit size and a 32-bit capacity word: 16 bytes here, so
  // 15 bytes of text fit inline.
  static constexpr std::uint32_t kInlineCapacity = 15;

  heap_string_t() noexcept;
  ~heap_string_t();
  heap_string_t(const heap_string_t&) = delete;
  heap_string_t& operator=(const heap_string_t&) = delete;

  bool on_heap() const noexcept { return (bytes_[kLastByte] & 0x80u) != 0; }
  const char* data() const noexcept;
  const char* c_str() const noexcept { return data(); }
  std::uint32_t size() const noexcept;
  std::uint32_t capacity() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }

  // Both throw std::bad_alloc when the string cannot grow; the text is then unchanged.
  void append(const char* text, std::uint32_t count);
  void append(std::uint32_t count, char unit);
  void clear() noexcept;

 private:
  static constexpr std::size_t kLastByte = 15;
  static_assert(std::endian::native == std::endian::little,
                "the mode marker is the top byte of the capacity word");

  struct HeapFields {
    char* pointer;
    std::uint32_t size;
    std::uint32_t capacityWord;  // (block bytes / 2) | 0x80000000
  };
  static_assert(sizeof(HeapFields) == kInlineCapacity + 1);

  HeapFields heap() const noexcept;
  void set_heap(const HeapFields& fields) noexcept;
  char* mutable_data() noexcept;
  void set_size(std::uint32_t size) noexcept;
  // Makes room for extra more bytes (plus the terminator); returns the replaced heap block,
  // which the caller frees once it no longer reads from it.
  char* grow(std::uint32_t extra);

  alignas(HeapFields) unsigned char bytes_[kInlineCapacity + 1];
};

}  // namespace ulo::detail
