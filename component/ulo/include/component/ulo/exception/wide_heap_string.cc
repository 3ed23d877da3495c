/*
 * Implements the two-mode UTF-16 string: up to seven units inline in the 16-byte object, or a
 * malloc block described by pointer, length and capacity word. Every change goes through
 * set_inline or set_heap, which rewrite the raw bytes with memcpy, so the marker word at index 7
 * always matches the mode that on_heap reads from its top bit. assign picks the mode: it reuses
 * the current storage when the text fits and otherwise builds a new block. Moves copy the bytes
 * and reset the source to empty inline, and release frees a heap block before doing the same.
 */
#include "component/ulo/exception/wide_heap_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ulo::detail {

// Zeroes every byte and writes marker 7, so size() is 7 - 7 = 0 and data() points at a zero unit.
wide_heap_string_t::wide_heap_string_t() noexcept { set_inline(nullptr, 0); }

wide_heap_string_t::wide_heap_string_t(const char16_t* text) : wide_heap_string_t() {
  std::size_t length = 0;
  if (text != nullptr) {
    while (text[length] != 0) ++length;
  }
  // Checked on the size_t count before the narrowing cast, so an over-long text cannot wrap to a
  // small uint32 length.
  if (length > kMaxLength) throw std::bad_alloc();
  assign(text, static_cast<std::uint32_t>(length));
}

wide_heap_string_t::wide_heap_string_t(const wide_heap_string_t& other) : wide_heap_string_t() {
  assign(other.data(), other.size());
}

wide_heap_string_t& wide_heap_string_t::operator=(const wide_heap_string_t& other) {
  if (this != &other) assign(other.data(), other.size());
  return *this;
}

wide_heap_string_t::wide_heap_string_t(wide_heap_string_t&& other) noexcept {
  // A bitwise copy serves both modes: a heap pointer carries its ownership along, and inline text
  // carries its marker; the reset source then frees nothing.
  std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
  other.set_inline(nullptr, 0);
}

wide_heap_string_t& wide_heap_string_t::operator=(wide_heap_string_t&& other) noexcept {
  if (this != &other) {
    // The old block must go first, since the copied bytes overwrite the only pointer to it.
    release();
    std::memcpy(bytes_, other.bytes_, sizeof(bytes_));
    other.set_inline(nullptr, 0);
  }
  return *this;
}

wide_heap_string_t::~wide_heap_string_t() { release(); }

void wide_heap_string_t::release() noexcept {
  if (on_heap()) std::free(heap().pointer);
  set_inline(nullptr, 0);
}

std::uint16_t wide_heap_string_t::Word(std::size_t index) const noexcept {
  std::uint16_t word;
  // Word index i covers bytes 2i and 2i+1; index 7 is bytes 14 and 15, which on little-endian is
  // the top half of capacityWord.
  std::memcpy(&word, bytes_ + 2 * index, sizeof(word));
  return word;
}

wide_heap_string_t::HeapFields wide_heap_string_t::heap() const noexcept {
  HeapFields fields;
  std::memcpy(&fields, bytes_, sizeof(fields));
  return fields;
}

void wide_heap_string_t::set_heap(const HeapFields& fields) noexcept { std::memcpy(bytes_, &fields, sizeof(fields)); }

void wide_heap_string_t::set_inline(const char16_t* text, std::uint32_t length) noexcept {
  // The units may lie inside this object: move them before the rest is cleared.
  if (length != 0) std::memmove(bytes_, text, std::size_t{length} * sizeof(char16_t));
  // For length 3: units 0 to 2 hold the text, bytes 6 to 15 are zeroed, and the marker becomes 4,
  // so size() gives 7 - 4 = 3.
  std::memset(bytes_ + std::size_t{length} * sizeof(char16_t), 0, sizeof(bytes_) - std::size_t{length} * sizeof(char16_t));
  const auto marker = static_cast<std::uint16_t>(kInlineCapacity - length);
  std::memcpy(bytes_ + 2 * kMarkerWord, &marker, sizeof(marker));
}

const char16_t* wide_heap_string_t::data() const noexcept {
  return on_heap() ? heap().pointer : reinterpret_cast<const char16_t*>(bytes_);
}

std::uint32_t wide_heap_string_t::size() const noexcept {
  return on_heap() ? heap().length : kInlineCapacity - Word(kMarkerWord);
}

std::uint32_t wide_heap_string_t::capacity() const noexcept {
  // One allocated unit is kept for the terminator: 10 units store 5, and the capacity is 2 * 5 - 1
  // = 9.
  return on_heap() ? 2 * (heap().capacityWord & 0x7FFFFFFFu) - 1 : kInlineCapacity;
}

void wide_heap_string_t::assign(const char16_t* text, std::uint32_t length) {
  if (length > kMaxLength) throw std::bad_alloc();
  // A heap string stays on the heap even when the new text is short enough to go inline.
  if (length <= capacity()) {
    if (on_heap()) {
      HeapFields fields = heap();
      // Uses memmove because the text may be a part of this same block.
      if (length != 0) std::memmove(fields.pointer, text, std::size_t{length} * sizeof(char16_t));
      fields.pointer[length] = 0;
      fields.length = length;
      set_heap(fields);
    } else {
      set_inline(text, length);
    }
    return;
  }
  // Room for the terminator, in an even number of units: the capacity word keeps half of it.
  const std::uint32_t units = (length + 2) & ~1u;
  auto* block = static_cast<char16_t*>(std::malloc(std::size_t{units} * sizeof(char16_t)));
  // Nothing has changed yet, so a failure leaves the old content intact.
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, text, std::size_t{length} * sizeof(char16_t));
  block[length] = 0;
  // The old block goes only now: `text` may have pointed into it.
  if (on_heap()) std::free(heap().pointer);
  // The top bit lands in marker word 7 and switches on_heap to true.
  set_heap(HeapFields{block, length, (units / 2) | 0x80000000u});
}

}  // namespace ulo::detail
