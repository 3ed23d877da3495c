#pragma once
// Finding, before any key is known, the stored (account, credential, encrypted key) triples
// that a presented identifier names. The insensitive data keeps only 32-byte hashes of the
// identifiers, so the identifier is hashed first and the hashes are compared.
//
// Filters (account type, credential type, key status) match every value when 0. Matches are
// appended in account, then credential, then key order; the list is never cleared. A match
// points into the searched device and is valid only while that device is unchanged.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/record_copy.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::insensitive {

class AccountHelper {
 public:
  struct Match {
    const Account* account = nullptr;
    const Credential* credential = nullptr;
    const EncryptedKey* key = nullptr;
  };
  using Matches = List<Match>;

  static ulo::ResultCode FindByHashedCredentialId(const List<Account>& accounts, const std::uint32_t& accountType,
                                                  const std::uint32_t& credentialType, const std::uint32_t& status,
                                                  const ByteVector& hashedCredentialId, Matches& matches) noexcept;
  static ulo::ResultCode FindByCredentialId(const List<Account>& accounts, const std::uint32_t& accountType,
                                            const std::uint32_t& credentialType, const std::uint32_t& status,
                                            const ByteVector& credentialId, Matches& matches) noexcept;
  // Every credential of the filtered type in the accounts with the user id's hash.
  static ulo::ResultCode FindByHashedAccountId(const List<Account>& accounts, const std::uint32_t& accountType,
                                               const std::uint32_t& credentialType, const std::uint32_t& status,
                                               const ByteVector& hashedUserId, Matches& matches) noexcept;
  static ulo::ResultCode FindByAccountId(const List<Account>& accounts, const std::uint32_t& accountType,
                                         const std::uint32_t& credentialType, const std::uint32_t& status,
                                         const ByteVector& sid, Matches& matches) noexcept;
};

}  // namespace fde::auth::core::insensitive
