#pragma once
// A facade token: one token of the token manager whose RSA keys are named by key
// identifiers (the DER RSAPublicKey of each key's public key).

#include <memory>

#include "auth/facade/token/token_interfaces.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

using KeyIdentifierList = ulo_px::vector_t<ByteVector>;

// What GetPrivateData hands out: the token manager's token itself, for core operations.
struct TokenPrivateData {
  virtual ~TokenPrivateData() = default;
  std::shared_ptr<fde::token::IToken> token;
};

class IToken {
 public:
  virtual ~IToken() = default;
  virtual ulo::ResultCode GetKeyIdentifiers(KeyIdentifierList& identifiers) noexcept = 0;
  virtual ulo::ResultCode Decrypt(const ByteVector& keyIdentifier, const ByteVector& ciphertext,
                                  SecureByteVector& plaintext) noexcept = 0;
  virtual ulo::ResultCode Encrypt(const ByteVector& keyIdentifier, const ByteVector& plaintext,
                                  ByteVector& ciphertext) noexcept = 0;
  virtual ulo::ResultCode DecryptKey(const ByteVector& keyIdentifier, const EncryptedKey& encryptedKey,
                                     Key& key) noexcept = 0;
  virtual ulo::ResultCode EncryptKey(const ByteVector& keyIdentifier, const Key& key, const DrbgParams& params,
                                     EncryptedKey& encryptedKey) noexcept = 0;
  virtual ulo::ResultCode GetPrivateData(TokenPrivateData& holder) noexcept = 0;
};

using TokenPtr = std::shared_ptr<IToken>;

// The facade's entry to the token manager. A token id is the 4-byte form of a token handle,
// least significant byte first.
class ITokenAssistant {
 public:
  virtual ~ITokenAssistant() = default;
  // The ids of the connected tokens whose status is 3 (unlocked).
  virtual ulo::ResultCode GetUnlockedTokenIds(KeyIdentifierList& tokenIds) noexcept = 0;
  virtual ulo::ResultCode GetToken(const ByteVector& tokenId, TokenPtr& token) noexcept = 0;
  virtual ulo::ResultCode CreateToken(const std::shared_ptr<fde::token::IToken>& token, TokenPtr& out) noexcept = 0;
  virtual ulo::ResultCode ConvertTokenKeyIdToCredentialId(const ByteVector& keyIdentifier,
                                                          ByteVector& credentialId) noexcept = 0;
};

}  // namespace fde::auth::facade
