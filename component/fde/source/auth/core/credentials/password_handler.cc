/*
 * Wraps and unwraps user keys and key material under a password, using an encryptor keyed from the
 * password's bytes and a salt. PasswordHandler takes UTF-16 text, converts it to bytes through
 * WithPasswordBytes and passes those bytes to the matching BinaryPasswordHandler method.
 * Encryption draws a new salt from the random generator and gives it to Handler::EncryptKey as the
 * blob's custom data. Decryption reads the salt back with Handler::GetCustomData, and it must
 * initialise the encryptor before any Handler decrypt call. Each call builds its own PasswordVars,
 * so calls share no state.
 */
#include "auth/core/credentials/password_handler.h"

#include <memory>
#include <new>

#include "auth/core/common/text_bytes.h"
#include "auth/core/credentials/handler.h"
#include "auth/core/credentials/key_based_encryptor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::credentials {
namespace {

// One derivation's state; the derived key is wiped when the record goes.
struct PasswordVars {
  // Filled by GenerateSalt when encrypting and by GetCustomData when decrypting. It must hold its
  // final value before encryptor.Init runs.
  ByteVector salt;
  // Keyed by Init from the password bytes and the salt. It is the object Handler uses to wrap or
  // unwrap.
  PasswordBasedEncryptor encryptor;
};

// The encryptor of a blob: its salt and the password.
ulo::ResultCode PrepareDecryptor(ulo::trace::Operation& op, const ByteVector& blob,
                                 const SecureByteVector& passwordBytes, PasswordVars& vars) noexcept {
  // Reads the salt from the blob's custom data. A blob whose custom data cannot be read fails
  // here, before any key is derived.
  ULO_RETURN_IF_FAILED(op, Handler::GetCustomData(blob, vars.salt)) << "Failed to extract salt from verification data!";
  // Runs only after the salt has been read. The same password with a different salt gives a
  // different encryptor, so unwrapping would not recover the material.
  ULO_RETURN_IF_FAILED(op, vars.encryptor.Init(passwordBytes, vars.salt)) << "Failed to prepare decryptor!";
  return ulo::result::kNoError;
}

// Shared body of both DecryptMaterial variants. A null keyId asks Handler for the material only. A
// non-null keyId also receives the key id read in the same pass.
ulo::ResultCode DecryptBlob(const char* name, const ByteVector& blob, const SecureByteVector& passwordBytes,
                            SecureByteVector& material, ByteVector* keyId) noexcept {
  ulo::trace::Operation op(name);
  PasswordVars vars;
  // PrepareDecryptor reports into this same operation, and its code is passed back unchanged.
  if (const ulo::ResultCode rc = PrepareDecryptor(op, blob, passwordBytes, vars); ulo::Failed(rc)) return op.Return(rc);
  ULO_RETURN_IF_FAILED(op, Handler::DecryptMaterial(blob, vars.encryptor, material, keyId))
      << "Failed to extract User Key from verification data!";
  return op.Return(ulo::result::kNoError);
}

// The UTF-16 front-end: the password's bytes, then `call` on them.
template <class Call>
ulo::ResultCode WithPasswordBytes(const char* name, const char* failure, const SecureText16& password,
                                  Call&& call) noexcept {
  // Converts the password once, then hands the bytes to `call`. Any failure returns before the
  // bytes leave this frame.
  ulo::trace::Operation op(name);
  SecureByteVector passwordBytes;  // wiped on every path
  // A conversion failure ends the call before `call` runs, so the Binary method never sees partial
  // bytes.
  ULO_RETURN_IF_FAILED(op, Str16ToBin(password, passwordBytes)) << "Failed to convert password";
  // Returns the callee's own code, with `failure` added to this operation's trace.
  ULO_RETURN_IF_FAILED(op, call(passwordBytes)) << failure;
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// Checks the key and the generator before allocating anything. An invalid argument gives
// kInvalidArgument and leaves encryptedKey untouched.
ulo::ResultCode BinaryPasswordHandler::EncryptKey(const UserKey& credentialKey, const SecureByteVector& passwordBytes,
                                                  RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                                  EncryptedKey& encryptedKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::BinaryPasswordHandler::EncryptKey");
  ULO_FAIL_IF(op, !credentialKey.IsValid(), ulo::result::kInvalidArgument) << "Credential Key is invalid!";
  ULO_FAIL_IF(op, !randomGenerator.IsValid(), ulo::result::kInvalidArgument) << "Drbg is not valid!";
  // Allocates PasswordVars on the heap and releases it through unique_ptr on every return. A
  // failed allocation yields kOutOfMemory instead of throwing.
  std::unique_ptr<PasswordVars> vars(new (std::nothrow) PasswordVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // Draws a new salt on each call, so two encryptions of one key under one password produce blobs
  // that differ at least in the stored salt.
  ULO_RETURN_IF_FAILED(op, randomGenerator.GenerateSalt(vars->salt)) << "Failed to generate salt";
  ULO_RETURN_IF_FAILED(op, vars->encryptor.Init(passwordBytes, vars->salt)) << "Failed to prepare encryptor!";
  // Passes the same salt in as custom data, so DecryptKey can rebuild this encryptor from the blob
  // alone.
  ULO_RETURN_IF_FAILED(
      op, Handler::EncryptKey(credentialKey, vars->salt, randomGenerator, vars->encryptor, systemUtils, encryptedKey))
      << "Failed to prepare service credential data!";
  return op.Return(ulo::result::kNoError);
}

// Rebuilds the encryptor from the salt stored in encryptedKeyMaterial, then lets Handler unwrap
// the key.
ulo::ResultCode BinaryPasswordHandler::DecryptKey(const EncryptedKey& encryptedKey,
                                                  const SecureByteVector& passwordBytes, UserKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::BinaryPasswordHandler::DecryptKey");
  std::unique_ptr<PasswordVars> vars(new (std::nothrow) PasswordVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // PrepareDecryptor's failure code is returned as is, with no extra message.
  if (const ulo::ResultCode rc = PrepareDecryptor(op, encryptedKey.encryptedKeyMaterial, passwordBytes, *vars);
      ulo::Failed(rc))
    return op.Return(rc);
  ULO_RETURN_IF_FAILED(op, Handler::DecryptKey(encryptedKey, vars->encryptor, key))
      << "Failed to extract User Key from verification data!";
  return op.Return(ulo::result::kNoError);
}

// Asks for the material only, with a null key id pointer.
ulo::ResultCode BinaryPasswordHandler::DecryptMaterial(const ByteVector& blob, const SecureByteVector& passwordBytes,
                                                       SecureByteVector& material) noexcept {
  return DecryptBlob("fde::auth::core::credentials::BinaryPasswordHandler::DecryptMaterial", blob, passwordBytes,
                     material, nullptr);
}

// Fills keyId in the same pass as the material. The id is not compared with anything here.
ulo::ResultCode BinaryPasswordHandler::DecryptMaterialAndId(const ByteVector& blob,
                                                            const SecureByteVector& passwordBytes,
                                                            SecureByteVector& material, ByteVector& keyId) noexcept {
  return DecryptBlob("fde::auth::core::credentials::BinaryPasswordHandler::DecryptMaterialAndId", blob, passwordBytes,
                     material, &keyId);
}

// The lambda captures by reference. It runs inside WithPasswordBytes before this call returns, so
// the captured references are still live.
ulo::ResultCode PasswordHandler::EncryptKey(const UserKey& credentialKey, const SecureText16& password,
                                            RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                            EncryptedKey& encryptedKey) noexcept {
  return WithPasswordBytes("fde::auth::core::credentials::PasswordHandler::EncryptKey",
                           "Failed to compose credential data!", password, [&](const SecureByteVector& bytes) {
                             return BinaryPasswordHandler::EncryptKey(credentialKey, bytes, randomGenerator,
                                                                      systemUtils, encryptedKey);
                           });
}

// The converted bytes exist only for the lambda's call, and then the secure vector goes out of
// scope.
ulo::ResultCode PasswordHandler::DecryptKey(const EncryptedKey& encryptedKey, const SecureText16& password,
                                            UserKey& key) noexcept {
  return WithPasswordBytes(
      "fde::auth::core::credentials::PasswordHandler::DecryptKey", "Failed to extract credential key!", password,
      [&](const SecureByteVector& bytes) { return BinaryPasswordHandler::DecryptKey(encryptedKey, bytes, key); });
}

// Uses the same conversion path as DecryptKey, then hands off to the byte-level material decrypt.
ulo::ResultCode PasswordHandler::DecryptMaterial(const ByteVector& blob, const SecureText16& password,
                                                 SecureByteVector& material) noexcept {
  return WithPasswordBytes(
      "fde::auth::core::credentials::PasswordHandler::DecryptMaterial", "Failed to extract user key!", password,
      [&](const SecureByteVector& bytes) { return BinaryPasswordHandler::DecryptMaterial(blob, bytes, material); });
}

// Material and key id come from one conversion and one derivation.
ulo::ResultCode PasswordHandler::DecryptMaterialAndId(const ByteVector& blob, const SecureText16& password,
                                                      SecureByteVector& material, ByteVector& keyId) noexcept {
  return WithPasswordBytes("fde::auth::core::credentials::PasswordHandler::DecryptMaterialAndId",
                           "Failed to extract user key!", password, [&](const SecureByteVector& bytes) {
                             return BinaryPasswordHandler::DecryptMaterialAndId(blob, bytes, material, keyId);
                           });
}

}  // namespace fde::auth::core::credentials
