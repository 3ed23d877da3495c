/*
 * Converts text between UTF-16 and UTF-8 one code point at a time into BoundedBuffers, and narrows
 * UTF-16 paths to ASCII for the kit. Both converters stop at the first failure. The buffer then
 * still holds every code point appended before it, because a refused append changes nothing.
 */
#include "boot/vfs/text_conversion.h"

#include "component/ulo/text/code_point.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::vfs {

namespace {

const char16_t* EndOf(const char16_t* text) noexcept {
  while (*text != 0) ++text;
  return text;
}

}  // namespace

ulo::ResultCode ConvertUtf16ToUtf8(const char16_t* text, BoundedBuffer<char>& out) noexcept {
  // A null text succeeds with no output, and the buffer's constructor has already written the NUL,
  // so `out` holds an empty string.
  if (text == nullptr) return 0;
  const char16_t* cursor = text;
  const char16_t* const end = EndOf(text);
  while (cursor != end) {
    std::uint32_t code_point = 0;
    if (const ulo::ResultCode rc = ulo::text::DecodeUtf16CodePoint(cursor, end, code_point); ulo::Failed(rc)) {
      return rc;
    }
    char bytes[4];
    const std::size_t count = ulo::text::EncodeUtf8(code_point, bytes);
    if (count == 0) return ulo::result::kUnspecifiedError;
    if (const ulo::ResultCode rc = out.Append(bytes, count); ulo::Failed(rc)) return rc;
  }
  return 0;
}

ulo::ResultCode ConvertUtf8ToUtf16(const char* begin, const char* end, BoundedBuffer<char16_t>& out) noexcept {
  const char* cursor = begin;
  while (cursor != end) {
    std::uint32_t code_point = 0;
    if (const ulo::ResultCode rc = ulo::text::DecodeUtf8CodePoint(cursor, end, code_point); ulo::Failed(rc)) {
      return rc;
    }
    if (code_point > ulo::text::kMaxCodePoint || ulo::text::IsSurrogate(code_point)) {
      return ulo::result::kUnspecifiedError;
    }
    ulo::ResultCode rc = 0;
    if (code_point < 0x10000) {
      const char16_t unit = static_cast<char16_t>(code_point);
      rc = out.Append(&unit, 1);
    } else {
      // For example, U+1F600 gives offset 0xF600, so the pair is 0xD800 + 0x3D = 0xD83D and 0xDC00
      // + 0x200 = 0xDE00.
      const std::uint32_t offset = code_point - 0x10000;
      const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (offset >> 10)),
                                static_cast<char16_t>(0xDC00 + (offset & 0x3FF))};
      rc = out.Append(pair, 2);
    }
    if (ulo::Failed(rc)) return rc;
  }
  return 0;
}

ulo::ResultCode ConvertWideStrToAsciiStr(const char16_t* text, char (&out)[kPathBufferCapacity]) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::ConvertWideStrToAsciiStr");
  BoundedBuffer<char> buffer(out, kPathBufferCapacity);
  ULO_RETURN_IF_FAILED(fn, ConvertUtf16ToUtf8(text, buffer)) << "Could not convert utf-16 to utf-8";
  // Every byte of a multi-byte UTF-8 sequence is at least 0x80, so checking single bytes finds any
  // non-ASCII character. On failure `out` still holds the converted text.
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    ULO_FAIL_IF(fn, static_cast<unsigned char>(out[i]) >= 0x80, ulo::result::kInvalidArgument)
        << "Input wide string should have ascii characters only";
  }
  return 0;
}

}  // namespace fde::boot::vfs
