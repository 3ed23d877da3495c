#pragma once
// Signatures of encrypted key material: the 32-byte HMAC-SHA-256 of the data under the
// 32-byte plain key it encrypts.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class KeySigningAssistant {
 public:
  // A key of another size than 32 bytes is 0x80000046. Replaced only on success.
  static ulo::ResultCode SignKey(const SecureByteVector& key, const ByteVector& data, ByteVector& signature) noexcept;
  // 0 when `signature` is the signature of the data, else 0x8000005A; the comparison takes
  // the same time wherever the signatures differ.
  static ulo::ResultCode VerifySignedKey(const SecureByteVector& key, const ByteVector& data,
                                         const ByteVector& signature) noexcept;
};

}  // namespace fde::auth::core
