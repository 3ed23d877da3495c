#pragma once
// The facade token over one token of the token manager. It keeps no cache: every operation
// asks the token for its status and key list again, so a token locked or removed since
// creation fails at its next operation.

#include <cstdint>
#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/token.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

class Token final : public IToken {
 public:
  static ulo::ResultCode Create(std::unique_ptr<Token>& out) noexcept;
  ulo::ResultCode Init(const std::shared_ptr<fde::token::IToken>& token,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~Token() override;

  // Every operation first checks the token: none held 0x8000006B, a status other than 3
  // 0x8000006A. A key identifier that names no key of the token is 0x8000004C.
  ulo::ResultCode GetKeyIdentifiers(KeyIdentifierList& identifiers) noexcept override;
  ulo::ResultCode Decrypt(const ByteVector& keyIdentifier, const ByteVector& ciphertext,
                          SecureByteVector& plaintext) noexcept override;
  ulo::ResultCode Encrypt(const ByteVector& keyIdentifier, const ByteVector& plaintext,
                          ByteVector& ciphertext) noexcept override;
  ulo::ResultCode DecryptKey(const ByteVector& keyIdentifier, const EncryptedKey& encryptedKey,
                             Key& key) noexcept override;
  ulo::ResultCode EncryptKey(const ByteVector& keyIdentifier, const Key& key, const DrbgParams& params,
                             EncryptedKey& encryptedKey) noexcept override;
  ulo::ResultCode GetPrivateData(TokenPrivateData& holder) noexcept override;
  // The key material of a service-credential data blob and the key id it carries.
  ulo::ResultCode DecryptCredentialKeyMaterial(const ByteVector& encryptedMaterial, const ByteVector& keyIdentifier,
                                               SecureByteVector& material, ByteVector& keyId) noexcept;

 private:
  // The held token, checked; `hive` is its key container when asked for.
  ulo::ResultCode CheckToken(const ulo::trace::Function& fn, std::shared_ptr<fde::token::IToken>& token,
                             fde::token::IKeyHive** hive) noexcept;
  // The token check, then the handle of the key named by `keyIdentifier`.
  ulo::ResultCode FindKey(const ulo::trace::Function& fn, const ByteVector& keyIdentifier,
                          std::shared_ptr<fde::token::IToken>& token, fde::token::IKeyHive*& hive,
                          ByteVector& keyHandle) noexcept;
  static ulo::ResultCode LookUpKeyHandleById(const ByteVector& keyIdentifier, fde::token::IKeyHive* hive,
                                             ByteVector& keyHandle) noexcept;

  std::shared_ptr<fde::token::IToken> token_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultTokenCreator {
  static ulo::ResultCode Create(const std::shared_ptr<fde::token::IToken>& token, TokenPtr& out,
                                const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
};

namespace token_stuff {

// The key identifier of an RSA public key: DER SEQUENCE { INTEGER modulus, INTEGER exponent }.
ulo::ResultCode ConvertKeyId(const SecureByteVector& exponent, const SecureByteVector& modulus,
                             ByteVector& keyIdentifier) noexcept;
// Token handle and token id: the handle's four bytes, least significant first.
ulo::ResultCode ConvertHandle(const std::uint32_t& handle, ByteVector& tokenId) noexcept;
// 0x80000046 for an id that is not exactly 4 bytes.
ulo::ResultCode ConvertHandle(const ByteVector& tokenId, std::uint32_t& handle) noexcept;

}  // namespace token_stuff

namespace helpers::Token {

// The credential id of a token credential is its key identifier, byte for byte.
ulo::ResultCode ConvertTokenKeyIdToCredentialId(const ByteVector& keyIdentifier, ByteVector& credentialId) noexcept;

}  // namespace helpers::Token

}  // namespace fde::auth::facade
