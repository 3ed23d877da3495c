#pragma once
// The wide flavour of the compact heap string: the short UTF-16 names the boot-file lists
// are made of (a source and a destination file name form one pair). Short names live in the
// object itself; the last 16-bit word of the object tells the two modes apart: inline it
// holds (inline capacity - length), so a full inline name ends in a 0 that is also its
// terminator; on the heap it is the top half of the capacity word, whose top bit is set.
//
// The object is a pointer, a 32-bit length and a 32-bit capacity word, pointer-sized as on
// every platform the 8-bit string runs on: 16 bytes here, so seven units fit inline (five in
// the 12-byte object of a 32-bit process).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ulo::detail {

class wide_heap_string_t {
 public:
  using value_type = char16_t;

  static constexpr std::uint32_t kInlineCapacity = 7;
  // Longer names are refused as an allocation failure.
  static constexpr std::uint32_t kMaxLength = 0x7FFFFFFD;

  wide_heap_string_t() noexcept;
  // From a NUL-terminated string (null: empty). Throws std::bad_alloc.
  explicit wide_heap_string_t(const char16_t* text);
  wide_heap_string_t(const wide_heap_string_t& other);
  wide_heap_string_t& operator=(const wide_heap_string_t& other);
  wide_heap_string_t(wide_heap_string_t&& other) noexcept;
  wide_heap_string_t& operator=(wide_heap_string_t&& other) noexcept;
  ~wide_heap_string_t();

  // Replaces the content with `length` units from `text` (which may lie inside this string).
  // A new heap block is taken only when the length exceeds the capacity; the old block is
  // then freed. Throws std::bad_alloc, leaving the content unchanged.
  void assign(const char16_t* text, std::uint32_t length);

  bool on_heap() const noexcept { return (Word(kMarkerWord) & 0x8000u) != 0; }
  const char16_t* data() const noexcept;
  const char16_t* c_str() const noexcept { return data(); }
  const char16_t* begin() const noexcept { return data(); }
  const char16_t* end() const noexcept { return data() + size(); }
  std::uint32_t size() const noexcept;
  std::uint32_t capacity() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  std::u16string_view view() const noexcept { return {data(), size()}; }

 private:
  static constexpr std::size_t kObjectBytes = 16;
  static constexpr std::size_t kMarkerWord = kObjectBytes / 2 - 1;
  static_assert(std::endian::native == std::endian::little,
                "the mode marker is the top half of the capacity word");

  struct HeapFields {
    char16_t* pointer;
    std::uint32_t length;
    std::uint32_t capacityWord;  // (allocated units / 2) | 0x80000000
  };
  static_assert(sizeof(HeapFields) == kObjectBytes);
  static_assert(kInlineCapacity == kMarkerWord);

  std::uint16_t Word(std::size_t index) const noexcept;
  HeapFields heap() const noexcept;
  void set_heap(const HeapFields& fields) noexcept;
  void set_inline(const char16_t* text, std::uint32_t length) noexcept;
  void release() noexcept;

  alignas(HeapFields) unsigned char bytes_[kObjectBytes];
};

}  // namespace ulo::detail
