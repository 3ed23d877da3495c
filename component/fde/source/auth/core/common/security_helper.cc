/*
 * Implements SecurityHelper's encrypt and decrypt pairs as thin public methods over a few shared
 * workers. Sensitive sections go through EncryptSection and DecryptSection, which check for a
 * 32-byte key and then call the section form of the cipher. Key wraps go through Wrap and Unwrap,
 * which take their size checks and trace texts from a WrapRules entry and then call EncryptKey or
 * DecryptKey. The DRBG parameter pair calls the wrapping form of the cipher itself. Each call
 * opens its own trace operation, named through FDE_SECURITY_HELPER, so a failure is traced under
 * the public method's name, and no state is kept between calls.
 */
#include "auth/core/common/security_helper.h"

#include <cstddef>
#include <string_view>

#include "auth/core/common/cipher_primitives.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

using fde::crypto::ByteRange;

// Size that every wrapping key and section key must have. It is also the plain size of the service
// data, Sscd, master and user keys.
constexpr std::size_t kKeyBytes = 32;
// Plain size of a data encryption key. Only the DEK pair checks against this instead of kKeyBytes.
constexpr std::size_t kDekBytes = 64;

// ---- Sensitive sections --------------------------------------------------------------

ulo::ResultCode EncryptSection(std::string_view name, const char* failure, const SecureByteVector& key, ByteRange iv,
                               ByteRange plaintext, ByteVector& ciphertext) noexcept {
  // The operation carries the caller's name, so the key check and any cipher failure are traced
  // under the public method, e.g. SecurityHelper::EncryptDeviceSensitiveData.
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  // Only the key size is checked here; the IV and the plaintext go to the cipher as given. A
  // 16-byte key fails with kInvalidArgument before the cipher is called.
  ULO_FAIL_IF(op, key.size() != kKeyBytes, ulo::result::kInvalidArgument) << "Key is invalid!";
  // The result is built in a local vector and moved into `ciphertext` only after success, so a
  // failed encryption leaves the caller's ciphertext as it was.
  ByteVector encrypted;
  // On a module failure, `failure` is streamed into the trace and the failing code is returned to
  // the caller.
  ULO_RETURN_IF_FAILED(op, real::Encrypt(CipherForm::kSection, key, iv, plaintext, encrypted)) << failure;
  ciphertext = std::move(encrypted);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DecryptSection(std::string_view name, const char* failure, const SecureByteVector& key, ByteRange iv,
                               ByteRange ciphertext, SecureByteVector& plaintext) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, key.size() != kKeyBytes, ulo::result::kInvalidArgument) << "Key is invalid!";
  // Unlike the encryption, the plaintext is written straight into the caller's vector, with no
  // local staging.
  ULO_RETURN_IF_FAILED(op, real::Decrypt(CipherForm::kSection, key, iv, ciphertext, plaintext)) << failure;
  return op.Return(ulo::result::kNoError);
}

// ---- Key wrapping ----------------------------------------------------------------------

// The size rules of one wrapping pair: the wrapping key is tested first, then the data.
struct WrapRules {
  // Trace text used when the wrapping key is not 32 bytes long.
  const char* keyInvalid;
  // Trace text used when the data has the wrong size. With sizesInText it is only the start of the
  // message.
  const char* dataInvalid;
  // Exact size the data must have. Wrap checks the plain key against it, and Unwrap checks the
  // wrapped input against the same number, so a wrapped DEK must also be exactly 64 bytes.
  std::size_t dataBytes;
  // The text goes on with the expected size, ", Provided:" and the given size.
  bool sizesInText;
  // Text streamed into the trace after EncryptKey or DecryptKey fails.
  const char* failure;
};

// Returns kNoError when both sizes hold. Otherwise the failure is recorded on the caller's `op`,
// so the trace keeps the public method's name.
ulo::ResultCode CheckSizes(ulo::trace::Operation& op, const WrapRules& rules, const SecureByteVector& key,
                           ByteRange data) noexcept {
  // The key is tested first, so when both sizes are wrong only the key's message is traced.
  ULO_FAIL_IF(op, key.size() != kKeyBytes, ulo::result::kInvalidArgument) << rules.keyInvalid;
  if (data.size == rules.dataBytes) return ulo::result::kNoError;
  // Example: kDecryptSscdKey given 48 wrapped bytes traces "Sscd Key size is invalid! Expected:32,
  // Provided:48".
  if (rules.sizesInText)
    return op.Fail(ulo::result::kInvalidArgument) << rules.dataInvalid << rules.dataBytes << ", Provided:" << data.size;
  return op.Fail(ulo::result::kInvalidArgument) << rules.dataInvalid;
}

ulo::ResultCode Wrap(std::string_view name, const WrapRules& rules, const SecureByteVector& key, ByteRange data,
                     ByteVector& wrapped) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  // A bad key or data size returns here, before EncryptKey is called, so nothing is created.
  if (const ulo::ResultCode rc = CheckSizes(op, rules, key, data); ulo::Failed(rc)) return rc;
  // `wrapped` is handed to EncryptKey directly rather than staged, so its contents after a module
  // failure are whatever EncryptKey leaves.
  ULO_RETURN_IF_FAILED(op, EncryptKey(key, data, wrapped)) << rules.failure;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Unwrap(std::string_view name, const WrapRules& rules, const SecureByteVector& key, ByteRange wrapped,
                       SecureByteVector& data) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  // The same checks as Wrap, applied to the wrapped input instead of the plain key.
  if (const ulo::ResultCode rc = CheckSizes(op, rules, key, wrapped); ulo::Failed(rc)) return rc;
  // `data` is handed to DecryptKey directly, with no local staging.
  ULO_RETURN_IF_FAILED(op, DecryptKey(key, wrapped, data)) << rules.failure;
  return op.Return(ulo::result::kNoError);
}

// The DEK pair checks for a 32-byte master key and 64 bytes of DEK data.
constexpr WrapRules kEncryptDek{"Master Key is invalid!", "DEK is invalid!", kDekBytes, false,
                                "Failed to encrypt Data Encryption Key!"};
constexpr WrapRules kDecryptDek{"Master Key is invalid!", "DEK is invalid!", kDekBytes, false,
                                "Failed to decrypt Data Encryption Key!"};
// "Servuce" is the text this operation has always traced; log readers match it.
constexpr WrapRules kEncryptServiceKey{"Master Key is invalid!", "Servuce Data Key is invalid!", kKeyBytes, false,
                                       "Failed to encrypt Service Data Key!"};
// The service data key pair checks for a 32-byte master key and 32 bytes of key data.
constexpr WrapRules kDecryptServiceKey{"Master Key is invalid!", "Service Data Key is invalid!", kKeyBytes, false,
                                       "Failed to decrypt Service Data Key!"};
// The Sscd pair checks for a 32-byte credential encryptor key and 32 bytes of Sscd key. Only the
// decrypt side adds the expected and the given size to its text.
constexpr WrapRules kEncryptSscdKey{"Key is invalid!", "Sscd Key is invalid!", kKeyBytes, false,
                                    "Failed to encrypt Sscd Key!"};
constexpr WrapRules kDecryptSscdKey{"Key is invalid!", "Sscd Key size is invalid! Expected:", kKeyBytes, true,
                                    "Failed to decrypt Sscd Key!"};
// The master key pair checks for a 32-byte user key and 32 bytes of master key.
constexpr WrapRules kEncryptMasterKey{"User Key is invalid!", "Master Key is invalid!", kKeyBytes, false,
                                      "Failed to encrypt Master Key!"};
constexpr WrapRules kDecryptMasterKey{"User Key is invalid!", "Master Key is invalid!", kKeyBytes, false,
                                      "Failed to decrypt Master Key!"};
// The user key pair follows the Sscd pair's rules: 32 bytes each, with the sizes traced only on
// decryption.
constexpr WrapRules kEncryptUserKey{"Key is invalid!", "User Key is invalid!", kKeyBytes, false,
                                    "Failed to encrypt User Key!"};
constexpr WrapRules kDecryptUserKey{"Key is invalid!", "User Key size is invalid! Expected:", kKeyBytes, true,
                                    "Failed to decrypt User Key!"};

}  // namespace

// Joins the class prefix and the method name into one string literal at compile time. The macro is
// undefined again at the end of the file.
#define FDE_SECURITY_HELPER(op) "fde::auth::core::SecurityHelper::" op

// Encrypts the device section under the service data key. Like every section method, it fails only
// on the key size or a module failure.
ulo::ResultCode SecurityHelper::EncryptDeviceSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                           ByteRange plaintext, ByteVector& ciphertext) noexcept {
  return EncryptSection(FDE_SECURITY_HELPER("EncryptDeviceSensitiveData"), "", serviceDataKey, iv, plaintext,
                        ciphertext);
}

ulo::ResultCode SecurityHelper::DecryptDeviceSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                           ByteRange ciphertext, SecureByteVector& plaintext) noexcept {
  return DecryptSection(FDE_SECURITY_HELPER("DecryptDeviceSensitiveData"), "", serviceDataKey, iv, ciphertext,
                        plaintext);
}

ulo::ResultCode SecurityHelper::EncryptAccountSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                            ByteRange plaintext, ByteVector& ciphertext) noexcept {
  return EncryptSection(FDE_SECURITY_HELPER("EncryptAccountSensitiveData"), "", serviceDataKey, iv, plaintext,
                        ciphertext);
}

ulo::ResultCode SecurityHelper::DecryptAccountSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                            ByteRange ciphertext,
                                                            SecureByteVector& plaintext) noexcept {
  return DecryptSection(FDE_SECURITY_HELPER("DecryptAccountSensitiveData"), "", serviceDataKey, iv, ciphertext,
                        plaintext);
}

// Credential sections have their own failure text, which is traced after a module failure.
ulo::ResultCode SecurityHelper::EncryptCredentialSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                               ByteRange plaintext, ByteVector& ciphertext) noexcept {
  return EncryptSection(FDE_SECURITY_HELPER("EncryptCredentialSensitiveData"),
                        "Failed to encrypt Credential Sensitive Data!", serviceDataKey, iv, plaintext, ciphertext);
}

ulo::ResultCode SecurityHelper::DecryptCredentialSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                               ByteRange ciphertext,
                                                               SecureByteVector& plaintext) noexcept {
  return DecryptSection(FDE_SECURITY_HELPER("DecryptCredentialSensitiveData"),
                        "Failed to decrypt Credential  Sensitive Data!", serviceDataKey, iv, ciphertext, plaintext);
}

ulo::ResultCode SecurityHelper::EncryptEncryptedKeySensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                                 ByteRange plaintext, ByteVector& ciphertext) noexcept {
  return EncryptSection(FDE_SECURITY_HELPER("EncryptEncryptedKeySensitiveData"),
                        "Failed to encrypt Encrypted Key Sensitive Data!", serviceDataKey, iv, plaintext, ciphertext);
}

ulo::ResultCode SecurityHelper::DecryptEncryptedKeySensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                                 ByteRange ciphertext,
                                                                 SecureByteVector& plaintext) noexcept {
  return DecryptSection(FDE_SECURITY_HELPER("DecryptEncryptedKeySensitiveData"),
                        "Failed to decrypt Encrypted Key Sensitive Data!", serviceDataKey, iv, ciphertext, plaintext);
}

ulo::ResultCode SecurityHelper::EncryptKeyStorageSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                               ByteRange plaintext, ByteVector& ciphertext) noexcept {
  return EncryptSection(FDE_SECURITY_HELPER("EncryptKeyStorageSensitiveData"), "", serviceDataKey, iv, plaintext,
                        ciphertext);
}

ulo::ResultCode SecurityHelper::DecryptKeyStorageSensitiveData(const SecureByteVector& serviceDataKey, ByteRange iv,
                                                               ByteRange ciphertext,
                                                               SecureByteVector& plaintext) noexcept {
  return DecryptSection(FDE_SECURITY_HELPER("DecryptKeyStorageSensitiveData"), "", serviceDataKey, iv, ciphertext,
                        plaintext);
}

// The Sscd key goes through EncryptSection as well, so it must be exactly 32 bytes, the same as
// the service data key.
ulo::ResultCode SecurityHelper::EncryptCredentialSensitiveServiceData(const SecureByteVector& sscdKey, ByteRange iv,
                                                                      ByteRange plaintext,
                                                                      ByteVector& ciphertext) noexcept {
  return EncryptSection(FDE_SECURITY_HELPER("EncryptCredentialSensitiveServiceData"),
                        "Failed to encrypt Verification Auxiliary Data!", sscdKey, iv, plaintext, ciphertext);
}

ulo::ResultCode SecurityHelper::DecryptCredentialSensitiveServiceData(const SecureByteVector& sscdKey, ByteRange iv,
                                                                      ByteRange ciphertext,
                                                                      SecureByteVector& plaintext) noexcept {
  return DecryptSection(FDE_SECURITY_HELPER("DecryptCredentialSensitiveServiceData"),
                        "Failed to decrypt Verification Auxiliary Data!", sscdKey, iv, ciphertext, plaintext);
}

// Example: a 32-byte DEK under a valid master key fails with kInvalidArgument and "DEK is
// invalid!" before anything is encrypted.
ulo::ResultCode SecurityHelper::EncryptDek(const SecureByteVector& masterKey, ByteRange dek,
                                           ByteVector& wrapped) noexcept {
  return Wrap(FDE_SECURITY_HELPER("EncryptDek"), kEncryptDek, masterKey, dek, wrapped);
}

// `wrapped` must be exactly 64 bytes here, the same number as the plain DEK.
ulo::ResultCode SecurityHelper::DecryptDek(const SecureByteVector& masterKey, ByteRange wrapped,
                                           SecureByteVector& dek) noexcept {
  return Unwrap(FDE_SECURITY_HELPER("DecryptDek"), kDecryptDek, masterKey, wrapped, dek);
}

ulo::ResultCode SecurityHelper::EncryptServiceKey(const SecureByteVector& masterKey, ByteRange serviceKey,
                                                  ByteVector& wrapped) noexcept {
  return Wrap(FDE_SECURITY_HELPER("EncryptServiceKey"), kEncryptServiceKey, masterKey, serviceKey, wrapped);
}

ulo::ResultCode SecurityHelper::DecryptServiceKey(const SecureByteVector& masterKey, ByteRange wrapped,
                                                  SecureByteVector& serviceKey) noexcept {
  return Unwrap(FDE_SECURITY_HELPER("DecryptServiceKey"), kDecryptServiceKey, masterKey, wrapped, serviceKey);
}

// Wraps the Sscd key under a credential encryptor's key. Both must be 32 bytes long.
ulo::ResultCode SecurityHelper::EncryptCredentialServiceKey(const SecureByteVector& key, ByteRange sscdKey,
                                                            ByteVector& wrapped) noexcept {
  return Wrap(FDE_SECURITY_HELPER("EncryptCredentialServiceKey"), kEncryptSscdKey, key, sscdKey, wrapped);
}

// A wrapped input that is not 32 bytes traces both the expected and the given size.
ulo::ResultCode SecurityHelper::DecryptCredentialServiceKey(const SecureByteVector& key, ByteRange wrapped,
                                                            SecureByteVector& sscdKey) noexcept {
  return Unwrap(FDE_SECURITY_HELPER("DecryptCredentialServiceKey"), kDecryptSscdKey, key, wrapped, sscdKey);
}

// The master key is wrapped under a user key, so the chain runs user key, then master key, then
// DEK and service data key.
ulo::ResultCode SecurityHelper::EncryptMasterKey(const SecureByteVector& userKey, ByteRange masterKey,
                                                 ByteVector& wrapped) noexcept {
  return Wrap(FDE_SECURITY_HELPER("EncryptMasterKey"), kEncryptMasterKey, userKey, masterKey, wrapped);
}

ulo::ResultCode SecurityHelper::DecryptMasterKey(const SecureByteVector& userKey, ByteRange wrapped,
                                                 SecureByteVector& masterKey) noexcept {
  return Unwrap(FDE_SECURITY_HELPER("DecryptMasterKey"), kDecryptMasterKey, userKey, wrapped, masterKey);
}

ulo::ResultCode SecurityHelper::EncryptUserKey(const SecureByteVector& key, ByteRange userKey,
                                               ByteVector& wrapped) noexcept {
  return Wrap(FDE_SECURITY_HELPER("EncryptUserKey"), kEncryptUserKey, key, userKey, wrapped);
}

ulo::ResultCode SecurityHelper::DecryptUserKey(const SecureByteVector& key, ByteRange wrapped,
                                               SecureByteVector& userKey) noexcept {
  return Unwrap(FDE_SECURITY_HELPER("DecryptUserKey"), kDecryptUserKey, key, wrapped, userKey);
}

// The DRBG pair does not go through EncryptKey: a failed wrap leaves the output as it was.
ulo::ResultCode SecurityHelper::EncryptDrbgParams(const SecureByteVector& masterKey, ByteRange params,
                                                  ByteVector& wrapped) noexcept {
  ulo::trace::Operation op(FDE_SECURITY_HELPER("EncryptDrbgParams"), {}, ulo::trace_level::kPrint);
  // Only the key size and a non-empty input are checked. Any other length of `params` is left to
  // the cipher.
  ULO_FAIL_IF(op, masterKey.size() != kKeyBytes, ulo::result::kInvalidArgument) << "Master Key is invalid!";
  ULO_FAIL_IF(op, params.empty(), ulo::result::kInvalidArgument) << "Data is empty!";
  ByteVector encrypted;
  // Wrapping form with an empty IV. The result is staged in `encrypted` and moved into `wrapped`
  // only on success.
  ULO_RETURN_IF_FAILED(op, real::Encrypt(CipherForm::kWrapping, masterKey, {}, params, encrypted))
      << "Failed to encrypt DRBG parameters!";
  wrapped = std::move(encrypted);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SecurityHelper::DecryptDrbgParams(const SecureByteVector& masterKey, ByteRange wrapped,
                                                  SecureByteVector& params) noexcept {
  ulo::trace::Operation op(FDE_SECURITY_HELPER("DecryptDrbgParams"), {}, ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, masterKey.size() != kKeyBytes, ulo::result::kInvalidArgument) << "Master Key is invalid!";
  // An empty wrapped input fails here, before the cipher is called.
  ULO_FAIL_IF(op, wrapped.empty(), ulo::result::kInvalidArgument) << "Data is empty!";
  // Decrypts straight into `params`, unlike the staged output of EncryptDrbgParams.
  ULO_RETURN_IF_FAILED(op, real::Decrypt(CipherForm::kWrapping, masterKey, {}, wrapped, params))
      << "Failed to decrypt DRBG parameters!";
  return op.Return(ulo::result::kNoError);
}

#undef FDE_SECURITY_HELPER

}  // namespace fde::auth::core
