/*
 * Builds the service-credential data blob and the encrypted key record around it, and takes them
 * apart again, with all wrapping done by a caller-supplied IEncryptor. Encryption first copies the
 * plain parts (custom data, key id and a random IV). It then draws a random Sscd key, wraps it and
 * the user key, and encrypts the key id under the Sscd key. Finally it writes a header of
 * big-endian lengths followed by the parts. Decryption splits the blob with CrackData and unwraps
 * in reverse. DecryptKey then compares the recovered id with the record's encryptedKeyId to tell a
 * right secret from a wrong one.
 */
#include "auth/core/credentials/handler.h"

#include <memory>
#include <new>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/security_helper.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/credentials/service_credential_data.h"
#include "auth/core/keys/key_signing_assistant.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::credentials {
namespace {

// EncryptMaterial accepts only user keys of exactly this many bytes.
constexpr std::size_t kUserKeySize = 32;

// What one blob is made of while it is being built. The key id and the Sscd key are
// secure and wiped when the record goes.
struct EncryptionData {
  // Each length field mirrors the size of the vector declared beside it. The header is written
  // from these fields, not from the vectors' sizes, so each must be set right after its vector is
  // filled.
  std::uint32_t customDataLength = 0;
  ByteVector customData;
  SecureByteVector keyId;
  SecureByteVector sscdKey;
  ByteVector sscdIv;
  std::uint32_t sscdIvLength = 0;
  ByteVector wrappedSscdKey;
  std::uint32_t wrappedSscdKeyLength = 0;
  ByteVector wrappedUserKey;
  std::uint32_t wrappedUserKeyLength = 0;
  ByteVector encryptedAuxData;
  std::uint32_t encryptedAuxDataLength = 0;
  ByteVector blob;
};

// Working values of EncryptKey, kept on the heap and moved into the caller's record only once
// every step has succeeded.
struct EncryptKeyVars {
  ByteVector blob;
  DateTime creationTime;
  ByteVector encryptedKeyId;
  ByteVector signature;
  EncryptedKey encryptedKey;
};

// Writes `value` most significant byte first into header[at] to header[at+3]; for example,
// 0x00000120 becomes 00 00 01 20. The caller must have sized the header to hold at+4 bytes.
void PutBigEndian32(SecureByteVector& header, std::size_t at, std::uint32_t value) noexcept {
  header[at] = static_cast<unsigned char>(value >> 24);
  header[at + 1] = static_cast<unsigned char>(value >> 16);
  header[at + 2] = static_cast<unsigned char>(value >> 8);
  header[at + 3] = static_cast<unsigned char>(value);
}

// The user key must be exactly 32 raw bytes. A bad key is kInvalidArgument, while an unusable
// encryptor or generator is kInvalidState.
ulo::ResultCode ValidateEncryptMaterialParameters(const SecureByteVector& userKey, const IEncryptor& encryptor,
                                                  const RandomGenerator& randomGenerator) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::Handler::ValidateEncryptMaterialParameters");
  ULO_FAIL_IF(fn, userKey.size() != kUserKeySize, ulo::result::kInvalidArgument) << "Key is invalid!";
  ULO_FAIL_IF(fn, !encryptor.IsValid(), ulo::result::kInvalidState) << "Encryptor is not valid!";
  ULO_FAIL_IF(fn, !randomGenerator.IsValid(), ulo::result::kInvalidState) << "Drbg is not valid!";
  return ulo::result::kNoError;
}

// This is the same check as for raw material, but the key's own IsValid rule decides instead of
// the byte count.
ulo::ResultCode ValidateEncryptKeyParameters(const UserKey& key, const IEncryptor& encryptor,
                                             const RandomGenerator& randomGenerator) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::Handler::ValidateEncryptKeyParameters");
  ULO_FAIL_IF(fn, !key.IsValid(), ulo::result::kInvalidArgument) << "Key is invalid!";
  ULO_FAIL_IF(fn, !encryptor.IsValid(), ulo::result::kInvalidState) << "Encryptor is not valid!";
  ULO_FAIL_IF(fn, !randomGenerator.IsValid(), ulo::result::kInvalidState) << "Drbg is not valid!";
  return ulo::result::kNoError;
}

// This must run before the sensitive step, which reads data.keyId and data.sscdIv to build the
// auxiliary data.
ulo::ResultCode PrepareInsensitiveEncryptionData(const ByteVector& keyId, const ByteVector& customData,
                                                 RandomGenerator& randomGenerator, EncryptionData& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::Handler::PrepareInsensitiveEncryptionData");
  ULO_RETURN_IF_FAILED(fn, CopyBytes(customData, data.customData)) << "Failed to copy custom data";
  data.customDataLength = static_cast<std::uint32_t>(data.customData.size());
  ULO_RETURN_IF_FAILED(fn, CopyBytes(keyId, data.keyId)) << "Failed to copy key id";
  ULO_RETURN_IF_FAILED(fn, randomGenerator.GenerateSscdIv(data.sscdIv)) << "Failed to generate Sscd iv!";
  data.sscdIvLength = static_cast<std::uint32_t>(data.sscdIv.size());
  return ulo::result::kNoError;
}

// The Sscd key is new for every blob and only its wrapped form is stored. Its other use is to
// encrypt the key id, so unwrapping it with a wrong secret yields a wrong id on the way back.
ulo::ResultCode PrepareSensitiveEncryptionData(const SecureByteVector& userKey, RandomGenerator& randomGenerator,
                                               IEncryptor& encryptor, EncryptionData& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::Handler::PrepareSensitiveEncryptionData");
  ULO_RETURN_IF_FAILED(fn, randomGenerator.GenerateServiceCredentialDataKeyMaterial(data.sscdKey))
      << "Failed to generate Sscd key!";
  ULO_RETURN_IF_FAILED(fn, encryptor.EncryptCredentialServiceKey(data.sscdKey, data.wrappedSscdKey))
      << "Failed to encrypt Sscd Key!";
  data.wrappedSscdKeyLength = static_cast<std::uint32_t>(data.wrappedSscdKey.size());
  ULO_RETURN_IF_FAILED(fn, encryptor.EncryptUserKey(userKey, data.wrappedUserKey)) << "Failed to encrypt User Key!";
  data.wrappedUserKeyLength = static_cast<std::uint32_t>(data.wrappedUserKey.size());
  ULO_RETURN_IF_FAILED(fn, SecurityHelper::EncryptCredentialSensitiveServiceData(data.sscdKey, data.sscdIv, data.keyId,
                                                                                 data.encryptedAuxData))
      << "Failed to encrypt Sensitive Service Credential data by Sscd Key!";
  data.encryptedAuxDataLength = static_cast<std::uint32_t>(data.encryptedAuxData.size());
  return ulo::result::kNoError;
}

ulo::ResultCode SerializeEncryptionData(EncryptionData& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::Handler::SerializeEncryptionData");
  // The sum is taken in 64 bits, so part lengths whose total passes 0xFFFFFFFF are rejected
  // instead of wrapping in the 32-bit header field.
  const std::uint64_t totalSize = std::uint64_t{kServiceCredentialDataHeaderSize} + data.customDataLength +
                                  data.wrappedUserKeyLength + data.wrappedSscdKeyLength + data.sscdIvLength +
                                  data.encryptedAuxDataLength;
  ULO_FAIL_IF(fn, totalSize > 0xFFFFFFFFu, ulo::result::kInvalidArgument) << "Service credential data is too big";

  SecureByteVector header;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(header, kServiceCredentialDataHeaderSize))
      << "Failed to allocate buffer";
  // The header holds four magic bytes, then big-endian words at offsets 4 to 28: the version, the
  // total size and the five part lengths. The lengths come in the same order as the parts appended
  // below.
  for (std::size_t i = 0; i < 4; ++i) header[i] = kServiceCredentialDataMagic[i];
  PutBigEndian32(header, 4, kServiceCredentialDataVersion);
  PutBigEndian32(header, 8, static_cast<std::uint32_t>(totalSize));
  PutBigEndian32(header, 12, data.customDataLength);
  PutBigEndian32(header, 16, data.wrappedUserKeyLength);
  PutBigEndian32(header, 20, data.wrappedSscdKeyLength);
  PutBigEndian32(header, 24, data.sscdIvLength);
  PutBigEndian32(header, 28, data.encryptedAuxDataLength);

  ByteVector blob;
  // Reserving the full total up front means the appends below fill a buffer already sized for
  // them.
  ULO_RETURN_IF_FAILED(fn, blob.reserve(static_cast<std::size_t>(totalSize))) << "Failed to reserver buffer";
  // Empty parts are skipped, so empty custom data adds no bytes; its zero length in the header is
  // what tells a reader it is absent.
  auto append = [&blob](const auto& part) noexcept -> ulo::ResultCode {
    if (part.empty()) return ulo::result::kNoError;
    return blob.append(part.data(), part.data() + part.size());
  };
  ULO_RETURN_IF_FAILED(fn, append(header)) << "";
  ULO_RETURN_IF_FAILED(fn, append(data.customData)) << "";
  ULO_RETURN_IF_FAILED(fn, append(data.wrappedUserKey)) << "";
  ULO_RETURN_IF_FAILED(fn, append(data.wrappedSscdKey)) << "";
  ULO_RETURN_IF_FAILED(fn, append(data.sscdIv)) << "";
  ULO_RETURN_IF_FAILED(fn, append(data.encryptedAuxData)) << "";
  // The blob reaches `data` only after every append has succeeded.
  data.blob = std::move(blob);
  return ulo::result::kNoError;  // the header is wiped as it goes
}

}  // namespace

ulo::ResultCode Handler::EncryptMaterial(const SecureByteVector& userKey, const ByteVector& keyId,
                                         const ByteVector& customData, RandomGenerator& randomGenerator,
                                         IEncryptor& encryptor, ByteVector& blob) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::Handler::EncryptMaterial");
  ULO_RETURN_IF_FAILED(op, ValidateEncryptMaterialParameters(userKey, encryptor, randomGenerator))
      << "Invalid input args";
  // Nothrow new keeps this noexcept path free of exceptions, and a failed allocation becomes
  // kOutOfMemory.
  std::unique_ptr<EncryptionData> data(new (std::nothrow) EncryptionData);
  ULO_FAIL_IF(op, data == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(op, PrepareInsensitiveEncryptionData(keyId, customData, randomGenerator, *data))
      << "Failed to set up encryption data";
  ULO_RETURN_IF_FAILED(op, PrepareSensitiveEncryptionData(userKey, randomGenerator, encryptor, *data))
      << "Failed to set up encryption data";
  ULO_RETURN_IF_FAILED(op, SerializeEncryptionData(*data)) << "Failed to serialize encryption data";
  // `blob` is written only here, so on any earlier failure the caller's vector is left as it was.
  blob = std::move(data->blob);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Handler::EncryptKey(const UserKey& key, const ByteVector& customData, RandomGenerator& randomGenerator,
                                    IEncryptor& encryptor, facade::ISystemUtils* systemUtils,
                                    EncryptedKey& encryptedKey) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::Handler::EncryptKey");
  ULO_RETURN_IF_FAILED(op, ValidateEncryptKeyParameters(key, encryptor, randomGenerator)) << "Invalid input args";
  std::unique_ptr<EncryptKeyVars> vars(new (std::nothrow) EncryptKeyVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // The key's own id becomes the blob's auxiliary data, which DecryptKey later compares with
  // encryptedKeyId.
  ULO_RETURN_IF_FAILED(op, EncryptMaterial(key.material, key.id, customData, randomGenerator, encryptor, vars->blob))
      << "Failed to encrypt key material";
  // systemUtils is first needed here, so a null one fails with kInvalidArgument only after the
  // blob has been built.
  ULO_FAIL_IF(op, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Failed to invoke GetCurrentDateTime!";
  ULO_RETURN_IF_FAILED(op, systemUtils->GetCurrentDateTime(vars->creationTime))
      << "Failed to invoke GetCurrentDateTime!";
  ULO_RETURN_IF_FAILED(op, randomGenerator.GenerateEncryptedKeyId(vars->encryptedKeyId))
      << "Failed to generate encrypted key id!";
  // The signature covers the whole blob and is keyed with the key's clear material.
  ULO_RETURN_IF_FAILED(op, KeySigningAssistant::SignKey(key.material, vars->blob, vars->signature))
      << "Failed to sign encrypted key";

  // The record is assembled inside `vars`, and the caller's encryptedKey is only overwritten by
  // the final move. A failure at any step therefore leaves it untouched.
  EncryptedKey& filled = vars->encryptedKey;
  // keyId is the encrypted key's own random id, while encryptedKeyId, set just below, is the id of
  // the key it holds.
  filled.keyId = std::move(vars->encryptedKeyId);
  filled.creationTime = vars->creationTime;
  filled.status = encrypted_key_status::kActive;
  ULO_RETURN_IF_FAILED(op, CopyBytes(key.id, filled.encryptedKeyId)) << "Failed to copy key id!";
  filled.encryptedKeyWrappingType = encryptor.GetWrappingType();
  filled.encryptedKeyMaterial = std::move(vars->blob);
  filled.encryptedKeyMaterialSignature = std::move(vars->signature);
  ULO_RETURN_IF_FAILED(op, filled.metadata.assign_copy(key.metadata)) << "Failed to copy key metadata!";
  ULO_RETURN_IF_FAILED(op, CopyBytes(key.material, filled.unencryptedKeyMaterial)) << "Failed to copy key material!";
  encryptedKey = std::move(filled);
  return op.Return(ulo::result::kNoError);
}

// The user key is always unwrapped, but the Sscd key and auxiliary data are only unwrapped when
// keyId is non-null. Both outputs are written only after every step has succeeded.
ulo::ResultCode Handler::DecryptMaterial(const ByteVector& blob, IEncryptor& encryptor, SecureByteVector& userKey,
                                         ByteVector* keyId) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::Handler::DecryptMaterial");
  ServiceCredentialDataParts parts;
  ULO_RETURN_IF_FAILED(op, CrackData(blob, parts)) << "Failed to crack service credential data!";
  SecureByteVector decryptedUserKey;
  ULO_RETURN_IF_FAILED(op, encryptor.DecryptUserKey(parts.wrappedUserKey, decryptedUserKey))
      << "Failed to decrypt User Key.";
  ByteVector decryptedKeyId;
  if (keyId != nullptr) {
    SecureByteVector sscdKey;
    ULO_RETURN_IF_FAILED(op, encryptor.DecryptCredentialServiceKey(parts.wrappedSscdKey, sscdKey))
        << "Failed to decrypt Sscd Key.";
    SecureByteVector auxData;
    ULO_RETURN_IF_FAILED(op, SecurityHelper::DecryptCredentialSensitiveServiceData(sscdKey, parts.sscdIv,
                                                                                   parts.encryptedAuxData, auxData))
        << "Failed to decrypt service credential data.";
    // The decrypted auxiliary data is the key id itself, copied from secure storage into a plain
    // vector.
    ULO_RETURN_IF_FAILED(op, CopyBytes(auxData, decryptedKeyId)) << "Failed to copy key id";
    *keyId = std::move(decryptedKeyId);
  }
  userKey = std::move(decryptedUserKey);
  return op.Return(ulo::result::kNoError);
}

// Any difference between the two vectors that BytesEqual detects yields kKeyIdMismatch, and equal
// ones yield kNoError.
ulo::ResultCode Handler::CheckKeyId(const ByteVector& decrypted, const ByteVector& expected) noexcept {
  const ulo::trace::Function fn("fde::auth::core::credentials::Handler::CheckKeyId");
  ULO_FAIL_IF(fn, !BytesEqual(decrypted, expected), result::kKeyIdMismatch) << "Different key id";
  return ulo::result::kNoError;
}

// The key id is always requested from DecryptMaterial, because the id comparison is the only proof
// that the encryptor's secret was the right one.
ulo::ResultCode Handler::DecryptKey(const EncryptedKey& encryptedKey, IEncryptor& encryptor, UserKey& key) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::Handler::DecryptKey");
  SecureByteVector userKey;
  ByteVector keyId;
  ULO_RETURN_IF_FAILED(op, DecryptMaterial(encryptedKey.encryptedKeyMaterial, encryptor, userKey, &keyId))
      << "Failed to decrypt key";
  // A wrong credential secret gives a wrong Sscd key, hence a wrong id.
  ULO_RETURN_IF_FAILED(op, CheckKeyId(keyId, encryptedKey.encryptedKeyId)) << "Different key id";
  // The id passed on here is the decrypted one, which equals encryptedKeyId at this point.
  ULO_RETURN_IF_FAILED(op, key.Set(keyId, userKey, encryptedKey.metadata)) << "Failed to set key";
  return op.Return(ulo::result::kNoError);
}

// This only parses the blob, so custom data can be read without any encryptor or secret.
ulo::ResultCode Handler::GetCustomData(const ByteVector& blob, ByteVector& customData) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::Handler::GetCustomData");
  ServiceCredentialDataParts parts;
  ULO_RETURN_IF_FAILED(op, CrackData(blob, parts)) << "Failed to crack service credential data!";
  customData = std::move(parts.customData);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::credentials
