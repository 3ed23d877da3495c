/*
 * Converts integers and date-times to and from the big-endian byte strings that are stored as item
 * data. The bin side narrows or encodes a value and replaces its output only once the whole
 * encoding is built. The val side decodes bytes into the value the converter holds, checking the
 * total size before any field is read. Date-times have an 11-byte long form and an 8-byte short
 * form. Both start with a two-byte year and one byte each for month, day, hour, minute and second;
 * the long form then adds two two-byte fields, and the short form one padding byte.
 */
#include "auth/core/serializer/item/value_converters.h"

#include <array>

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::convert {

namespace {

using ulo::trace_level::kPrint;

// Gives each of the three instantiations its own trace name; the primary template's null is never
// used, because the requires clause admits only the three specialized types.
template <class T>
constexpr const char* kBinXIntYName = nullptr;
template <>
constexpr const char* kBinXIntYName<unsigned char> = "fde::auth::core::convert::bin::XIntY<unsigned char>::Convert";
template <>
constexpr const char* kBinXIntYName<unsigned short> = "fde::auth::core::convert::bin::XIntY<unsigned short>::Convert";
template <>
constexpr const char* kBinXIntYName<unsigned int> = "fde::auth::core::convert::bin::XIntY<unsigned int>::Convert";

// Long form: 2 + 1·5 + 2 + 2 = 11 bytes. Short form: 2 + 1·5 + 1 padding = 8 bytes.
constexpr std::size_t kLongFormSize = 11;
constexpr std::size_t kShortFormSize = 8;

// The long form's fields in their order, narrowed.
struct LongFormFields {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint16_t milliseconds = 0;
  std::uint16_t microseconds = 0;
};

// Writes high byte first. Example: year 2024 (0x07E8) becomes 0x07 0xE8. The caller's buffer must
// have two bytes free at `position`.
void Put(unsigned char* buffer, std::size_t& position, std::uint16_t value) noexcept {
  buffer[position++] = static_cast<unsigned char>(value >> 8);
  buffer[position++] = static_cast<unsigned char>(value);
}

void Put(unsigned char* buffer, std::size_t& position, std::uint8_t value) noexcept { buffer[position++] = value; }

}  // namespace

namespace bin {

// Writes exactly sizeof(T) bytes, most significant first. Example: unsigned short 0x1234 gives
// {0x12, 0x34}, and unsigned int 5 gives {0, 0, 0, 5}.
template <class T>
  requires(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int>)
ulo::ResultCode XIntY<T>::Convert(ByteVector& output) const noexcept {
  const ulo::trace::Function fn(kBinXIntYName<T>);
  std::array<unsigned char, sizeof(T)> bytes{};
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value_) >> (8 * (sizeof(T) - 1 - i)));
  }
  ByteVector encoded;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(bytes.data(), bytes.data() + bytes.size(), encoded))
      << "Failed to allocate buffer";
  // Replaced only after the copy succeeded.
  output = std::move(encoded);
  return ulo::result::kNoError;
}

template class XIntY<unsigned char>;
template class XIntY<unsigned short>;
template class XIntY<unsigned int>;

// Reinterpreting the signed field as unsigned makes a negative value huge, so it fails the range
// check. Example: -1 becomes 0xFFFFFFFF > 0xFFFF, which gives kInvalidArgument.
ulo::ResultCode ConvertWithErrrorTracing(std::int32_t field, std::uint16_t& out, const char* name) noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::bin::ConvertWithErrrorTracing");
  const auto value = static_cast<std::uint32_t>(field);
  ULO_FAIL_IF(fn, value > 0xFFFFu, ulo::result::kInvalidArgument) << "'" << name << "' overflow";
  out = static_cast<std::uint16_t>(value);
  return ulo::result::kNoError;
}

ulo::ResultCode ConvertWithErrrorTracing(std::int32_t field, std::uint8_t& out, const char* name) noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::bin::ConvertWithErrrorTracing");
  const auto value = static_cast<std::uint32_t>(field);
  ULO_FAIL_IF(fn, value > 0xFFu, ulo::result::kInvalidArgument) << "'" << name << "' overflow";
  out = static_cast<std::uint8_t>(value);
  return ulo::result::kNoError;
}

// Every field is narrowed before the buffer is allocated, so any field out of range fails with
// `output` unchanged.
ulo::ResultCode DateTimeLong::Convert(ByteVector& output) const noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::bin::DateTimeLong::Convert");
  fn.Begin(kPrint);
  LongFormFields f;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.year, f.year, "year"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.month, f.month, "month"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.day, f.day, "day"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.hour, f.hour, "hour"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.minute, f.minute, "minute"); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.second, f.second, "second"); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.millisecond, f.milliseconds, "milliseconds");
      ulo::Failed(rc))
    return rc;
  // The two-byte microseconds field of the wire form takes value_.reserved.
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(value_.reserved, f.microseconds, "microseconds");
      ulo::Failed(rc))
    return rc;

  ByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(buffer, kLongFormSize)) << "Failed to allocate buffer";
  std::size_t position = 0;
  Put(buffer.data(), position, f.year);
  Put(buffer.data(), position, f.month);
  Put(buffer.data(), position, f.day);
  Put(buffer.data(), position, f.hour);
  Put(buffer.data(), position, f.minute);
  Put(buffer.data(), position, f.second);
  Put(buffer.data(), position, f.milliseconds);
  Put(buffer.data(), position, f.microseconds);
  // Trace: 2 + 1 + 1 + 1 + 1 + 1 + 2 + 2 = 11, which matches kLongFormSize.
  ULO_FAIL_IF(fn, position != buffer.size(), ulo::result::kUnexpected) << "Unexpected offset";
  output = std::move(buffer);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

}  // namespace bin

namespace val {

template <class T>
  requires(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int>)
ulo::ResultCode XIntY<T>::Convert(const ByteVector& input) noexcept {
  // Empty input succeeds and leaves the held value as it was.
  if (input.empty()) return ulo::result::kNoError;
  // A longer input is refused before the value is touched.
  if (input.size() != sizeof(T)) return ulo::result::kUnspecifiedError;
  std::uint32_t value = 0;
  // Shifts in big-endian order. Example: an unsigned short read from {0x01, 0x02} is 0x0102 = 258.
  for (std::size_t i = 0; i < sizeof(T); ++i) value = (value << 8) | input[i];
  value_ = static_cast<T>(value);
  return ulo::result::kNoError;
}

template class XIntY<unsigned char>;
template class XIntY<unsigned short>;
template class XIntY<unsigned int>;

ulo::ResultCode ConvertWithErrrorTracing(const unsigned char* bytes, std::size_t size, std::size_t& offset,
                                         std::uint16_t& out, const char* name) noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::val::ConvertWithErrrorTracing");
  // `offset > size` is tested first, so `size - offset` cannot wrap below zero when the two-byte
  // check runs.
  ULO_FAIL_IF(fn, offset > size || size - offset < 2, ulo::result::kUnspecifiedError)
      << "Failed to convert '" << name << "' value";
  out = static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
  offset += 2;
  return ulo::result::kNoError;
}

ulo::ResultCode ConvertWithErrrorTracing(const unsigned char* bytes, std::size_t size, std::size_t& offset,
                                         std::uint8_t& out, const char* name) noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::val::ConvertWithErrrorTracing");
  ULO_FAIL_IF(fn, offset >= size, ulo::result::kUnspecifiedError) << "Failed to convert '" << name << "' value";
  out = bytes[offset];
  offset += 1;
  return ulo::result::kNoError;
}

namespace {

// Reads the fields common to both forms; the caller checked the size.
ulo::ResultCode ReadDateFields(const ByteVector& input, std::size_t& offset, LongFormFields& f) noexcept {
  const unsigned char* b = input.data();
  const std::size_t n = input.size();
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(b, n, offset, f.year, "year"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(b, n, offset, f.month, "month"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(b, n, offset, f.day, "day"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(b, n, offset, f.hour, "hour"); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(b, n, offset, f.minute, "minute"); ulo::Failed(rc))
    return rc;
  // Leaves `offset` at 7, just past the second, for the caller's remaining fields.
  return ConvertWithErrrorTracing(b, n, offset, f.second, "second");
}

fde::system::DateTime ToDateTime(const LongFormFields& f) noexcept {
  return fde::system::DateTime{f.year, f.month,        f.day,         f.hour,
                               f.minute, f.second, f.milliseconds, f.microseconds};
}

}  // namespace

ulo::ResultCode DateTimeLong::Convert(const ByteVector& input) noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::val::DateTimeLong::Convert");
  fn.Begin(kPrint);
  // The exact size is required, so a short-form or truncated value is refused before any field is
  // read.
  ULO_FAIL_IF(fn, input.size() != kLongFormSize, ulo::result::kInvalidSize) << "Invalid data size";
  LongFormFields f;
  std::size_t offset = 0;
  if (const ulo::ResultCode rc = ReadDateFields(input, offset, f); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc =
          ConvertWithErrrorTracing(input.data(), input.size(), offset, f.milliseconds, "milliseconds");
      ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc =
          ConvertWithErrrorTracing(input.data(), input.size(), offset, f.microseconds, "microseconds");
      ulo::Failed(rc))
    return rc;
  value_ = ToDateTime(f);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

// The trailing padding byte is read for its bounds check and then dropped. The two-byte fields
// that only the long form carries stay 0 in the result.
ulo::ResultCode DateTimeShort::Convert(const ByteVector& input) noexcept {
  const ulo::trace::Function fn("fde::auth::core::convert::val::DateTimeShort::Convert");
  fn.Begin(kPrint);
  ULO_FAIL_IF(fn, input.size() != kShortFormSize, ulo::result::kInvalidSize) << "Invalid data size";
  LongFormFields f;
  std::size_t offset = 0;
  if (const ulo::ResultCode rc = ReadDateFields(input, offset, f); ulo::Failed(rc)) return rc;
  std::uint8_t padding = 0;
  if (const ulo::ResultCode rc = ConvertWithErrrorTracing(input.data(), input.size(), offset, padding, "padding1");
      ulo::Failed(rc))
    return rc;
  value_ = ToDateTime(f);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

}  // namespace val

}  // namespace fde::auth::core::convert
