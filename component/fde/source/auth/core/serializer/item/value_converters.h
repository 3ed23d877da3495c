#pragma once
// Converters between one field value and the data bytes of its item. `bin` converters turn
// a value into bytes, `val` converters turn bytes into a value and keep it for the caller.
// Integers are big-endian of fixed width; a date-time is stored in the 11-byte long form
// (the current format) or read from the 8-byte short form (data of format 3.3).

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"
#include "system/datetime_provider.h"

namespace fde::auth::core::convert {

namespace bin {

// Writes its value as item data. On failure `output` is unchanged.
class Converter {
 public:
  virtual ulo::ResultCode Convert(ByteVector& output) const noexcept = 0;

 protected:
  ~Converter() = default;
};

template <class T>
  requires(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int>)
class XIntY final : public Converter {
 public:
  explicit XIntY(T value) noexcept : value_(value) {}
  // Exactly sizeof(T) bytes, most significant first.
  ulo::ResultCode Convert(ByteVector& output) const noexcept override;

 private:
  T value_;
};

// The 11-byte long form: year u16, month (from 0), day, hour, minute, second, millisecond
// u16 and the eighth field u16, the wide fields big-endian. A field that does not fit its
// slot (taken as unsigned, so a negative one too) is refused by name.
class DateTimeLong final : public Converter {
 public:
  explicit DateTimeLong(const fde::system::DateTime& value) noexcept : value_(value) {}
  ulo::ResultCode Convert(ByteVector& output) const noexcept override;

 private:
  fde::system::DateTime value_;
};

// One date-time field narrowed to its slot: 0x80000046 "'name' overflow" when it does not fit.
ulo::ResultCode ConvertWithErrrorTracing(std::int32_t field, std::uint16_t& out, const char* name) noexcept;
ulo::ResultCode ConvertWithErrrorTracing(std::int32_t field, std::uint8_t& out, const char* name) noexcept;

}  // namespace bin

namespace val {

// Reads item data into the value it holds. On failure the value is unchanged.
class Converter {
 public:
  virtual ulo::ResultCode Convert(const ByteVector& input) noexcept = 0;

 protected:
  ~Converter() = default;
};

template <class T>
  requires(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int>)
class XIntY final : public Converter {
 public:
  explicit XIntY(T initial = 0) noexcept : value_(initial) {}
  // Exactly sizeof(T) bytes, big-endian. No bytes at all succeed and keep the value (an
  // absent field); any other length is 0x8000004B without a trace line.
  ulo::ResultCode Convert(const ByteVector& input) noexcept override;
  T value() const noexcept { return value_; }

 private:
  T value_;
};

// Exactly 11 bytes of the long form, else 0x8000005C "Invalid data size". Values are taken
// as stored, without range checks.
class DateTimeLong final : public Converter {
 public:
  DateTimeLong() noexcept = default;
  explicit DateTimeLong(const fde::system::DateTime& initial) noexcept : value_(initial) {}
  ulo::ResultCode Convert(const ByteVector& input) noexcept override;
  const fde::system::DateTime& value() const noexcept { return value_; }

 private:
  fde::system::DateTime value_;
};

// Exactly 8 bytes: year u16, month (from 0), day, hour, minute, second and one ignored
// byte; the millisecond and the eighth field become 0.
class DateTimeShort final : public Converter {
 public:
  DateTimeShort() noexcept = default;
  explicit DateTimeShort(const fde::system::DateTime& initial) noexcept : value_(initial) {}
  ulo::ResultCode Convert(const ByteVector& input) noexcept override;
  const fde::system::DateTime& value() const noexcept { return value_; }

 private:
  fde::system::DateTime value_;
};

// One field at `offset` (big-endian when wide), `offset` advanced past it; 0x8000004B
// "Failed to convert 'name' value" when fewer bytes are left.
ulo::ResultCode ConvertWithErrrorTracing(const unsigned char* bytes, std::size_t size, std::size_t& offset,
                                         std::uint16_t& out, const char* name) noexcept;
ulo::ResultCode ConvertWithErrrorTracing(const unsigned char* bytes, std::size_t size, std::size_t& offset,
                                         std::uint8_t& out, const char* name) noexcept;

}  // namespace val

}  // namespace fde::auth::core::convert
