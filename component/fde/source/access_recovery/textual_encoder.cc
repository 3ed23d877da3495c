/*
 * Turns a run of bits into characters of kAlphabet, five bits per character, most significant bit
 * first. It also turns typed characters back into bits, accepting either case and a few
 * look-alikes. Encode and Decode share no state. Decode needs the caller to ask for exactly five
 * bits per character.
 */
#include "access_recovery/textual_encoder.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery {

namespace {

constexpr unsigned kGroupBits = 5;

// The value of a typed character, or -1.
int ValueOf(unsigned char c) noexcept {
  // The upper-case table is searched first, and since the digits appear in both tables they always
  // match here.
  for (int i = 0; i < 32; ++i) {
    if (TextualEncoderBase::kAlphabet[i] == static_cast<char>(c)) return i;
  }
  for (int i = 0; i < 32; ++i) {
    if (TextualEncoderBase::kLowerAlphabet[i] == static_cast<char>(c)) return i;
  }
  // Each look-alike maps to the value of the letter it resembles; for example, '0' gives 14, the
  // index of O.
  switch (c) {
    case '8': return 1;
    case '1': return 8;
    case '0': return 14;
    case 'V':
    case 'v': return 20;
    default: return -1;
  }
}

}  // namespace

ulo::ResultCode TextualEncoderBase::Encode(ulo::ITracer* tracer, ConstBitIterator first, std::size_t bits,
                                           ulo_px::string8_t& text) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::TextualEncoderBase::Encode", tracer);
  ulo_px::string8_t out;
  for (std::size_t done = 0; done < bits;) {
    unsigned value = 0;
    unsigned taken = 0;
    for (; taken < kGroupBits && done < bits; ++taken, ++done, ++first) value = (value << 1) | (first.Get() ? 1 : 0);
    // A short last group is padded with zero bits at the bottom: three leftover bits b2 b1 b0
    // become b2 b1 b0 0 0.
    value <<= kGroupBits - taken;
    ULO_RETURN_IF_FAILED(fn, out.append(kAlphabet[value])) << "Failed to allocate buffer";
  }
  // The text is built in a local string, so on an allocation failure the caller's text is left
  // unchanged.
  text = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode TextualEncoderBase::Decode(ulo::ITracer* tracer, const unsigned char* characters, std::size_t count,
                                           BitIterator out, std::size_t bits) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::TextualEncoderBase::Decode", tracer);
  ULO_FAIL_IF(fn, count * kGroupBits != bits, ulo::result::kOutOfSpace) << "Invalid data size";
  for (std::size_t i = 0; i < count; ++i) {
    const int value = ValueOf(characters[i]);
    ULO_FAIL_IF(fn, value < 0, static_cast<ulo::ResultCode>(0xa0220019))
        << "Invalid character: 0x" << ulo::trace::HexByte(characters[i], false);
    // Bits go out high first. A bad character stops the loop after the bits of earlier characters
    // have already been written.
    for (unsigned b = kGroupBits; b-- != 0; ++out) out.Set(((value >> b) & 1) != 0);
  }
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery
