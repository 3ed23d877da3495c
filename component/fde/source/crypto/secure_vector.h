#pragma once
// Byte vectors of the crypto layer. Keys, seeds, module contexts and every other
// secret live in the secure byte vector: whenever it gives its block up (destruction,
// move-assignment onto it, reallocation) the whole capacity is zeroed before the block
// is freed, so no key byte is left in freed heap memory. Emptying it or shrinking it
// only moves its end. The plain byte vector frees without wiping and carries public
// data (public keys, ciphertexts, digests).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "component/ulo/px/allocator_traits.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"

namespace ulo_px {

struct secure_allocator_traits {
  static void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
  static void deallocate(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    std::memset(block, 0, bytes);
    // Keeps the compiler from dropping the wipe of a block that is freed right after.
    __asm__ __volatile__("" : : "r"(block) : "memory");
    std::free(block);
  }
};

}  // namespace ulo_px

namespace fde::crypto {

using ByteVector = ulo_px::vector_t<unsigned char>;
using SecureByteVector = ulo_px::vector_t<unsigned char, ulo_px::secure_allocator_traits>;

// Zeroes `bytes` bytes in a way the optimiser keeps.
inline void WipeBytes(void* data, std::size_t bytes) noexcept {
  if (data == nullptr || bytes == 0) return;
  std::memset(data, 0, bytes);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Wipes the whole block of a secure vector and frees it.
template <class Traits>
void WipeAndFree(ulo_px::vector_t<unsigned char, Traits>& vector) noexcept {
  ulo_px::vector_t<unsigned char, Traits> released(std::move(vector));
  WipeBytes(released.data(), released.capacity());
}

// Growing appends zero bytes; shrinking keeps the first n bytes in the same block (the
// dropped bytes are zeroed in the secure form). 0 or 0x80000041 (vector unchanged).
template <class Traits>
ulo::ResultCode ResizeBytes(ulo_px::vector_t<unsigned char, Traits>& vector, std::size_t n) noexcept {
  const std::size_t size = vector.size();
  if (n == size) return ulo::result::kNoError;
  if (n > size) {
    if (n - size >= 0xFFFFFFFFu - size) return ulo::result::kOutOfMemory;
    if (ulo::Failed(vector.reserve(vector.capacity() >= n ? vector.capacity()
                                                          : ulo_px::detail::GrownCapacity(vector.capacity(), n))))
      return ulo::result::kOutOfMemory;
    static constexpr unsigned char kZeros[256] = {};
    std::size_t missing = n - size;
    while (missing != 0) {
      const std::size_t chunk = missing < sizeof(kZeros) ? missing : sizeof(kZeros);
      if (ulo::Failed(vector.append(kZeros, kZeros + chunk))) return ulo::result::kOutOfMemory;
      missing -= chunk;
    }
    return ulo::result::kNoError;
  }
  // Shrinking: the vector offers no way to move its end but clear(), so keep the
  // prefix aside, clear and put it back; the capacity is kept, nothing is reallocated.
  ulo_px::vector_t<unsigned char, Traits> prefix;
  if (ulo::Failed(prefix.reserve(n == 0 ? 0 : n))) return ulo::result::kOutOfMemory;
  if (n != 0 && ulo::Failed(prefix.append(vector.data(), vector.data() + n))) return ulo::result::kOutOfMemory;
  if constexpr (std::is_same_v<Traits, ulo_px::secure_allocator_traits>) {
    WipeBytes(vector.data() + n, size - n);
  }
  vector.clear();
  if (n != 0) (void)vector.append(prefix.data(), prefix.data() + n);  // fits: capacity >= n
  return ulo::result::kNoError;
}

// Replaces the content with [first, last), which must not lie inside the vector.
template <class Traits>
ulo::ResultCode AssignBytes(ulo_px::vector_t<unsigned char, Traits>& vector, const unsigned char* first,
                            const unsigned char* last) noexcept {
  vector.clear();
  if (first == last) return ulo::result::kNoError;
  return vector.append(first, last);
}

// A fresh vector holding a copy of [first, last); 0 or 0x80000041.
template <class Traits>
ulo::ResultCode CopyBytes(const unsigned char* first, const unsigned char* last,
                          ulo_px::vector_t<unsigned char, Traits>& copy) noexcept {
  ulo_px::vector_t<unsigned char, Traits> fresh;
  if (first != last) {
    if (const ulo::ResultCode rc = fresh.append(first, last); ulo::Failed(rc)) return rc;
  }
  copy = std::move(fresh);
  return ulo::result::kNoError;
}

// Begin and length of a vector as a module call takes them: (null, 0) when empty.
template <class V>
inline const std::uint8_t* DataOrNull(const V& vector) noexcept {
  return vector.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(vector.data());
}
template <class V>
inline std::uint32_t Length32(const V& vector) noexcept {
  return static_cast<std::uint32_t>(vector.size());
}

}  // namespace fde::crypto

namespace fde::crypto {

// A read-only view of bytes handed to a module call: any byte vector converts to it.
struct ByteRange {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;

  constexpr ByteRange() noexcept = default;
  constexpr ByteRange(const std::uint8_t* first, std::uint32_t length) noexcept : data(first), size(length) {}
  ByteRange(const unsigned char* first, const unsigned char* last) noexcept
      : data(first), size(static_cast<std::uint32_t>(last - first)) {}
  template <class Traits>
  ByteRange(const ulo_px::vector_t<unsigned char, Traits>& vector) noexcept  // NOLINT: implicit by design
      : data(vector.empty() ? nullptr : vector.data()), size(static_cast<std::uint32_t>(vector.size())) {}

  bool empty() const noexcept { return size == 0; }
  // Null when empty, as the module expects for an absent input.
  const std::uint8_t* begin_or_null() const noexcept { return size == 0 ? nullptr : data; }
  const std::uint8_t* begin() const noexcept { return data; }
  const std::uint8_t* end() const noexcept { return data + size; }
};

}  // namespace fde::crypto
