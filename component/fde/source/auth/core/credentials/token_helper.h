#pragma once
// The checks with which the core accepts a token: present and unlocked (status 3), and,
// for a token key id, that the token's key hive lists it.

#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/facade/token/token_interfaces.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class TokenHelper {
 public:
  // 0x80000046 "Invalid token object" or "Invalid token state".
  static ulo::ResultCode ValidateToken(const std::shared_ptr<fde::token::IToken>& token) noexcept;
  // As ValidateToken, then the key id among the hive's key handles (0x80000046
  // "Invalid key id" otherwise); a failing key list gives its code.
  static ulo::ResultCode ValidateTokenAndKey(const std::shared_ptr<fde::token::IToken>& token,
                                             const ByteVector& keyId) noexcept;
};

}  // namespace fde::auth::core
