#pragma once
// The one mapping between UTF-16 text and bytes in the authentication data (logins and
// names in account records, passwords before key derivation, the login of an access
// recovery response): each code unit high byte first, no byte-order mark, no terminator.
// Surrogate pairs stay two units; nothing is validated.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// Twice the text's size in bytes; the output is replaced only on success.
ulo::ResultCode Str16ToBin(const ulo_px::string16_t& text, ByteVector& bytes) noexcept;
// The same into secure storage (passwords); the temporary is wiped on every path.
ulo::ResultCode Str16ToBin(const ulo_px::string16_t& text, SecureByteVector& bytes) noexcept;
// A password held as secure text: the units before its terminator (none without storage).
ulo::ResultCode Str16ToBin(const SecureText16& text, SecureByteVector& bytes) noexcept;

// An odd byte count fails with 0x8000004A; no bytes give a text without storage. The
// output is replaced only on success.
ulo::ResultCode BinToStr16(const ByteVector& bytes, ulo_px::string16_t& text) noexcept;

}  // namespace fde::auth::core
