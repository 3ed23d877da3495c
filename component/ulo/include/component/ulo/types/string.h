#pragma once
// The framework string: UTF-16 text for every interface of the system, also
// instantiated over 8-bit and 32-bit units. Short texts live inside the object
// (16 bytes); longer ones in one block from the string's allocator handle.
// Sizes are 32-bit: the largest size is 0xFFFFFFFF / sizeof(unit) - 1.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "component/ulo/rtl/allocator.h"
#include "component/ulo/types/detail/released_buffer.h"

namespace ulo {

template <class Unit>
struct char_traits : std::char_traits<Unit> {};

namespace types {

// Selects the constructor that only makes room.
struct with_capacity_t {
  explicit with_capacity_t() = default;
};
inline constexpr with_capacity_t with_capacity{};

template <class Unit, class Traits = ulo::char_traits<Unit>, class Alloc = ulo::abi_v1_allocator>
class basic_string_t {
  template <class It>
  static constexpr bool kIsUnitPointer =
      std::is_same_v<It, const Unit*> || std::is_same_v<It, Unit*>;

 public:
  using value_type = Unit;
  using traits_type = Traits;
  using allocator_type = Alloc;
  using size_type = std::uint32_t;
  using iterator = Unit*;
  using const_iterator = const Unit*;
  using released_buffer = detail::released_buffer<Unit, Alloc>;

  static constexpr std::size_t kInlineBytes = 16;
  static constexpr size_type kInlineCapacity = kInlineBytes / sizeof(Unit) - 1;
  static constexpr size_type kMaxSize = 0xFFFFFFFFu / sizeof(Unit) - 1;

  basic_string_t() noexcept { m_inline[0] = Unit(); }

  explicit basic_string_t(const Alloc& allocator) noexcept : m_allocator(allocator) {
    m_inline[0] = Unit();
  }

  // Room for n units, size 0: up to the inline capacity no block is taken.
  basic_string_t(with_capacity_t, std::size_t n, const Alloc& allocator = Alloc())
      : basic_string_t(allocator) {
    if (n <= kInlineCapacity) return;
    if (n > kMaxSize) throw std::length_error("ulo::basic_string_t constructor");
    m_data = m_allocator.template allocate_array<Unit>(n + 1);
    m_capacity = static_cast<size_type>(n);
    m_data[0] = Unit();
  }

  basic_string_t(const Unit* text, std::size_t count, const Alloc& allocator = Alloc())
      : basic_string_t(allocator) {
    if (count > kMaxSize) throw std::length_error("ulo::basic_string_t constructor");
    append(text, count);
  }

  // NUL-terminated text; a null pointer gives the empty string.
  basic_string_t(const Unit* text, const Alloc& allocator = Alloc())  // NOLINT: implicit by design
      : basic_string_t(text, length_of(text), allocator) {}

  template <class It>
    requires kIsUnitPointer<It>
  basic_string_t(It first, It last, const Alloc& allocator = Alloc())
      : basic_string_t(first, units_between(first, last), allocator) {}

  basic_string_t(const basic_string_t& other) : basic_string_t(other.m_allocator) {
    append(other.m_data, other.m_size);
  }

  basic_string_t(basic_string_t&& other) noexcept : m_allocator(other.m_allocator) {
    take_buffer_of(other);
  }

  ~basic_string_t() { release_storage(nullptr); }

  basic_string_t& operator=(const basic_string_t& other) {
    if (this == &other) return *this;
    if (m_allocator == other.m_allocator) {
      assign(other.m_data, other.m_size);
    } else {
      // The target ends up with the source's allocator.
      basic_string_t copy(other);
      swap(copy);
    }
    return *this;
  }

  basic_string_t& operator=(basic_string_t&& other) noexcept {
    if (this == &other) return *this;
    release_storage(nullptr);
    m_allocator = other.m_allocator;
    take_buffer_of(other);
    return *this;
  }

  // --- Access -----------------------------------------------------------------
  const Unit* data() const noexcept { return m_data; }
  Unit* data() noexcept { return m_data; }
  const Unit* c_str() const noexcept { return m_data; }
  size_type size() const noexcept { return m_size; }
  size_type length() const noexcept { return m_size; }
  size_type capacity() const noexcept { return m_capacity; }
  bool empty() const noexcept { return m_size == 0; }
  const Alloc& get_allocator() const noexcept { return m_allocator; }
  // True while the text lives inside the object.
  bool uses_inline_buffer() const noexcept { return m_data == m_inline; }

  iterator begin() noexcept { return m_data; }
  iterator end() noexcept { return m_data + m_size; }
  const_iterator begin() const noexcept { return m_data; }
  const_iterator end() const noexcept { return m_data + m_size; }

  Unit& operator[](std::size_t i) noexcept {
    assert(i <= m_size);
    return m_data[i];
  }
  const Unit& operator[](std::size_t i) const noexcept {
    assert(i <= m_size);
    return m_data[i];
  }

  // --- Assignment -------------------------------------------------------------
  // The source may lie inside this string.
  void assign(const Unit* text, std::size_t count) {
    released_buffer released;
    resize_uninitialized_into(&released, count);
    Traits::move(m_data, text, count);
    m_data[count] = Unit();
  }

  void assign(const Unit* text) { assign(text, length_of(text)); }

  // --- Append and insert ------------------------------------------------------
  // The source may lie inside this string, even when the text has to move: the
  // old block is freed only after the copy.
  void append(const Unit* text, std::size_t count) {
    if (count == 0) return;
    released_buffer released;
    reserve_extra(&released, count);
    Traits::move(m_data + m_size, text, count);
    m_size += static_cast<size_type>(count);
    m_data[m_size] = Unit();
  }

  void append(const Unit* text) { append(text, length_of(text)); }

  template <class It>
    requires kIsUnitPointer<It>
  void append(It first, It last) {
    append(first, units_between(first, last));
  }

  void append(const basic_string_t& other) { append(other.m_data, other.m_size); }

  void insert(std::size_t position, const Unit* text, std::size_t count) {
    assert(position <= m_size);
    if (count == 0) return;
    // Refused before the overlap test below forms text + count.
    if (count > kMaxSize - m_size) throw std::length_error("ulo::basic_string_t::resize_extra_at");
    const std::less<const Unit*> before;
    if (before(text, m_data + m_size) && before(m_data, text + count)) {
      // Opening the gap in place moves the tail, which may be the source.
      basic_string_t source(text, count, m_allocator);
      insert_non_overlapping(position, source.m_data, count);
      return;
    }
    insert_non_overlapping(position, text, count);
  }

  template <class It>
    requires kIsUnitPointer<It>
  void insert(std::size_t position, It first, It last) {
    insert(position, first, units_between(first, last));
  }

  // Inserts one unit before `where`; returns an iterator to it.
  iterator insert(const_iterator where, Unit unit) {
    const std::size_t position = static_cast<std::size_t>(where - m_data);
    insert_non_overlapping(position, &unit, 1);
    return m_data + position;
  }

  // --- Size and capacity --------------------------------------------------------
  void reserve(std::size_t n) {
    if (m_capacity >= n) return;
    reserve_extra(nullptr, n - m_size);
    m_data[m_size] = Unit();
  }

  void resize(std::size_t n, Unit unit) {
    reserve(n);
    if (n > m_size) Traits::assign(m_data + m_size, n - m_size, unit);
    m_size = static_cast<size_type>(n);
    m_data[m_size] = Unit();
  }

  // Grows with units left for the caller to fill; shrinking only changes the
  // size and writes no terminator.
  void resize_uninitialized(std::size_t n) {
    released_buffer released;
    resize_uninitialized_into(&released, n);
  }

  // Makes room for n more units. The old block goes to `released` when given,
  // else it is freed at once. The caller writes the terminator.
  void reserve_extra(released_buffer* released, std::size_t n) {
    if (m_capacity - m_size >= n) return;
    if (n > kMaxSize - m_size) throw std::length_error("ulo::basic_string_t::reserve_extra()");
    const size_type capacity = grown_capacity(m_size + n);
    Unit* block = m_allocator.template allocate_array<Unit>(std::size_t{capacity} + 1);
    Traits::copy(block, m_data, m_size);
    release_storage(released);
    m_data = block;
    m_capacity = capacity;
  }

  // Grows the text by `extra` units and opens them as a gap at keep + skip. On
  // reallocation the units in [keep, keep + skip) are not carried over.
  void resize_extra_at(released_buffer* released, std::size_t extra, std::size_t keep,
                       std::size_t skip) {
    assert(keep + skip <= m_size);
    const std::size_t tail_begin = keep + skip;
    const std::size_t tail_length = m_size - tail_begin;
    if (m_capacity - m_size >= extra) {
      Traits::move(m_data + tail_begin + extra, m_data + tail_begin, tail_length);
      m_size += static_cast<size_type>(extra);
      m_data[m_size] = Unit();
      return;
    }
    if (extra > kMaxSize - m_size) throw std::length_error("ulo::basic_string_t::resize_extra_at");
    const size_type capacity = grown_capacity(m_size + extra);
    Unit* block = m_allocator.template allocate_array<Unit>(std::size_t{capacity} + 1);
    Traits::copy(block, m_data, keep);
    Traits::copy(block + tail_begin + extra, m_data + tail_begin, tail_length);
    block[m_size + extra] = Unit();
    release_storage(released);
    m_data = block;
    m_capacity = capacity;
    m_size += static_cast<size_type>(extra);
  }

  // --- Comparison ---------------------------------------------------------------
  // Lexicographic over unsigned units: -1, 0 or 1; a proper prefix sorts first.
  int compare(const Unit* text) const noexcept {
    using U = std::make_unsigned_t<Unit>;
    for (std::size_t i = 0;; ++i) {
      const bool this_ended = i == m_size;
      const bool other_ended = text[i] == Unit();
      if (this_ended || other_ended) return this_ended == other_ended ? 0 : (this_ended ? -1 : 1);
      const U a = static_cast<U>(m_data[i]);
      const U b = static_cast<U>(text[i]);
      if (a != b) return a < b ? -1 : 1;
    }
  }

  int compare(const basic_string_t& other) const noexcept {
    using U = std::make_unsigned_t<Unit>;
    const size_type common = m_size < other.m_size ? m_size : other.m_size;
    for (size_type i = 0; i < common; ++i) {
      const U a = static_cast<U>(m_data[i]);
      const U b = static_cast<U>(other.m_data[i]);
      if (a != b) return a < b ? -1 : 1;
    }
    return m_size == other.m_size ? 0 : (m_size < other.m_size ? -1 : 1);
  }

  friend bool operator==(const basic_string_t& a, const basic_string_t& b) noexcept {
    return a.compare(b) == 0;
  }
  friend bool operator==(const basic_string_t& a, const Unit* b) noexcept {
    return a.compare(b) == 0;
  }
  friend bool operator<(const basic_string_t& a, const basic_string_t& b) noexcept {
    return a.compare(b) < 0;
  }

  // --- Concatenation ------------------------------------------------------------
  friend basic_string_t operator+(const Unit* left, basic_string_t right) {
    const std::size_t left_length = length_of(left);
    if (left_length > kMaxSize - right.m_size) throw std::length_error("ulo::basic_string_t::insert");
    right.insert(0, left, left_length);
    return right;
  }
  friend basic_string_t operator+(basic_string_t left, const Unit* right) {
    left.append(right);
    return left;
  }
  friend basic_string_t operator+(basic_string_t left, const basic_string_t& right) {
    left.append(right);
    return left;
  }

  // Exchanges allocators and texts. An inline text is copied into the other
  // object's inline buffer; heap blocks change owner without copying.
  void swap(basic_string_t& other) noexcept {
    if (this == &other) return;
    const bool this_inline = uses_inline_buffer();
    const bool other_inline = other.uses_inline_buffer();
    if (this_inline && other_inline) {
      for (std::size_t i = 0; i < kInlineCapacity + 1; ++i) std::swap(m_inline[i], other.m_inline[i]);
    } else if (this_inline) {
      Unit* other_block = other.m_data;
      Traits::copy(other.m_inline, m_inline, kInlineCapacity + 1);
      other.m_data = other.m_inline;
      m_data = other_block;
    } else if (other_inline) {
      Unit* this_block = m_data;
      Traits::copy(m_inline, other.m_inline, kInlineCapacity + 1);
      m_data = m_inline;
      other.m_data = this_block;
    } else {
      std::swap(m_data, other.m_data);
    }
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    m_allocator.swap(other.m_allocator);
  }

 private:
  static std::size_t length_of(const Unit* text) noexcept {
    return text == nullptr ? 0 : Traits::length(text);
  }

  template <class It>
  static std::size_t units_between(It first, It last) noexcept {
    return last > first ? static_cast<std::size_t>(last - first) : 0;
  }

  // Doubles, or takes what is needed when that is more. Never beyond the largest
  // size, so that the block's byte count always fits 32 bits.
  size_type grown_capacity(std::size_t required) const noexcept {
    std::size_t capacity = std::size_t{m_capacity} * 2;
    if (capacity < required) capacity = required;
    if (capacity > kMaxSize) capacity = kMaxSize;
    return static_cast<size_type>(capacity);
  }

  void resize_uninitialized_into(released_buffer* released, std::size_t n) {
    if (n > m_size) {
      resize_extra_at(released, n - m_size, 0, m_size);
    } else {
      m_size = static_cast<size_type>(n);
    }
  }

  void insert_non_overlapping(std::size_t position, const Unit* text, std::size_t count) {
    released_buffer released;
    resize_extra_at(&released, count, position, 0);
    Traits::copy(m_data + position, text, count);
  }

  // Gives up the heap block, if any: freed at once, or handed to `released`.
  void release_storage(released_buffer* released) noexcept {
    if (uses_inline_buffer() || m_capacity == 0) return;
    if (released == nullptr) {
      m_allocator.deallocate(m_data);
      return;
    }
    released->free();
    released->block = m_data;
    released->allocator = &m_allocator;
    released->units = m_capacity + 1;
  }

  // Leaves `other` empty on its inline buffer; it keeps its allocator.
  void take_buffer_of(basic_string_t& other) noexcept {
    if (other.uses_inline_buffer()) {
      Traits::copy(m_inline, other.m_inline, other.m_size + 1);
      m_data = m_inline;
      m_capacity = kInlineCapacity;
    } else {
      m_data = other.m_data;
      m_capacity = other.m_capacity;
    }
    m_size = other.m_size;
    other.m_data = other.m_inline;
    other.m_size = 0;
    other.m_capacity = kInlineCapacity;
    other.m_inline[0] = Unit();
  }

  Unit* m_data = m_inline;
  size_type m_size = 0;
  size_type m_capacity = kInlineCapacity;
  Alloc m_allocator;
  Unit m_inline[kInlineBytes / sizeof(Unit)];
};

template <class Unit, class Traits, class Alloc>
void swap(basic_string_t<Unit, Traits, Alloc>& a, basic_string_t<Unit, Traits, Alloc>& b) noexcept {
  a.swap(b);
}

// UTF-16, the framework's text.
using wstring_t = basic_string_t<char16_t>;
// 8-bit: module names, identifiers, byte texts.
using string_t = basic_string_t<char>;
// 32-bit units: property values.
using u32string_t = basic_string_t<char32_t>;

extern template class basic_string_t<char16_t>;
extern template class basic_string_t<char>;
extern template class basic_string_t<char32_t>;

// The terminating NUL of a wide string, or null for a null pointer.
const char16_t* FindStringEnd(const char16_t* text) noexcept;

// True when the text is not empty and ends with '\\' or '/'.
bool EndsWithPathSeparator(const wstring_t& path) noexcept;

}  // namespace types
}  // namespace ulo
