// The transport envelope around a message: marker bit, 10-bit length, CRC-5 of the
// message, the message, padding.
#include "access_recovery/bit_iterator.h"
#include "access_recovery/crc_engine.h"
#include "access_recovery/message_converter.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery::detail {

namespace {

// The length field is 10 bits wide, following the 1-bit marker.
constexpr unsigned kLengthBits = 10;
// Check bits start at bit 11, right after marker and length. With the envelope generator's 5 check
// bits they fill bits 11 to 15.
constexpr unsigned kCrcOffsetBits = 1 + kLengthBits;

}  // namespace

ulo::ResultCode PackImpl(ulo::ITracer* tracer, fde::crypto::ByteRange message,
                         fde::crypto::ByteVector& envelope) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::detail::PackImpl", tracer);
  const std::size_t n = message.size;
  ULO_FAIL_IF(fn, n > kMaxMessageSize, ulo::result::kMoreThan) << "Invalid data size: " << n;
  fde::crypto::ByteVector out;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(out, n + kEnvelopeHeaderSize)) << "Failed to allocate buffer";
  // The top bit is the marker. The length's high seven bits go in the rest of byte 0, and its low
  // three in the top of byte 1. For n = 300 this gives 0xA5 then 0x80.
  out[0] = static_cast<unsigned char>(0x80 | (n >> 3));
  out[1] = static_cast<unsigned char>((n & 0x07) << 5);
  for (std::size_t i = 0; i < n; ++i) out[kEnvelopeHeaderSize + i] = message.data[i];

  CrcEngine crc;
  ULO_RETURN_IF_FAILED(fn, crc.Initiate(kEnvelopeGenerator)) << "Failed to initiate";
  const ConstBitIterator payload{out.data() + kEnvelopeHeaderSize, 0};
  const BitIterator check = BitIterator{out.data(), 0} + kCrcOffsetBits;
  // The CRC covers only the message bytes. Set overwrites each target bit, so whatever the header
  // held at those positions is replaced.
  crc.Calculate(payload, payload + 8 * n, check, check + crc.CheckBits());
  envelope = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode AlignImpl(ulo::ITracer* tracer, fde::crypto::ByteVector& envelope) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::detail::AlignImpl", tracer);
  // The outer modulo gives zero padding when the size is already a multiple of kLineBytes.
  // Otherwise the missing bytes are filled counting down from 0xFF.
  const std::size_t padding = (kLineBytes - envelope.size() % kLineBytes) % kLineBytes;
  for (std::size_t k = 0; k < padding; ++k) {
    ULO_RETURN_IF_FAILED(fn, envelope.append(static_cast<unsigned char>(0xFF - k))) << "Failed to allocate buffer";
  }
  return ulo::result::kNoError;
}

ulo::ResultCode UnpackImpl(ulo::ITracer* tracer, fde::crypto::ByteRange envelope,
                           fde::crypto::ByteVector& message) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::detail::UnpackImpl", tracer);
  const std::size_t size = envelope.size;
  ULO_FAIL_IF(fn, size < kEnvelopeHeaderSize, static_cast<ulo::ResultCode>(0xa0220022))
      << "Invalid message size: " << size << "bytes, minimum: " << kEnvelopeHeaderSize;
  const unsigned char* bytes = envelope.data;
  ULO_FAIL_IF(fn, (bytes[0] & 0x80) == 0, static_cast<ulo::ResultCode>(0xa0220023)) << "Invalid message format";
  // Reverses the packing: 0xA5, 0x80 gives (0x25 << 3) | 4 = 300.
  const std::size_t n = (static_cast<std::size_t>(bytes[0] & 0x7F) << 3) | (bytes[1] >> 5);
  // The length may be shorter than the bytes after the header, so line padding is accepted and
  // ignored. size is at least the header size here, so the subtraction cannot wrap.
  ULO_FAIL_IF(fn, n > size - kEnvelopeHeaderSize, static_cast<ulo::ResultCode>(0xa0220022))
      << "Invalid message payload size: " << (size - kEnvelopeHeaderSize) << " bytes, expected: " << n;

  CrcEngine crc;
  ULO_RETURN_IF_FAILED(fn, crc.Initiate(kEnvelopeGenerator)) << "Failed to initiate";
  unsigned char computed = 0;
  const ConstBitIterator payload{bytes + kEnvelopeHeaderSize, 0};
  const BitIterator computedBits{&computed, 0};
  // The recomputed check bits land from the top of a single scratch byte, then are compared one by
  // one with those stored at bit 11.
  crc.Calculate(payload, payload + 8 * n, computedBits, computedBits + crc.CheckBits());
  ConstBitIterator stored = ConstBitIterator{bytes, 0} + kCrcOffsetBits;
  ConstBitIterator expected{&computed, 0};
  for (unsigned i = 0; i < crc.CheckBits(); ++i, ++stored, ++expected) {
    ULO_FAIL_IF(fn, stored.Get() != expected.Get(), static_cast<ulo::ResultCode>(0xa0220023))
        << "Invalid message payload signature";
  }

  fde::crypto::ByteVector out;
  // Only the first n payload bytes are copied, which drops the padding. message is replaced only
  // on success.
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(payload.byte, payload.byte + n, out)) << "Failed to allocate buffer";
  message = std::move(out);
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery::detail
