#pragma once
// The mask of credential kinds that can authenticate: 1 when a user account has a password
// credential with an active key, 2 when one has a token credential (stored value or PKI)
// with an active key. Asked of the insensitive and of the sensitive controller alike.

#include <cstdint>

#include "auth/core/common/sensitive_records.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::local {

template <class Controller>
ulo::ResultCode GetCredentialMask(const ulo::trace::Function& fn, const Controller& controller,
                                  std::uint32_t& mask) noexcept {
  constexpr std::uint32_t kUser = core::account_type::kUser;
  constexpr std::uint32_t kActive = core::encrypted_key_status::kActive;
  std::uint32_t tokenStoredValue = 0, tokenPki = 0, password = 0;
  ULO_RETURN_IF_FAILED(fn, controller.GetAuthenticationBlocksAmount(kUser, core::credential_type::kTokenStoredValue,
                                                                    kActive, tokenStoredValue))
      << "Failed to get token-stored-value amount";
  ULO_RETURN_IF_FAILED(fn, controller.GetAuthenticationBlocksAmount(kUser, core::credential_type::kTokenPki, kActive,
                                                                    tokenPki))
      << "Failed to get token-pki amount";
  ULO_RETURN_IF_FAILED(fn, controller.GetAuthenticationBlocksAmount(kUser, core::credential_type::kPassword, kActive,
                                                                    password))
      << "Failed to get password amount";
  mask = (password != 0 ? 1u : 0u) | (tokenStoredValue != 0 || tokenPki != 0 ? 2u : 0u);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::local
