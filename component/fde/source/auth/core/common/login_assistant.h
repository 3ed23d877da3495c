#pragma once
// Login names as credential ids: logins that differ only in letter case or in
// compatibility forms give one id.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class LoginAssistant {
 public:
  // The normalised login as UTF-16 big-endian bytes; replaced only on success.
  static ulo::ResultCode PrepareCredentialId(const ulo_px::string16_t& login, ByteVector& credentialId) noexcept;
};

}  // namespace fde::auth::core
