#pragma once
// UTF-16 <-> UTF-8 into fixed buffers, and the ASCII form of the paths the FAT kit takes.
// The kit works with 8.3 names only, so a path reaches it as at most 80 ASCII bytes.

#include <cstddef>
#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::boot::vfs {

// Capacity, NUL included, of every path and name buffer of the volume layer.
inline constexpr std::size_t kPathBufferCapacity = 81;

// A fixed array filled from its start. A NUL always follows the last unit, so at most
// capacity - 1 units fit; an append that would not leave room for the NUL is refused with
// 0x80000044 and changes nothing.
template <class Unit>
class BoundedBuffer {
 public:
  BoundedBuffer(Unit* storage, std::size_t capacity) noexcept : storage_(storage), capacity_(capacity) {
    if (capacity_ != 0) storage_[0] = Unit();
  }

  ulo::ResultCode Append(const Unit* units, std::size_t count) noexcept {
    if (capacity_ == 0 || count > capacity_ - 1 - size_) return ulo::result::kBufferTooSmall;
    for (std::size_t i = 0; i < count; ++i) storage_[size_ + i] = units[i];
    size_ += count;
    storage_[size_] = Unit();
    return 0;
  }

  const Unit* data() const noexcept { return storage_; }
  std::size_t size() const noexcept { return size_; }

 private:
  Unit* storage_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// The NUL-terminated UTF-16 text in UTF-8: 0x8000004B for an unpaired surrogate, 0x80000044
// when a code point's bytes do not fit. A null text is empty. Traces nothing.
ulo::ResultCode ConvertUtf16ToUtf8(const char16_t* text, BoundedBuffer<char>& out) noexcept;

// [begin, end) of UTF-8 in UTF-16 (surrogate pairs above U+FFFF): 0x8000004B for a bad
// sequence, a code point above U+10FFFF or an encoded surrogate, 0x80000044 when a unit does
// not fit. Traces nothing.
ulo::ResultCode ConvertUtf8ToUtf16(const char* begin, const char* end, BoundedBuffer<char16_t>& out) noexcept;

// The ASCII form of a NUL-terminated UTF-16 text, for the kit. The conversion's code
// (0x80000044: longer than 80 bytes, 0x8000004B: unpaired surrogate), or 0x80000046 when a
// character is not ASCII; every failure is traced.
ulo::ResultCode ConvertWideStrToAsciiStr(const char16_t* text, char (&out)[kPathBufferCapacity]) noexcept;

}  // namespace fde::boot::vfs
