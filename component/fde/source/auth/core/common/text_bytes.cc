/*
 * Converts UTF-16 text to bytes, each code unit high byte first, and converts those bytes back.
 * All three Str16ToBin overloads feed one template, UnitsToBytes, which fills a local buffer and
 * moves it into the caller's output only once it is complete, so a failed allocation leaves the
 * output as it was. BinToStr16 works the other way and also replaces its output only at the end.
 */
#include "auth/core/common/text_bytes.h"

#include <cstddef>

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

template <class Bytes>
ulo::ResultCode UnitsToBytes(const char16_t* units, std::size_t count, Bytes& bytes) noexcept {
  ulo::trace::Operation op("fde::auth::core::Str16ToBin");
  Bytes buffer;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(buffer, count * 2)) << "Failed to allocate buffer";
  for (std::size_t i = 0; i < count; ++i) {
    // Each unit becomes two bytes, high byte first: u'u' (0x0075) gives 0x00 then 0x75, so "user"
    // gives 0075007300650072.
    buffer[2 * i] = static_cast<unsigned char>(units[i] >> 8);
    buffer[2 * i + 1] = static_cast<unsigned char>(units[i] & 0xFF);
  }
  bytes = std::move(buffer);
  return op.Return(ulo::result::kNoError);
}

template <class Bytes>
ulo::ResultCode TextToBytes(const ulo_px::string16_t& text, Bytes& bytes) noexcept {
  return UnitsToBytes(text.data(), text.size(), bytes);
}

}  // namespace

ulo::ResultCode Str16ToBin(const ulo_px::string16_t& text, ByteVector& bytes) noexcept {
  return TextToBytes(text, bytes);
}

ulo::ResultCode Str16ToBin(const ulo_px::string16_t& text, SecureByteVector& bytes) noexcept {
  return TextToBytes(text, bytes);
}

ulo::ResultCode Str16ToBin(const SecureText16& text, SecureByteVector& bytes) noexcept {
  // At most one trailing terminator is dropped. Five units ending in u'\0' give four units and
  // eight bytes, and empty text gives none.
  const std::size_t count = text.empty() ? 0 : text.size() - (text[text.size() - 1] == u'\0' ? 1 : 0);
  return UnitsToBytes(text.data(), count, bytes);
}

ulo::ResultCode BinToStr16(const ByteVector& bytes, ulo_px::string16_t& text) noexcept {
  ulo::trace::Operation op("fde::auth::core::BinToStr16");
  // An odd byte count fails here, before anything is built, so the caller's text keeps its old
  // value.
  ULO_FAIL_IF(op, bytes.size() % 2 != 0, ulo::result::kNotMatched) << "Invalid blob size!";
  ulo_px::string16_t converted;
  // With no bytes, nothing is allocated and the output becomes a text without storage.
  if (!bytes.empty()) {
    // Unit by unit in front of the terminator: the framework text lends no writable view.
    ULO_RETURN_IF_FAILED(op, converted.append(0, u'\0')) << "Failed to allocate buffer";
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
      ULO_RETURN_IF_FAILED(op, converted.append(unit)) << "Failed to allocate buffer";
    }
  }
  text = std::move(converted);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core
