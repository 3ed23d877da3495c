// One line of text: its bytes followed by a 5-bit check, written 5 bits a character.
#include "access_recovery/bit_iterator.h"
#include "access_recovery/crc_engine.h"
#include "access_recovery/message_converter.h"
#include "access_recovery/textual_encoder.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery::detail {

namespace {

// Width of the check added to each line. 80 data bits plus these 5 give 85 bits, which the encoder
// writes as 17 characters of 5 bits each.
constexpr std::size_t kCheckBits = 5;

}  // namespace

ulo::ResultCode BinToTextImpl(ulo::ITracer* tracer, fde::crypto::ByteRange bytes, ulo_px::string8_t& text) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::detail::BinToTextImpl", tracer);
  ULO_FAIL_IF(fn, bytes.empty(), ulo::result::kInvalidArgument) << "Invalid input data: " << 0 << " bytes";
  CrcEngine crc;
  ULO_RETURN_IF_FAILED(fn, crc.Initiate(kLineGenerator)) << "Failed to initiate";

  const std::size_t dataBits = 8 * static_cast<std::size_t>(bytes.size);
  fde::crypto::ByteVector buffer;
  // The buffer holds the data bits, the check bits and one spare byte. For 10 bytes that is (80 +
  // 5) / 8 + 1 = 11 bytes, so the check falls in bits 80 to 84, inside the 11th byte.
  ULO_RETURN_IF_FAILED(fn, buffer.reserve((dataBits + kCheckBits) / 8 + 1)) << "Failed to allocate buffer";
  // After the data, the buffer is filled with 0xFF up to its full size, so every bit past the
  // check is a 1.
  ULO_RETURN_IF_FAILED(fn, buffer.append(bytes.begin(), bytes.end())) << "Failed to allocate buffer";
  while (buffer.size() < (dataBits + kCheckBits) / 8 + 1) (void)buffer.append(static_cast<unsigned char>(0xFF));

  const ConstBitIterator first{buffer.data(), 0};
  const BitIterator check = BitIterator{buffer.data(), 0} + dataBits;
  // The CRC runs over the data bits only and writes its 5-bit result right after them. Encode then
  // takes data and check together as one bit run.
  crc.Calculate(first, first + dataBits, check, check + kCheckBits);
  return TextualEncoderBase::Encode(tracer, first, dataBits + kCheckBits, text);
}

// Reverses BinToTextImpl for count characters of 5 bits each. 17 characters give 85 bits in an
// 11-byte buffer, the check runs over all 85 bits, and (85 - 5) / 8 = 10 bytes come back.
ulo::ResultCode TextToBinImpl(ulo::ITracer* tracer, const unsigned char* characters, std::size_t count,
                              fde::crypto::ByteVector& bytes) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::detail::TextToBinImpl", tracer);
  const std::size_t bits = 5 * count;
  fde::crypto::SecureByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(buffer, (bits + 7) / 8)) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(fn, TextualEncoderBase::Decode(tracer, characters, count, BitIterator{buffer.data(), 0}, bits))
      << "Failed to decode";
  CrcEngine crc;
  ULO_RETURN_IF_FAILED(fn, crc.Initiate(kLineGenerator)) << "Failed to initiate";
  // Fewer than 5 bits cannot hold the check. This test comes after decoding, so zero characters
  // reach Decode with zero bits before being refused here.
  ULO_FAIL_IF(fn, bits < kCheckBits, ulo::result::kInvalidSize) << "Invalid size";
  const ConstBitIterator first{buffer.data(), 0};
  // A check mismatch returns 0xa0220021 and leaves bytes untouched.
  ULO_FAIL_IF(fn, !crc.Check(first, first + bits), static_cast<ulo::ResultCode>(0xa0220021)) << "Invalid signature";

  // The data bits start on a byte boundary, so the whole bytes are copied as they stand.
  const std::size_t dataBytes = (bits - kCheckBits) / 8;
  fde::crypto::ByteVector out;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(buffer.data(), buffer.data() + dataBytes, out))
      << "Failed to allocate buffer";
  // bytes is written only here, after the check has passed.
  bytes = std::move(out);
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery::detail
