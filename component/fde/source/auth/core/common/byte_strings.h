#pragma once
// The byte strings and texts every record of the authentication data is made of, and
// the one copy rule they share: a field is copied into a fresh value that replaces the
// target only when the whole copy succeeded.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "component/ulo/px/string.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::auth::core {

// Identifiers, hashes, wrapped material, ciphertexts: freed without wiping.
using ByteVector = fde::crypto::ByteVector;
// Keys, DRBG parameters and anything decrypted: the whole block is zeroed before it is freed.
using SecureByteVector = fde::crypto::SecureByteVector;
// Passwords as UTF-16 units, kept with a terminating NUL unit like ulo_px::string16_t; the
// whole block is zeroed before it is freed.
using SecureText16 = ulo_px::vector_t<char16_t, ulo_px::secure_allocator_traits>;

// A byte string copied into `target` (its old block released, wiped when secure);
// 0 or 0x80000041 with `target` unchanged. Copying a vector onto itself does nothing.
template <class FromTraits, class ToTraits>
ulo::ResultCode CopyBytes(const ulo_px::vector_t<unsigned char, FromTraits>& source,
                          ulo_px::vector_t<unsigned char, ToTraits>& target) noexcept {
  if (static_cast<const void*>(&source) == static_cast<const void*>(&target)) return ulo::result::kNoError;
  return fde::crypto::CopyBytes(source.data(), source.data() + source.size(), target);
}

// Appends units in front of the terminator (which a text without storage gets first).
// On failure the text may hold part of them: callers fill a temporary.
inline ulo::ResultCode AppendUnits(ulo_px::string16_t& text, const char16_t* first, const char16_t* last) noexcept {
  if (const ulo::ResultCode rc = text.append(0, u'\0'); ulo::Failed(rc)) return rc;
  for (; first != last; ++first) {
    if (const ulo::ResultCode rc = text.append(*first); ulo::Failed(rc)) return rc;
  }
  return ulo::result::kNoError;
}

// A copy of the text that keeps its storage state: a text without storage stays without,
// a text holding only its terminator keeps the terminator (records tell the two apart).
inline ulo::ResultCode CopyText(const ulo_px::string16_t& source, ulo_px::string16_t& target) noexcept {
  if (&source == &target) return ulo::result::kNoError;
  ulo_px::string16_t copy;
  if (!source.units().empty()) {
    if (const ulo::ResultCode rc = AppendUnits(copy, source.data(), source.data() + source.size()); ulo::Failed(rc))
      return rc;
  }
  target = std::move(copy);
  return ulo::result::kNoError;
}

// Equal units before the terminator: a text without storage equals one holding only its
// terminator.
inline bool TextEquals(const ulo_px::string16_t& a, const ulo_px::string16_t& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.data()[i] != b.data()[i]) return false;
  }
  return true;
}

// The same length and bytes; two empty strings are equal.
template <class A, class B>
bool BytesEqual(const ulo_px::vector_t<unsigned char, A>& a, const ulo_px::vector_t<unsigned char, B>& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// BytesEqual for tags and signatures: the time taken depends on the lengths only, never
// on where the first differing byte sits, so a forger learns nothing from timing.
template <class A, class B>
bool BytesEqualConstantTime(const ulo_px::vector_t<unsigned char, A>& a,
                            const ulo_px::vector_t<unsigned char, B>& b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  // Keeps the compiler from turning the loop into an early-exit compare.
  __asm__ __volatile__("" : "+r"(difference));
  return difference == 0;
}

}  // namespace fde::auth::core
