/*
 * Wraps one token-manager token as a facade token. Each public operation first confirms the held
 * token is unlocked; where a key is named, it walks the hive's key list, derives each key's
 * identifier from its exported public exponent and modulus, and uses the first matching handle.
 * Cipher calls go to the hive with the fixed parameter word. Key wrapping and credential-blob
 * decryption go to the core encryptor and decryptors, which get the held token and the found
 * handle. Helpers convert between token handles and four-byte token ids, and between key
 * identifiers and credential ids.
 */
#include "auth/facade/token_stuff/token.h"

#include <algorithm>

#include "auth/core/credentials/credential_key_encryptor.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/types/converters.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/public_key_assistant.h"

namespace fde::auth::facade {

namespace {

// Compares byte by byte. The size test runs first, so std::equal never reads past the end of
// `right`.
bool SameBytes(const ByteVector& left, const ByteVector& right) noexcept {
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin());
}

// The key identifier of one key of the hive.
ulo::ResultCode IdentifierOf(fde::token::IKeyHive* hive, const fde::token::KeyHandle& handle,
                             ByteVector& identifier) noexcept {
  // Each call exports the key again, so the identifier follows the hive's current public key; an
  // export, copy or conversion failure fails the caller.
  const ulo::trace::Function fn("fde::auth::facade::Token::IdentifierOf");
  ByteVector exponent;
  ByteVector modulus;
  ULO_RETURN_IF_FAILED(fn, hive->ExportKey(handle, exponent, modulus)) << "Failed to export key!";
  // The exported parts are copied into secure vectors because ConvertKeyId takes SecureByteVector
  // inputs.
  SecureByteVector secureExponent;
  SecureByteVector secureModulus;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(exponent, secureExponent)) << "Failed to copy exponent!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(modulus, secureModulus)) << "Failed to copy modulus!";
  ULO_RETURN_IF_FAILED(fn, token_stuff::ConvertKeyId(secureExponent, secureModulus, identifier))
      << "Failed to convert key id!";
  return ulo::result::kNoError;
}

}  // namespace

// Only allocates. Init must succeed before any operation, otherwise CheckToken finds token_ null
// and reports not initialized.
ulo::ResultCode Token::Create(std::unique_ptr<Token>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::Create");
  return creation::Allocate(fn, out);
}

// Releases systemUtils_ and then token_, the reverse of the order in which Init sets them.
Token::~Token() {
  systemUtils_.reset();
  token_.reset();
}

// Both pointers must be non-null. Both checks come before either assignment, so a rejected call
// leaves the members as they were; a repeated call replaces both.
ulo::ResultCode Token::Init(const std::shared_ptr<fde::token::IToken>& token,
                            const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::Init");
  ULO_FAIL_IF(fn, token == nullptr, ulo::result::kInvalidArgument) << "Invalid token!";
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils!";
  token_ = token;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode Token::CheckToken(const ulo::trace::Function& fn, std::shared_ptr<fde::token::IToken>& token,
                                  fde::token::IKeyHive** hive) noexcept {
  // The copy goes into the caller's shared_ptr, so the token stays held for the whole operation,
  // which the interface requires for the hive pointer to stay valid.
  token = token_;
  ULO_FAIL_IF(fn, token == nullptr, ulo::result::kNotInitialized) << "Invalid token!";
  std::uint32_t status = 0;
  // GetStatus returns a reference to `status`, so its result is compared directly; every value
  // other than the unlocked status fails.
  ULO_FAIL_IF(fn, token->GetStatus(status) != fde::token::kTokenStatusUnlocked, ulo::result::kInvalidState)
      << "Invalid token status!";
  // The hive is fetched only when the caller supplies somewhere to put it; GetPrivateData passes
  // null.
  if (hive != nullptr) *hive = token->GetKeyHive();
  return ulo::result::kNoError;
}

ulo::ResultCode Token::LookUpKeyHandleById(const ByteVector& keyIdentifier, fde::token::IKeyHive* hive,
                                           ByteVector& keyHandle) noexcept {
  ulo::trace::Operation op("fde::auth::facade::Token::LookUpKeyHandleById");
  fde::token::KeyHandleList handles;
  ULO_RETURN_IF_FAILED(op, hive->GetKeyList(handles)) << "Failed to get key list!";
  // This is a linear scan in list order, and the first handle whose derived identifier matches
  // wins, so duplicate identifiers resolve to the earliest key. A key whose export fails aborts
  // the whole search instead of being skipped. An empty list falls straight through to not found.
  for (const fde::token::KeyHandle& handle : handles) {
    ByteVector identifier;
    ULO_RETURN_IF_FAILED(op, IdentifierOf(hive, handle, identifier)) << "Failed to get key id!";
    if (SameBytes(identifier, keyIdentifier)) {
      // `keyHandle` is written only on a match; when nothing matches it is left as it was.
      ULO_RETURN_IF_FAILED(op, core::CopyBytes(handle, keyHandle)) << "Failed to copy key handle!";
      return op.Return(ulo::result::kNoError);
    }
  }
  // Not finding a key is an answer, not a fault: it ends the operation.
  return op.Return(ulo::result::kNotFound);
}

ulo::ResultCode Token::FindKey(const ulo::trace::Function& fn, const ByteVector& keyIdentifier,
                               std::shared_ptr<fde::token::IToken>& token, fde::token::IKeyHive*& hive,
                               ByteVector& keyHandle) noexcept {
  // The token and hive come back through out parameters, so each caller keeps the token held while
  // it uses the hive and the handle.
  ULO_RETURN_IF_FAILED(fn, CheckToken(fn, token, &hive));
  ULO_RETURN_IF_FAILED(fn, LookUpKeyHandleById(keyIdentifier, hive, keyHandle)) << "Failed to find key!";
  return ulo::result::kNoError;
}

ulo::ResultCode Token::GetKeyIdentifiers(KeyIdentifierList& identifiers) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::GetKeyIdentifiers");
  std::shared_ptr<fde::token::IToken> token;
  fde::token::IKeyHive* hive = nullptr;
  // Listing needs no key lookup, so only the token check runs here.
  ULO_RETURN_IF_FAILED(fn, CheckToken(fn, token, &hive));
  fde::token::KeyHandleList handles;
  ULO_RETURN_IF_FAILED(fn, hive->GetKeyList(handles)) << "Failed to get key list!";
  KeyIdentifierList result;
  // Identifiers come out in the order of the handles from GetKeyList; an empty key list yields an
  // empty output and success.
  for (const fde::token::KeyHandle& handle : handles) {
    ByteVector identifier;
    ULO_RETURN_IF_FAILED(fn, IdentifierOf(hive, handle, identifier)) << "Failed to get key id!";
    ULO_RETURN_IF_FAILED(fn, result.append(std::move(identifier))) << "Failed to add key id!";
  }
  // The caller's list is replaced only after every identifier was derived; on any failure it is
  // left untouched.
  identifiers = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode Token::Decrypt(const ByteVector& keyIdentifier, const ByteVector& ciphertext,
                               SecureByteVector& plaintext) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::Decrypt");
  std::shared_ptr<fde::token::IToken> token;
  fde::token::IKeyHive* hive = nullptr;
  ByteVector handle;
  ULO_RETURN_IF_FAILED(fn, FindKey(fn, keyIdentifier, token, hive, handle));
  SecureByteVector input;
  // The ciphertext is copied into a secure vector because the hive takes SecureByteVector input.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(ciphertext, input)) << "Failed to copy data!";
  // A local copy is needed because the hive takes the parameter word by non-const reference, which
  // cannot bind to the constexpr constant.
  std::uint32_t parameter = fde::token::kKeyHiveCipherParameter;
  // The hive writes straight into `plaintext`; no intermediate buffer is used.
  ULO_RETURN_IF_FAILED(fn, hive->Decrypt(handle, parameter, input, plaintext)) << "Failed to decrypt!";
  return ulo::result::kNoError;
}

ulo::ResultCode Token::Encrypt(const ByteVector& keyIdentifier, const ByteVector& plaintext,
                               ByteVector& ciphertext) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::Encrypt");
  std::shared_ptr<fde::token::IToken> token;
  fde::token::IKeyHive* hive = nullptr;
  ByteVector handle;
  ULO_RETURN_IF_FAILED(fn, FindKey(fn, keyIdentifier, token, hive, handle));
  SecureByteVector input;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(plaintext, input)) << "Failed to copy data!";
  // The hive output stays in a secure buffer and is copied into the plain `ciphertext` only after
  // the hive call succeeds.
  SecureByteVector output;
  std::uint32_t parameter = fde::token::kKeyHiveCipherParameter;
  ULO_RETURN_IF_FAILED(fn, hive->Encrypt(handle, parameter, input, output)) << "Failed to encrypt!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(output, ciphertext)) << "Failed to copy data!";
  return ulo::result::kNoError;
}

ulo::ResultCode Token::DecryptKey(const ByteVector& keyIdentifier, const EncryptedKey& encryptedKey,
                                  Key& key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::DecryptKey");
  // Both encrypted fields are checked before the token is touched, so malformed input fails with
  // invalid argument even when no token is held or it is locked.
  ULO_FAIL_IF(fn, encryptedKey.encryptedKeyId.empty() || encryptedKey.encryptedKeyMaterial.empty(),
              ulo::result::kInvalidArgument)
      << "Invalid key";
  std::shared_ptr<fde::token::IToken> token;
  fde::token::IKeyHive* hive = nullptr;
  ByteVector handle;
  ULO_RETURN_IF_FAILED(fn, FindKey(fn, keyIdentifier, token, hive, handle));
  core::EncryptedKey coreEncrypted;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(encryptedKey, coreEncrypted)) << "Failed to convert key!";
  core::UserKey coreKey;
  // The core decryptor gets the held token and the found handle, not the hive pointer.
  ULO_RETURN_IF_FAILED(fn, core::CredentialKeyDecryptor::Decrypt(token, handle, coreEncrypted, coreKey))
      << "Failed to decrypt key!";
  Key result;
  ULO_RETURN_IF_FAILED(fn, ConvertCoreKey(coreKey, result)) << "Failed to convert key!";
  // `key` is replaced only after both the decryption and the conversion succeed.
  key = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode Token::EncryptKey(const ByteVector& keyIdentifier, const Key& key, const DrbgParams& params,
                                  EncryptedKey& encryptedKey) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::EncryptKey");
  // Validity is checked before the token is touched, as in DecryptKey.
  ULO_FAIL_IF(fn, !key.IsValid(), ulo::result::kInvalidArgument) << "Invalid key";
  std::shared_ptr<fde::token::IToken> token;
  fde::token::IKeyHive* hive = nullptr;
  ByteVector handle;
  ULO_RETURN_IF_FAILED(fn, FindKey(fn, keyIdentifier, token, hive, handle));
  // The local copy of systemUtils_ is passed to the encryptor together with the token, handle,
  // DRBG context and converted key.
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  core::DrbgContextStruct context;
  // A DRBG parameter conversion failure stops the call before the key is converted or anything is
  // encrypted.
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(params, context)) << "Failed to convert DRBG parameters!";
  core::UserKey coreKey;
  ULO_RETURN_IF_FAILED(fn, ConvertFacadeKey(key, coreKey)) << "Failed to convert key!";
  core::EncryptedKey coreEncrypted;
  ULO_RETURN_IF_FAILED(fn,
                       core::CredentialKeyEncryptor::Encrypt(systemUtils, token, handle, context, coreKey, coreEncrypted))
      << "Failed to encrypt key!";
  EncryptedKey result;
  ULO_RETURN_IF_FAILED(fn, Converter::ConvertKey(coreEncrypted, result)) << "Failed to convert key!";
  encryptedKey = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode Token::GetPrivateData(TokenPrivateData& holder) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::GetPrivateData");
  std::shared_ptr<fde::token::IToken> token;
  // This is only a status check; the holder receives the same shared token the facade holds, so
  // the token stays held for as long as the holder keeps it.
  ULO_RETURN_IF_FAILED(fn, CheckToken(fn, token, nullptr));
  holder.token = std::move(token);
  return ulo::result::kNoError;
}

ulo::ResultCode Token::DecryptCredentialKeyMaterial(const ByteVector& encryptedMaterial,
                                                    const ByteVector& keyIdentifier, SecureByteVector& material,
                                                    ByteVector& keyId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::Token::DecryptCredentialKeyMaterial");
  ULO_FAIL_IF(fn, encryptedMaterial.empty(), ulo::result::kInvalidArgument) << "Invalid key material";
  std::shared_ptr<fde::token::IToken> token;
  fde::token::IKeyHive* hive = nullptr;
  ByteVector handle;
  // `keyIdentifier` only selects which token key decrypts the blob; the returned `keyId` is read
  // from the blob, not copied from `keyIdentifier`.
  ULO_RETURN_IF_FAILED(fn, FindKey(fn, keyIdentifier, token, hive, handle));
  ByteVector blob;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(encryptedMaterial, blob)) << "Failed to copy key material!";
  core::CredentialKeyDecryptorPtr decryptor;
  ULO_RETURN_IF_FAILED(fn, core::CredentialKeyDecryptorFactory::Create(token, handle, decryptor))
      << "Failed to create decryptor!";
  // One pass through the token yields both the material and the key id the blob carries.
  SecureByteVector decryptedMaterial;
  ByteVector decryptedId;
  ULO_RETURN_IF_FAILED(fn, decryptor->DecryptKeyMaterialAndId(blob, decryptedMaterial, decryptedId))
      << "Failed to decrypt key material!";
  // Both outputs are assigned only after the decryptor succeeds, so a failure leaves `material`
  // and `keyId` unchanged.
  keyId = std::move(decryptedId);
  material = std::move(decryptedMaterial);
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultTokenCreator::Create(const std::shared_ptr<fde::token::IToken>& token, TokenPtr& out,
                                            const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultTokenCreator::Create");
  return creation::CreateShared<Token>(fn, out, "Failed to create Token object!",
                                       [&](std::unique_ptr<Token>& object) noexcept {
                                         // If Create fails, its code is returned and Init never
                                         // runs; otherwise the result of Init decides whether the
                                         // object is handed out.
                                         if (const ulo::ResultCode rc = Token::Create(object); ulo::Failed(rc))
                                           return rc;
                                         return object->Init(token, systemUtils);
                                       });
}

namespace token_stuff {

ulo::ResultCode ConvertKeyId(const SecureByteVector& exponent, const SecureByteVector& modulus,
                             ByteVector& keyIdentifier) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::token_stuff::ConvertKeyId");
  SecureByteVector encoded;
  // The identifier is the encoding produced by PublicKeyAssistant, copied out of the secure buffer
  // into a plain ByteVector.
  ULO_RETURN_IF_FAILED(fn, core::PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(exponent, modulus, encoded))
      << "Failed to convert public key!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(encoded, keyIdentifier)) << "Failed to copy key id!";
  return ulo::result::kNoError;
}

ulo::ResultCode ConvertHandle(const std::uint32_t& handle, ByteVector& tokenId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::token_stuff::ConvertHandle");
  unsigned char bytes[4];
  // The shifts 0, 8, 16 and 24 take one byte each, least significant first; for example, handle
  // 0x0A0B0C0D gives bytes 0D 0C 0B 0A.
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(handle >> (8 * i));
  ByteVector id;
  ULO_RETURN_IF_FAILED(fn, id.append(bytes, bytes + 4)) << "Failed to allocate!";
  tokenId = std::move(id);
  return ulo::result::kNoError;
}

ulo::ResultCode ConvertHandle(const ByteVector& tokenId, std::uint32_t& handle) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::token_stuff::ConvertHandle");
  // Only exactly four bytes are accepted; an empty or longer id is rejected, not truncated.
  ULO_FAIL_IF(fn, tokenId.size() != 4, ulo::result::kInvalidArgument) << "Invalid token id";
  std::uint32_t value = 0;
  // This reverses the other overload: bytes 0D 0C 0B 0A reassemble to 0x0A0B0C0D, so ids made
  // there round-trip to the same handle.
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(tokenId[i]) << (8 * i);
  handle = value;
  return ulo::result::kNoError;
}

}  // namespace token_stuff

namespace helpers::Token {

ulo::ResultCode ConvertTokenKeyIdToCredentialId(const ByteVector& keyIdentifier, ByteVector& credentialId) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::Token::ConvertTokenKeyIdToCredentialId");
  // The credential id is a plain copy of the key identifier, so a copy failure is the only
  // possible error.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(keyIdentifier, credentialId))
      << "Failed to convert token id to credential id!";
  return ulo::result::kNoError;
}

}  // namespace helpers::Token

}  // namespace fde::auth::facade
