#pragma once
// The two cipher primitives under every symmetric encryption of the authentication data.
// Each call creates one module cipher context (algorithm 2, 256-bit key), uses it once and
// destroys it; the output always has the input's length, so neither form carries an
// integrity check and a wrong key yields wrong bytes, caught by the callers.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::auth::core {

enum class CipherForm {
  // Mode 18 with a 16-byte IV; any length, 0 included.
  kSection,
  // Mode 1, no IV (the IV argument must be empty); whole 32-byte units only.
  kWrapping,
};

namespace real {

// Key exactly 32 bytes. The output is replaced only on success.
ulo::ResultCode Encrypt(CipherForm form, const SecureByteVector& key, fde::crypto::ByteRange iv,
                        fde::crypto::ByteRange plaintext, ByteVector& ciphertext) noexcept;
ulo::ResultCode Decrypt(CipherForm form, const SecureByteVector& key, fde::crypto::ByteRange iv,
                        fde::crypto::ByteRange ciphertext, SecureByteVector& plaintext) noexcept;

}  // namespace real

// The wrapping form with an empty IV. The output is replaced whatever the result, so a
// failed wrap leaves it empty.
ulo::ResultCode EncryptKey(const SecureByteVector& key, fde::crypto::ByteRange plaintext,
                           ByteVector& ciphertext) noexcept;
// The wrapping form with an empty IV; the output is replaced only on success.
ulo::ResultCode DecryptKey(const SecureByteVector& key, fde::crypto::ByteRange ciphertext,
                           SecureByteVector& plaintext) noexcept;

}  // namespace fde::auth::core
