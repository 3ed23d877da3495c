/*
 * Checks that a token can be used before the core relies on it. ValidateToken rejects a null
 * pointer and any token whose GetStatus call does not yield kTokenStatusUnlocked.
 * ValidateTokenAndKey runs it first, then looks for an exact byte match of the key id in the
 * hive's key handle list.
 */
#include "auth/core/credentials/token_helper.h"

#include <cstdint>

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

ulo::ResultCode TokenHelper::ValidateToken(const std::shared_ptr<fde::token::IToken>& token) noexcept {
  ulo::trace::Operation op("fde::auth::core::TokenHelper::ValidateToken");
  ULO_FAIL_IF(op, token == nullptr, ulo::result::kInvalidArgument) << "Invalid token object";
  std::uint32_t status = 0;
  ULO_FAIL_IF(op, token->GetStatus(status) != fde::token::kTokenStatusUnlocked, ulo::result::kInvalidArgument)
      << "Invalid token state";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode TokenHelper::ValidateTokenAndKey(const std::shared_ptr<fde::token::IToken>& token,
                                                 const ByteVector& keyId) noexcept {
  ulo::trace::Operation op("fde::auth::core::TokenHelper::ValidateTokenAndKey");
  // The token checks come first, so a null token never reaches GetKeyHive.
  ULO_RETURN_IF_FAILED(op, ValidateToken(token)) << "Invalid token";
  fde::token::IKeyHive* keyHive = token->GetKeyHive();
  ULO_FAIL_IF(op, keyHive == nullptr, ulo::result::kInvalidArgument) << "Invalid token object";
  fde::token::KeyHandleList handles;
  // A failure listing the keys returns the hive's own code, not Invalid key id.
  ULO_RETURN_IF_FAILED(op, keyHive->GetKeyList(handles)) << "Failed to get key identifiers";
  for (const fde::token::KeyHandle& handle : handles) {
    // Stops at the first equal handle. An empty list or no match falls through to Invalid key id.
    if (BytesEqual(handle, keyId)) return op.Return(ulo::result::kNoError);
  }
  return op.Fail(ulo::result::kInvalidArgument) << "Invalid key id";
}

}  // namespace fde::auth::core
