/*
 * Converts binary access-recovery messages into lines of typed text and back. On the sending side,
 * ConvertMessageToText packs the message into an envelope and pads it to a multiple of 10 bytes.
 * It then hands the envelope to ConvertBinaryToText, which turns each 10-byte chunk into one
 * 17-character UTF-16 line. On the receiving side, ConvertTextLine decodes one line after its line
 * check, and CheckTextLine runs that step alone so a line can be validated as it is typed.
 * ConvertTextToMessage decodes every line, joins the bytes and parses the envelope. Each method
 * builds its result in a local and moves it into the output only when every step has succeeded.
 */
#include "access_recovery/message_converter.h"

#include <utility>

#include "component/ulo/px/utf_conversion.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery {

// The line count is ceil((n + 2) / 10). A 1-byte message makes a 3-byte envelope padded to 10,
// giving one line; 1023 bytes make 1025, padded to 1030, giving 103 lines.
ulo::ResultCode MessageConverter::ConvertMessageToText(ulo::ITracer* tracer, fde::crypto::ByteRange message,
                                                       TextLines& lines) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::MessageConverter::ConvertMessageToText", tracer);
  ULO_FAIL_IF(fn, message.empty(), ulo::result::kInvalidArgument) << "Invalid message size: " << 0;
  fde::crypto::ByteVector envelope;
  ULO_RETURN_IF_FAILED(fn, detail::PackImpl(tracer, message, envelope))
      << "Failed to pack binary message to transport envelope";
  ULO_RETURN_IF_FAILED(fn, detail::AlignImpl(tracer, envelope)) << "Failed to align binary message";
  TextLines out;
  ULO_RETURN_IF_FAILED(fn, ConvertBinaryToText(tracer, envelope, out)) << "Failed to convert packed message to text";
  lines = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode MessageConverter::ConvertBinaryToText(ulo::ITracer* tracer, fde::crypto::ByteRange bytes,
                                                      TextLines& lines) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::MessageConverter::ConvertBinaryToText", tracer);
  ULO_FAIL_IF(fn, bytes.empty(), ulo::result::kInvalidArgument)
      << "Invalid data size: " << 0 << " bytes";
  // Each line carries exactly kLineBytes, so a size that is not a multiple of 10 is refused here
  // rather than padded; padding is AlignImpl's step.
  ULO_FAIL_IF(fn, bytes.size % kLineBytes != 0, ulo::result::kInvalidSize)
      << "Invalid alignment, size: " << bytes.size << " bytes";
  TextLines out;
  for (const unsigned char* chunk = bytes.begin(); chunk != bytes.end(); chunk += kLineBytes) {
    ulo_px::string8_t characters;
    ULO_RETURN_IF_FAILED(fn, detail::BinToTextImpl(tracer, fde::crypto::ByteRange(chunk, chunk + kLineBytes),
                                                   characters))
        << "Failed to convert binary message to text";
    // Each chunk comes back as UTF-8 characters and is widened to UTF-16, the form in which the
    // lines are stored and compared.
    ulo_px::string16_t line;
    ULO_RETURN_IF_FAILED(fn, ulo::text::AppendUtf8AsUtf16(characters.data(), characters.data() + characters.size(),
                                                          line))
        << "Failed to convert text line '" << std::string_view(characters.data(), characters.size())
        << "' from utf8 to utf16";
    // On any failure, lines keeps its earlier contents and the partly built out is dropped.
    ULO_RETURN_IF_FAILED(fn, out.append(std::move(line))) << "Failed to add text line";
  }
  lines = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode MessageConverter::ConvertTextLine(ulo::ITracer* tracer, const ulo_px::string16_t& line,
                                                  fde::crypto::ByteVector& bytes) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::MessageConverter::ConvertTextLine", tracer);
  // The length is counted in UTF-16 units before conversion. Any other length returns 0xa0220020
  // without decoding.
  ULO_FAIL_IF(fn, line.size() != kLineCharacters, static_cast<ulo::ResultCode>(0xa0220020))
      << "Invalid text line size: " << line.size() << " bytes, should be: " << kLineCharacters;
  ulo_px::string8_t narrow;
  ULO_RETURN_IF_FAILED(fn, ulo::text::AppendUtf16AsUtf8(line.data(), line.data() + line.size(), narrow))
      << "Failed to convert text line '" << line << "' from utf16 to utf8";
  fde::crypto::ByteVector out;
  // The UTF-8 byte count is passed, not 17: a unit outside ASCII becomes several bytes, so narrow
  // may be longer than the line.
  ULO_RETURN_IF_FAILED(fn, detail::TextToBinImpl(tracer, reinterpret_cast<const unsigned char*>(narrow.data()),
                                                 narrow.size(), out))
      << "Failed to convert text line '" << line << "' to binary message";
  bytes = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode MessageConverter::CheckTextLine(ulo::ITracer* tracer, const ulo_px::string16_t& line) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::MessageConverter::CheckTextLine", tracer);
  // The decoded bytes are thrown away and only the result code matters, so one line can be checked
  // before the others are entered.
  fde::crypto::ByteVector scratch;
  ULO_RETURN_IF_FAILED(fn, ConvertTextLine(tracer, line, scratch)) << "Failed to convert line";
  return ulo::result::kNoError;
}

ulo::ResultCode MessageConverter::ConvertTextToMessage(ulo::ITracer* tracer, const TextLines& lines,
                                                       fde::crypto::ByteVector& message) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::MessageConverter::ConvertTextToMessage", tracer);
  fde::crypto::ByteVector joined;
  // Lines are decoded in order, and the first bad line stops the whole call. With no lines, joined
  // stays empty and UnpackImpl alone decides the result.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    fde::crypto::ByteVector chunk;
    ULO_RETURN_IF_FAILED(fn, ConvertTextLine(tracer, lines[i], chunk)) << "Failed to convert text line";
    ULO_RETURN_IF_FAILED(fn, joined.append(chunk.data(), chunk.data() + chunk.size()))
        << "Failed to uppend binary message chunk";
  }
  fde::crypto::ByteVector out;
  // The envelope's length field, not the line count, decides how many bytes are taken; the padding
  // after them is ignored.
  ULO_RETURN_IF_FAILED(fn, detail::UnpackImpl(tracer, joined, out)) << "Failed to parse transport envelope";
  message = std::move(out);
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery
