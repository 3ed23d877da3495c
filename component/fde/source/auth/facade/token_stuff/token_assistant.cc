/*
 * Maps the token manager's connected tokens to facade tokens. GetUnlockedTokenIds lists four-byte
 * ids for the connected tokens that are currently unlocked. GetToken turns such an id back into a
 * handle, fetches that token and wraps it in a facade Token that shares this object's system
 * utilities. Init must succeed first, otherwise both report not initialized.
 */
#include "auth/facade/token_stuff/token_assistant.h"

#include "auth/facade/common/creator.h"
#include "auth/facade/token_stuff/token.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode TokenAssistant::Create(std::unique_ptr<TokenAssistant>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenAssistant::Create");
  // Only allocates; Init must follow before use.
  return creation::Allocate(fn, out);
}

TokenAssistant::~TokenAssistant() {
  systemUtils_.reset();
  tokenManager_.reset();
}

ulo::ResultCode TokenAssistant::Init(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                     const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenAssistant::Init");
  // Both checks precede the assignments, so a rejected call changes neither member.
  ULO_FAIL_IF(fn, tokenManager == nullptr, ulo::result::kInvalidArgument) << "Invalid token manager!";
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils!";
  tokenManager_ = tokenManager;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode TokenAssistant::GetUnlockedTokenIds(KeyIdentifierList& tokenIds) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenAssistant::GetUnlockedTokenIds");
  // The local copy keeps the manager held for the whole call.
  const std::shared_ptr<fde::token::ITokenManager> manager = tokenManager_;
  ULO_FAIL_IF(fn, manager == nullptr, ulo::result::kNotInitialized) << "Invalid token manager!";
  ulo_px::vector_t<std::uint32_t> handles;
  ULO_RETURN_IF_FAILED(fn, manager->GetConnectedTokenHandles(handles)) << "Failed to get connected token handles!";
  KeyIdentifierList result;
  for (const std::uint32_t handle : handles) {
    std::shared_ptr<fde::token::IToken> token;
    // A failure fetching any one token aborts the whole listing, while a null token or one that is
    // not unlocked is just skipped.
    ULO_RETURN_IF_FAILED(fn, manager->GetTokenByHandle(handle, token)) << "Failed to get token by handle!";
    std::uint32_t status = 0;
    if (token == nullptr || token->GetStatus(status) != fde::token::kTokenStatusUnlocked) continue;
    ByteVector id;
    // The ids are built by ConvertHandle, so GetToken's inverse conversion recovers the same
    // handle.
    ULO_RETURN_IF_FAILED(fn, token_stuff::ConvertHandle(handle, id)) << "Failed to convert token handle!";
    ULO_RETURN_IF_FAILED(fn, result.append(std::move(id))) << "Failed to add token id!";
  }
  // The output is replaced only on full success; with no unlocked tokens it becomes an empty list
  // and the call succeeds.
  tokenIds = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode TokenAssistant::GetToken(const ByteVector& tokenId, TokenPtr& token) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenAssistant::GetToken");
  const std::shared_ptr<fde::token::ITokenManager> manager = tokenManager_;
  ULO_FAIL_IF(fn, manager == nullptr, ulo::result::kNotInitialized) << "Invalid token manager!";
  std::uint32_t handle = 0;
  // An id that is not exactly four bytes is rejected before the manager is asked.
  ULO_RETURN_IF_FAILED(fn, token_stuff::ConvertHandle(tokenId, handle)) << "Failed to convert token id!";
  std::shared_ptr<fde::token::IToken> managerToken;
  ULO_RETURN_IF_FAILED(fn, manager->GetTokenByHandle(handle, managerToken)) << "Failed to get token by handle!";
  // No status is checked here. A locked token still yields an object, and its operations then fail
  // at their own status check; a null token is rejected in CreateToken.
  ULO_RETURN_IF_FAILED(fn, CreateToken(managerToken, token)) << "Failed to create token object!";
  return ulo::result::kNoError;
}

ulo::ResultCode TokenAssistant::CreateToken(const std::shared_ptr<fde::token::IToken>& token, TokenPtr& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::TokenAssistant::CreateToken");
  ULO_FAIL_IF(fn, token == nullptr, ulo::result::kInvalidArgument) << "Invalid token object";
  // Every facade token created here shares this object's systemUtils_.
  ULO_RETURN_IF_FAILED(fn, DefaultTokenCreator::Create(token, out, systemUtils_)) << "Failed to create token!";
  return ulo::result::kNoError;
}

ulo::ResultCode TokenAssistant::ConvertTokenKeyIdToCredentialId(const ByteVector& keyIdentifier,
                                                                ByteVector& credentialId) noexcept {
  return helpers::Token::ConvertTokenKeyIdToCredentialId(keyIdentifier, credentialId);
}

ulo::ResultCode DefaultTokenAssistantCreator::Create(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                                     std::shared_ptr<ITokenAssistant>& out,
                                                     const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultTokenAssistantCreator::Create");
  return creation::CreateShared<TokenAssistant>(fn, out, "Failed to create TokenAssistant object!",
                                                [&](std::unique_ptr<TokenAssistant>& object) noexcept {
                                                  // If Create fails, its code is returned without
                                                  // calling Init; otherwise Init decides the outcome.
                                                  if (const ulo::ResultCode rc = TokenAssistant::Create(object);
                                                      ulo::Failed(rc))
                                                    return rc;
                                                  return object->Init(tokenManager, systemUtils);
                                                });
}

}  // namespace fde::auth::facade
