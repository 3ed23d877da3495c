/*
 * Encodes an RSA public key as SEQUENCE { INTEGER modulus, INTEGER exponent } with definite
 * lengths. EncodePublicKeyT encodes each INTEGER with EncodeIntegerT, which writes the tag and
 * length through EncodeTagSizeT and EncodeSize and then the stripped magnitude. The sequence
 * header and both integers are then appended in turn. Each public step builds into a fresh vector
 * and swaps it into `out` only on success, so a failure leaves `out` as it was. The templates are
 * defined here and explicitly instantiated at the end for both vector forms.
 */
#include "crypto/public_key_der.h"

#include <utility>

#include "component/ulo/util/trace/operation.h"

namespace fde::token::asn1 {

namespace detail {

template <class Traits>
ulo::ResultCode AppendData(ulo_px::vector_t<unsigned char, Traits>& out, const unsigned char* first,
                           const unsigned char* last) noexcept {
  const ulo::trace::Function fn("fde::token::asn1::detail::AppendData");
  // An empty range succeeds without touching `out`, so an empty INTEGER body adds nothing.
  if (first == last) return 0;
  ULO_RETURN_IF_FAILED(fn, out.append(first, last)) << "Failed to append data";
  return 0;
}

template <class Traits>
ulo::ResultCode EncodeSizeImpl(std::uint32_t value, ulo_px::vector_t<unsigned char, Traits>& out,
                               std::uint32_t& count) noexcept {
  const ulo::trace::Function fn("fde::token::asn1::detail::EncodeSizeImpl");
  // Each call appends exactly one byte, so `count` ends as the number of length bytes written.
  ++count;
  // Higher bytes come first because the recursion runs before the low byte is appended. For
  // example, 300 (0x012C) recurses with 1, appends 0x01 and then 0x2C, and leaves count at 2.
  if (value > 255) {
    ULO_RETURN_IF_FAILED(fn, EncodeSizeImpl(value >> 8, out, count)) << "failed to encode size";
  }
  const unsigned char low = static_cast<unsigned char>(value & 0xFF);
  return out.append(low);
}

template <class Traits>
ulo::ResultCode EncodeSize(std::uint32_t length, ulo_px::vector_t<unsigned char, Traits>& out) noexcept {
  const ulo::trace::Function fn("fde::token::asn1::detail::EncodeSize");
  // Lengths below 128 use the short form, so 127 is the single byte 0x7F.
  if (length < 128) {
    ULO_RETURN_IF_FAILED(fn, out.append(static_cast<unsigned char>(length))) << "failed to encode size";
    return 0;
  }
  // The long form writes a placeholder prefix, then the length bytes, then sets the prefix to 0x80
  // plus their count. So 128 gives 0x81 0x80 and 300 gives 0x82 0x01 0x2C.
  const std::size_t prefixIndex = out.size();
  ULO_RETURN_IF_FAILED(fn, out.append(static_cast<unsigned char>(0x80))) << "failed to encode size prefix";
  std::uint32_t count = 0;
  ULO_RETURN_IF_FAILED(fn, EncodeSizeImpl(length, out, count)) << "failed to encode size with prefix";
  // Found again by index: the vector may have moved while it grew.
  out[prefixIndex] = static_cast<unsigned char>(0x80 | count);
  return 0;
}

}  // namespace detail

template <class Traits>
ulo::ResultCode EncodeTagSizeT(std::uint8_t tag, std::uint32_t length,
                               ulo_px::vector_t<unsigned char, Traits>& out) noexcept {
  const ulo::trace::Function fn("fde::token::asn1::EncodeTagSizeT");
  // Building in `fresh` and swapping means `out` changes only on full success; its old bytes leave
  // with `fresh`.
  ulo_px::vector_t<unsigned char, Traits> fresh;
  ULO_RETURN_IF_FAILED(fn, fresh.append(static_cast<unsigned char>(tag))) << "Failed to encode tag";
  ULO_RETURN_IF_FAILED(fn, detail::EncodeSize(length, fresh)) << "Failed to encode size";
  out.swap(fresh);
  return 0;
}

template <class Traits>
ulo::ResultCode EncodeIntegerT(const ulo_px::vector_t<unsigned char, Traits>& magnitude,
                               ulo_px::vector_t<unsigned char, Traits>& out) noexcept {
  const ulo::trace::Function fn("fde::token::asn1::EncodeIntegerT");
  // Leading zero bytes are dropped but one byte is kept. So {0x00,0x00,0x05} becomes 0x02 0x01
  // 0x05, {0x00} becomes 0x02 0x01 0x00, and an empty magnitude gives 0x02 0x00.
  const unsigned char* first = magnitude.data();
  const unsigned char* last = first + magnitude.size();
  while (last - first > 1 && *first == 0) ++first;
  ulo_px::vector_t<unsigned char, Traits> fresh;
  ULO_RETURN_IF_FAILED(fn, EncodeTagSizeT(kTagInteger, static_cast<std::uint32_t>(last - first), fresh))
      << "Failed to encode tag and size";
  ULO_RETURN_IF_FAILED(fn, detail::AppendData(fresh, first, last)) << "Failed to encode tag and size";
  out.swap(fresh);
  return 0;
}

template <class Traits>
ulo::ResultCode EncodePublicKeyT(const ulo_px::vector_t<unsigned char, Traits>& publicExponent,
                                 const ulo_px::vector_t<unsigned char, Traits>& modulus,
                                 ulo_px::vector_t<unsigned char, Traits>& out) noexcept {
  const ulo::trace::Function fn("fde::token::asn1::EncodePublicKeyT");
  ulo_px::vector_t<unsigned char, Traits> encodedModulus;
  // The modulus is encoded first although it is the second argument. Both integers are built
  // separately so the sequence length is known before its header is written.
  ULO_RETURN_IF_FAILED(fn, EncodeIntegerT(modulus, encodedModulus)) << "Failed to encode modulus";
  ulo_px::vector_t<unsigned char, Traits> encodedExponent;
  ULO_RETURN_IF_FAILED(fn, EncodeIntegerT(publicExponent, encodedExponent)) << "Failed to encode public exponent";
  ulo_px::vector_t<unsigned char, Traits> fresh;
  // The sum is taken in 64 bits and refused above 0xFFFFFFFF because the length field takes a
  // 32-bit value. For example, a 256-byte modulus with a non-zero first byte encodes to 260 bytes
  // and the exponent 0x01 0x00 0x01 to 5. The content is then 265 and the header is 0x30 0x82 0x01
  // 0x09.
  const std::uint64_t contentLength = static_cast<std::uint64_t>(encodedModulus.size()) + encodedExponent.size();
  if (contentLength > 0xFFFFFFFFu)
    return fn.Fail(ulo::result::kOutOfMemory) << "Failed to encode tag and size for sequence";
  ULO_RETURN_IF_FAILED(fn, EncodeTagSizeT(kTagSequence, static_cast<std::uint32_t>(contentLength), fresh))
      << "Failed to encode tag and size for sequence";
  ULO_RETURN_IF_FAILED(fn, detail::AppendData(fresh, encodedModulus.data(),
                                              encodedModulus.data() + encodedModulus.size()))
      << "Failed to append encoded modulus";
  ULO_RETURN_IF_FAILED(fn, detail::AppendData(fresh, encodedExponent.data(),
                                              encodedExponent.data() + encodedExponent.size()))
      << "Failed to append encoded public exponent";
  out.swap(fresh);
  return 0;
}

// Both vector forms.
#define FDE_ASN1_INSTANTIATE(Traits)                                                                   \
  template ulo::ResultCode detail::AppendData<Traits>(ulo_px::vector_t<unsigned char, Traits>&,       \
                                                      const unsigned char*, const unsigned char*);   \
  template ulo::ResultCode detail::EncodeSizeImpl<Traits>(std::uint32_t,                              \
                                                          ulo_px::vector_t<unsigned char, Traits>&,   \
                                                          std::uint32_t&);                            \
  template ulo::ResultCode detail::EncodeSize<Traits>(std::uint32_t, ulo_px::vector_t<unsigned char, Traits>&); \
  template ulo::ResultCode EncodeTagSizeT<Traits>(std::uint8_t, std::uint32_t,                        \
                                                  ulo_px::vector_t<unsigned char, Traits>&);          \
  template ulo::ResultCode EncodeIntegerT<Traits>(const ulo_px::vector_t<unsigned char, Traits>&,     \
                                                  ulo_px::vector_t<unsigned char, Traits>&);          \
  template ulo::ResultCode EncodePublicKeyT<Traits>(const ulo_px::vector_t<unsigned char, Traits>&,   \
                                                    const ulo_px::vector_t<unsigned char, Traits>&,   \
                                                    ulo_px::vector_t<unsigned char, Traits>&);

// These explicit instantiations let other files call the templates declared in the header, for
// both the heap and the secure vector forms.
FDE_ASN1_INSTANTIATE(ulo_px::heap_allocator_traits)
FDE_ASN1_INSTANTIATE(ulo_px::secure_allocator_traits)

#undef FDE_ASN1_INSTANTIATE

}  // namespace fde::token::asn1
