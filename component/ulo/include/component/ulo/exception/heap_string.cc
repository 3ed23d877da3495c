/*
 * Implements a 16-byte string that keeps up to 15 characters inline and otherwise moves them to a
 * `malloc` block. The last byte is the mode marker: inline it holds 15 minus the size; on the heap
 * it is the top byte of the capacity word, whose top bit is set. `grow` allocates the larger block
 * and returns the old one, so that `append` can copy from text lying in the old block before
 * freeing it.
 */
#include "component/ulo/exception/heap_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ulo::detail {

heap_string_t::heap_string_t() noexcept {
  std::memset(bytes_, 0, sizeof(bytes_));
  // An empty inline string: size 15 − 15 = 0 and a zero terminator at byte 0.
  bytes_[kLastByte] = static_cast<unsigned char>(kInlineCapacity);
}

heap_string_t::~heap_string_t() {
  if (on_heap()) std::free(heap().pointer);
}

heap_string_t::HeapFields heap_string_t::heap() const noexcept {
  HeapFields fields;
  std::memcpy(&fields, bytes_, sizeof(fields));
  return fields;
}

void heap_string_t::set_heap(const HeapFields& fields) noexcept {
  std::memcpy(bytes_, &fields, sizeof(fields));
}

const char* heap_string_t::data() const noexcept {
  return on_heap() ? heap().pointer : reinterpret_cast<const char*>(bytes_);
}

char* heap_string_t::mutable_data() noexcept {
  return on_heap() ? heap().pointer : reinterpret_cast<char*>(bytes_);
}

std::uint32_t heap_string_t::size() const noexcept {
  // Inline sizes run from 0 to 15, so the marker byte never has its top bit set and `on_heap`
  // stays false.
  return on_heap() ? heap().size : kInlineCapacity - bytes_[kLastByte];
}

std::uint32_t heap_string_t::capacity() const noexcept {
  // The capacity word holds half the block size; one byte of the block is kept for the terminator.
  // Example: word 16 | top bit gives 2·16 − 1 = 31.
  return on_heap() ? 2 * (heap().capacityWord & 0x7FFFFFFFu) - 1 : kInlineCapacity;
}

void heap_string_t::set_size(std::uint32_t size) noexcept {
  if (on_heap()) {
    HeapFields fields = heap();
    fields.size = size;
    // The terminator is written on every size change, so `c_str` always ends at `size()`.
    fields.pointer[size] = '\0';
    set_heap(fields);
  } else {
    bytes_[size] = 0;
    bytes_[kLastByte] = static_cast<unsigned char>(kInlineCapacity - size);
  }
}

char* heap_string_t::grow(std::uint32_t extra) {
  const std::uint32_t oldSize = size();
  const std::uint32_t oldCapacity = capacity();
  // Returns without reallocating when the current block already has room; unsigned subtraction is
  // safe because size never exceeds capacity.
  if (oldCapacity - oldSize >= extra) return nullptr;
  if (extra > 0xFFFFFFFDu - oldSize) throw std::bad_alloc();
  // Doubling is used unless the request alone exceeds the old capacity or doubling would overflow.
  // Example: inline, size 10, extra 10 → capacity 30, block 32 bytes, new capacity 31.
  const std::uint64_t newCapacity = (extra >= oldCapacity || oldCapacity > 0x7FFFFFFEu)
                                        ? std::uint64_t{oldCapacity} + extra
                                        : 2 * std::uint64_t{oldCapacity};
  // The capacity word keeps half the block size in 31 bits, so blocks are even.
  const std::uint64_t blockBytes = (newCapacity + 2) & ~std::uint64_t{1};
  // Rejects blocks whose halved size cannot fit in the 31-bit capacity field, and blocks that
  // cannot hold the old text plus `extra`.
  if (blockBytes > 0xFFFFFFFEu || blockBytes - 1 < std::uint64_t{oldSize} + extra) {
    throw std::bad_alloc();
  }
  auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(blockBytes)));
  if (block == nullptr) throw std::bad_alloc();
  // `oldSize + 1` also copies the terminator, so the string stays valid before `append` writes.
  std::memcpy(block, data(), oldSize + 1);
  char* oldBlock = on_heap() ? heap().pointer : nullptr;
  set_heap(HeapFields{block, oldSize,
                      static_cast<std::uint32_t>(blockBytes / 2) | 0x80000000u});
  return oldBlock;
}

void heap_string_t::append(const char* text, std::uint32_t count) {
  if (count == 0) return;
  // The old block is freed only after the copy: the text may lie inside this string.
  char* oldBlock = grow(count);
  const std::uint32_t oldSize = size();
  std::memmove(mutable_data() + oldSize, text, count);
  set_size(oldSize + count);
  std::free(oldBlock);
}

void heap_string_t::append(std::uint32_t count, char unit) {
  if (count == 0) return;
  // A fill value cannot point into this string, so the old block is freed at once.
  std::free(grow(count));
  const std::uint32_t oldSize = size();
  std::memset(mutable_data() + oldSize, static_cast<unsigned char>(unit), count);
  set_size(oldSize + count);
}

void heap_string_t::clear() noexcept { set_size(0); }

}  // namespace ulo::detail
