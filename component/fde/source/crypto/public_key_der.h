#pragma once
// The key id of an RSA public key: SEQUENCE { INTEGER modulus, INTEGER exponent }.
// Key ids are stored in authentication data and computed on two sides (from a
// certificate and from a token's public key), so the bytes are binding: an INTEGER
// whose first content byte is 0x80 or more gets NO 0x00 sign byte in front, unlike
// strict DER. Every operation exists for the plain and for the secure byte vector;
// the secure form zeroes temporaries and replaced output before freeing them.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::token::asn1 {

inline constexpr std::uint8_t kTagInteger = 0x02;
inline constexpr std::uint8_t kTagSequence = 0x30;

namespace detail {

// Appends [first, last) at the end of `out`.
template <class Traits>
ulo::ResultCode AppendData(ulo_px::vector_t<unsigned char, Traits>& out, const unsigned char* first,
                           const unsigned char* last) noexcept;

// Appends `value` big-endian without leading zero bytes and adds their number to `count`.
template <class Traits>
ulo::ResultCode EncodeSizeImpl(std::uint32_t value, ulo_px::vector_t<unsigned char, Traits>& out,
                               std::uint32_t& count) noexcept;

// Appends the DER definite length field of `length`.
template <class Traits>
ulo::ResultCode EncodeSize(std::uint32_t length, ulo_px::vector_t<unsigned char, Traits>& out) noexcept;

}  // namespace detail

// out = tag byte + length field.
template <class Traits>
ulo::ResultCode EncodeTagSizeT(std::uint8_t tag, std::uint32_t length,
                               ulo_px::vector_t<unsigned char, Traits>& out) noexcept;

// out = INTEGER of the big-endian magnitude, leading zeros dropped (one byte kept).
template <class Traits>
ulo::ResultCode EncodeIntegerT(const ulo_px::vector_t<unsigned char, Traits>& magnitude,
                               ulo_px::vector_t<unsigned char, Traits>& out) noexcept;

// out = SEQUENCE { INTEGER modulus, INTEGER exponent }. The exponent is the FIRST
// argument, yet encoded second.
template <class Traits>
ulo::ResultCode EncodePublicKeyT(const ulo_px::vector_t<unsigned char, Traits>& publicExponent,
                                 const ulo_px::vector_t<unsigned char, Traits>& modulus,
                                 ulo_px::vector_t<unsigned char, Traits>& out) noexcept;

}  // namespace fde::token::asn1
