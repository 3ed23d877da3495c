#pragma once
// The text form of an access-recovery message: a message of 1 to 1023 bytes is put in
// a transport envelope (marker bit, 10-bit length, CRC-5, message, padding FF FE FD ..
// to a multiple of 10 bytes) and every 10 envelope bytes become one line of 17
// characters that carries its own 5-bit check, so a mistyped line is refused as soon
// as it is entered. Outputs are written only on success.

#include <cstddef>

#include "component/ulo/px/string.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "crypto/secure_vector.h"

namespace fde::access_recovery {

using TextLines = ulo_px::vector_t<ulo_px::string16_t>;

inline constexpr std::size_t kMaxMessageSize = 1023;
inline constexpr std::size_t kLineBytes = 10;
inline constexpr std::size_t kLineCharacters = 17;
inline constexpr std::size_t kEnvelopeHeaderSize = 2;

namespace detail {

// Message to envelope without padding (n + 2 bytes).
ulo::ResultCode PackImpl(ulo::ITracer* tracer, fde::crypto::ByteRange message,
                         fde::crypto::ByteVector& envelope) noexcept;
// Pads with 0xFF, 0xFE, ... up to the next multiple of 10 bytes.
ulo::ResultCode AlignImpl(ulo::ITracer* tracer, fde::crypto::ByteVector& envelope) noexcept;
// Envelope (joined lines) to message; padding and further bytes are ignored.
ulo::ResultCode UnpackImpl(ulo::ITracer* tracer, fde::crypto::ByteRange envelope,
                           fde::crypto::ByteVector& message) noexcept;
// Bytes to characters, followed by the 5-bit line check.
ulo::ResultCode BinToTextImpl(ulo::ITracer* tracer, fde::crypto::ByteRange bytes, ulo_px::string8_t& text) noexcept;
// Characters to bytes after the line check.
ulo::ResultCode TextToBinImpl(ulo::ITracer* tracer, const unsigned char* characters, std::size_t count,
                              fde::crypto::ByteVector& bytes) noexcept;

}  // namespace detail

class MessageConverter {
 public:
  static ulo::ResultCode ConvertMessageToText(ulo::ITracer* tracer, fde::crypto::ByteRange message,
                                              TextLines& lines) noexcept;
  static ulo::ResultCode ConvertTextToMessage(ulo::ITracer* tracer, const TextLines& lines,
                                              fde::crypto::ByteVector& message) noexcept;
  static ulo::ResultCode CheckTextLine(ulo::ITracer* tracer, const ulo_px::string16_t& line) noexcept;
  // `bytes` must be a non-empty multiple of 10; no envelope is added.
  static ulo::ResultCode ConvertBinaryToText(ulo::ITracer* tracer, fde::crypto::ByteRange bytes,
                                             TextLines& lines) noexcept;
  static ulo::ResultCode ConvertTextLine(ulo::ITracer* tracer, const ulo_px::string16_t& line,
                                         fde::crypto::ByteVector& bytes) noexcept;
};

}  // namespace fde::access_recovery
