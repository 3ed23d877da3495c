#pragma once
// The facade's entry to the token manager: unlocked tokens by id, facade tokens over them.
// Token ids are not stored; each one is resolved again through the token manager.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/token.h"

namespace fde::auth::facade {

class TokenAssistant final : public ITokenAssistant {
 public:
  static ulo::ResultCode Create(std::unique_ptr<TokenAssistant>& out) noexcept;
  ulo::ResultCode Init(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~TokenAssistant() override;

  // A token whose status is not 3 is skipped; a token that cannot be fetched fails the call.
  ulo::ResultCode GetUnlockedTokenIds(KeyIdentifierList& tokenIds) noexcept override;
  // The token's status is not checked here; the facade token checks it on every operation.
  ulo::ResultCode GetToken(const ByteVector& tokenId, TokenPtr& token) noexcept override;
  ulo::ResultCode CreateToken(const std::shared_ptr<fde::token::IToken>& token, TokenPtr& out) noexcept override;
  ulo::ResultCode ConvertTokenKeyIdToCredentialId(const ByteVector& keyIdentifier,
                                                  ByteVector& credentialId) noexcept override;

 private:
  std::shared_ptr<fde::token::ITokenManager> tokenManager_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultTokenAssistantCreator {
  static ulo::ResultCode Create(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                std::shared_ptr<ITokenAssistant>& out,
                                const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
};

}  // namespace fde::auth::facade
