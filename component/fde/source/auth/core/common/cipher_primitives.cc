/*
 * Checks the key, IV and input length for both CipherForm cases in one shared Crypt template, then
 * runs a single module cipher over the input and returns output of the same length. real::Encrypt
 * and real::Decrypt differ only in trace name, direction flag and output type: ciphertext goes to
 * a plain ByteVector and plaintext to a SecureByteVector. EncryptKey and DecryptKey fix the form
 * to kWrapping with an empty IV.
 */
#include "auth/core/common/cipher_primitives.h"

#include <cstdint>

#include "component/ulo/util/trace/operation.h"
#include "crypto/symmetric_cipher.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core {
namespace {

constexpr std::uint32_t kKeyBytes = 32;
constexpr std::uint32_t kKeyBits = 256;
constexpr std::uint32_t kSectionIvBytes = 16;
constexpr std::uint32_t kWrappingUnit = 32;

template <class Output>
ulo::ResultCode Crypt(std::string_view name, bool encrypt, CipherForm form, const SecureByteVector& key,
                      fde::crypto::ByteRange iv, fde::crypto::ByteRange input, Output& output) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, key.size() != kKeyBytes, ulo::result::kInvalidArgument) << "Key is invalid!";
  const bool section = form == CipherForm::kSection;
  // The section form needs exactly 16 IV bytes and the wrapping form none, so a wrapping caller
  // that passes any IV is refused here instead of having it silently ignored.
  const std::uint32_t expectedIv = section ? kSectionIvBytes : 0;
  ULO_FAIL_IF(op, iv.size != expectedIv, ulo::result::kInvalidArgument)
      << "Iv size is invalid! Expected: " << expectedIv << ", Provided: " << iv.size;
  if (!section && input.size % kWrappingUnit != 0) {
    // This figure is only for the message: a 40-byte input reports 64 expected, from (40 / 32 + 1)
    // * 32. The product is taken in 64 bits so adding one unit cannot wrap.
    const std::uint64_t roundedUp = (static_cast<std::uint64_t>(input.size) / kWrappingUnit + 1) * kWrappingUnit;
    return op.Fail(ulo::result::kInvalidArgument)
           << "Data size is invalid! Expected:" << roundedUp << ", Provided:" << input.size;
  }

  const std::uint32_t algorithm = crypto_module::kSymmetricAlgorithmAes256;
  const std::uint32_t mode = section ? crypto_module::kSymmetricModeCtr : crypto_module::kSymmetricModeEcb;
  fde::crypto::SymmetricCipher cipher;  // destroyed and wiped on every path
  ULO_RETURN_IF_FAILED(op, cipher.InternalrCreate(algorithm, mode, kKeyBits, key))
      << "Failed to create cipher! " << "Alg: " << algorithm << ", Mode: " << mode << ", " << "Size: " << kKeyBits;

  // An empty input reaches no module call and leaves `result` empty.
  Output result;
  // The wrapping form passes the cipher an empty range instead of `iv`, which the check above has
  // already held to zero bytes.
  ULO_RETURN_IF_FAILED(op, cipher.Xcrypt(section ? iv : fde::crypto::ByteRange(), input, result))
      << (encrypt ? "Failed to encrypt data!" : "Failed to decrypt data!");
  // Any change in length is treated as unexpected. On decryption the plain and cipher figures in
  // the message swap roles, because then `result` is the plaintext.
  ULO_FAIL_IF(op, result.size() != input.size, ulo::result::kUnexpected)
      << "Sizes of cipher text and plain text are different! " << "Plain:" << (encrypt ? input.size : result.size())
      << ", Cipher:" << (encrypt ? result.size() : input.size);
  // This is reached only after every check has passed, so `output` is untouched on any failure.
  output = std::move(result);
  return op.Return(ulo::result::kNoError);
}

}  // namespace

namespace real {

ulo::ResultCode Encrypt(CipherForm form, const SecureByteVector& key, fde::crypto::ByteRange iv,
                        fde::crypto::ByteRange plaintext, ByteVector& ciphertext) noexcept {
  return Crypt("fde::auth::core::real::Encrypt", true, form, key, iv, plaintext, ciphertext);
}

ulo::ResultCode Decrypt(CipherForm form, const SecureByteVector& key, fde::crypto::ByteRange iv,
                        fde::crypto::ByteRange ciphertext, SecureByteVector& plaintext) noexcept {
  return Crypt("fde::auth::core::real::Decrypt", false, form, key, iv, ciphertext, plaintext);
}

}  // namespace real

ulo::ResultCode EncryptKey(const SecureByteVector& key, fde::crypto::ByteRange plaintext,
                           ByteVector& ciphertext) noexcept {
  ByteVector wrapped;
  const ulo::ResultCode rc = real::Encrypt(CipherForm::kWrapping, key, {}, plaintext, wrapped);
  ciphertext = std::move(wrapped);
  return rc;
}

ulo::ResultCode DecryptKey(const SecureByteVector& key, fde::crypto::ByteRange ciphertext,
                           SecureByteVector& plaintext) noexcept {
  const ulo::trace::Function fn("fde::auth::core::DecryptKey");
  SecureByteVector unwrapped;
  ULO_RETURN_IF_FAILED(fn, real::Decrypt(CipherForm::kWrapping, key, {}, ciphertext, unwrapped))
      << "Failed to decrypt key data";
  plaintext = std::move(unwrapped);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core
