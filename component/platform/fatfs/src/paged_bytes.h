#pragma once
// A byte array held in 4 KiB pages, where a page that was never given a non-zero byte takes
// no memory and reads as zeros. The FAT of a large volume is mostly free (zero) entries, so
// only the parts that chains use cost memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::fatfs::detail {

class PagedBytes {
 public:
  static constexpr std::size_t kPageBytes = 4096;

  // `size` zero bytes; throws std::bad_alloc like a vector would.
  void Assign(std::size_t size) {
    pages_.clear();
    pages_.resize((size + kPageBytes - 1) / kPageBytes);
    size_ = size;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  std::uint8_t operator[](std::size_t i) const {
    const std::uint8_t* page = pages_[i / kPageBytes].get();
    return page ? page[i % kPageBytes] : 0;
  }
  // The bytes from `i` to the end of its page, or null when that page is all zeros.
  const std::uint8_t* Find(std::size_t i) const {
    const std::uint8_t* page = pages_[i / kPageBytes].get();
    return page ? page + i % kPageBytes : nullptr;
  }
  // The bytes from `i` to the end of its page, for writing.
  std::uint8_t* Writable(std::size_t i) {
    std::unique_ptr<std::uint8_t[]>& page = pages_[i / kPageBytes];
    if (!page) page = std::make_unique<std::uint8_t[]>(kPageBytes);  // zeroed
    return page.get() + i % kPageBytes;
  }
  // Whether the page holding byte `i` is all zeros and takes no memory.
  bool PageEmpty(std::size_t i) const { return !pages_[i / kPageBytes]; }

  // Copies bytes in; pages that would only hold zeros stay empty.
  void Store(std::size_t offset, const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
      const std::size_t n = std::min(count, kPageBytes - offset % kPageBytes);
      if (!PageEmpty(offset) || !AllZero(from, n)) std::memcpy(Writable(offset), from, n);
      offset += n;
      from += n;
      count -= n;
    }
  }
  void CopyOut(std::size_t offset, std::size_t count, std::uint8_t* to) const {
    while (count > 0) {
      const std::size_t n = std::min(count, kPageBytes - offset % kPageBytes);
      if (const std::uint8_t* bytes = Find(offset)) {
        std::memcpy(to, bytes, n);
      } else {
        std::memset(to, 0, n);
      }
      offset += n;
      to += n;
      count -= n;
    }
  }

 private:
  static bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    static const std::uint8_t zeros[kPageBytes] = {};
    return std::memcmp(bytes, zeros, count) == 0;
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> pages_;
  std::size_t size_ = 0;
};

}  // namespace platform::fatfs::detail
