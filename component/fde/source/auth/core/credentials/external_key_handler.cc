/*
 * Wraps and unwraps credential keys under an external key by building a fresh
 * ExternalKeyBasedEncryptor from it on each call and handing it to the generic Handler routines.
 * Every entry point is static and keeps no state between calls, so they can be called in any
 * order. Each one traces itself as one operation and returns the first failing result code with
 * its own message. The two material decoders share one helper and differ only in whether the
 * blob's key id is recovered too.
 */
#include "auth/core/credentials/external_key_handler.h"

#include "auth/core/credentials/handler.h"
#include "auth/core/credentials/key_based_encryptor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::credentials {
namespace {

// Shared body of both material decoders: `name` labels the trace, and a null `keyId` makes Handler
// skip unwrapping the Sscd key and the auxiliary data, so only the user key comes out.
ulo::ResultCode DecryptBlob(const char* name, const ByteVector& blob, const ExternalKey& externalKey,
                            SecureByteVector& material, ByteVector* keyId) noexcept {
  ulo::trace::Operation op(name);
  ExternalKeyBasedEncryptor encryptor;
  ULO_RETURN_IF_FAILED(op, encryptor.Init(externalKey)) << "Failed to prepare decryptor!";
  ULO_RETURN_IF_FAILED(op, Handler::DecryptMaterial(blob, encryptor, material, keyId))
      << "Failed to extract User Key from verification data!";
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// The three inputs are checked before the encryptor is built, so a bad external key is reported as
// kInvalidArgument here rather than as an Init failure.
ulo::ResultCode ExternalKeyHandler::EncryptKey(const UserKey& credentialKey, const ExternalKey& externalKey,
                                               RandomGenerator& randomGenerator, facade::ISystemUtils* systemUtils,
                                               EncryptedKey& encryptedKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::ExternalKeyHandler::EncryptKey");
  ULO_FAIL_IF(op, !credentialKey.IsValid(), ulo::result::kInvalidArgument) << "User Key is invalid!";
  ULO_FAIL_IF(op, !externalKey.IsValid(), ulo::result::kInvalidArgument) << "External Key ID is invalid!";
  ULO_FAIL_IF(op, !randomGenerator.IsValid(), ulo::result::kInvalidArgument) << "Drbg is not valid!";
  ExternalKeyBasedEncryptor encryptor;
  ULO_RETURN_IF_FAILED(op, encryptor.Init(externalKey)) << "Failed to prepare encryptor!";
  // The empty ByteVector is the custom data, so blobs made here carry none.
  ULO_RETURN_IF_FAILED(
      op, Handler::EncryptKey(credentialKey, ByteVector(), randomGenerator, encryptor, systemUtils, encryptedKey))
      << "Failed to prepare verification data!";
  return op.Return(ulo::result::kNoError);
}

// There are no checks of its own: an external key of the wrong size fails in Init, and
// Handler::DecryptKey compares the decrypted id with encryptedKeyId.
ulo::ResultCode ExternalKeyHandler::DecryptKey(const EncryptedKey& encryptedKey, const ExternalKey& externalKey,
                                               UserKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::ExternalKeyHandler::DecryptKey");
  ExternalKeyBasedEncryptor encryptor;
  ULO_RETURN_IF_FAILED(op, encryptor.Init(externalKey)) << "Failed to prepare decryptor!";
  ULO_RETURN_IF_FAILED(op, Handler::DecryptKey(encryptedKey, encryptor, key))
      << "Failed to extract User Key from verification data!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode ExternalKeyHandler::DecryptMaterial(const ByteVector& blob, const ExternalKey& externalKey,
                                                    SecureByteVector& material) noexcept {
  return DecryptBlob("fde::auth::core::credentials::ExternalKeyHandler::DecryptMaterial", blob, externalKey, material,
                     nullptr);
}

ulo::ResultCode ExternalKeyHandler::DecryptMaterialAndId(const ByteVector& blob, const ExternalKey& externalKey,
                                                         SecureByteVector& material, ByteVector& keyId) noexcept {
  return DecryptBlob("fde::auth::core::credentials::ExternalKeyHandler::DecryptMaterialAndId", blob, externalKey,
                     material, &keyId);
}

}  // namespace fde::auth::core::credentials
