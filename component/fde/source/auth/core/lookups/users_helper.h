#pragma once
// The decrypted side of the lookups: mapping an insensitive match to the same records of
// the decrypted device, and the small account-list functions of the account edits and of
// the system account.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/lookups/account_helper.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::sensitive {

class UsersHelper {
 public:
  // Each part may be null: a part that matches nothing stays null.
  struct Match {
    const Account* account = nullptr;
    const Credential* credential = nullptr;
    const EncryptedKey* key = nullptr;
  };

  // The decrypted account, credential and key that `query` names. The result's account is
  // the one that holds the found credential: data from format 3.3 has no user id hashes, so
  // every account passes the user id test there, and the last account of the list must not
  // be paired with a credential found in another one; likewise a credential that holds the
  // queried key is preferred to one that does not. `result` is written only on success.
  static ulo::ResultCode Find(const List<Account>& accounts, const insensitive::AccountHelper::Match& query,
                              Match& result) noexcept;
  // Removes the accounts of that type and sid, keeping the others' order: 0 when any were
  // removed, 1 when none matched.
  static ulo::ResultCode Delete(std::uint32_t accountType, const ByteVector& sid, List<Account>& accounts) noexcept;
};

std::size_t CountAccountsWithSid(const List<Account>& accounts, const ByteVector& sid) noexcept;
// Accounts with another sid that own a credential with that id; each account counts once.
std::size_t CountOtherAccountsWithCredentialId(const ByteVector& sid, const List<Account>& accounts,
                                               const ByteVector& credentialId) noexcept;
// The first account with the sid, or the list's end.
const Account* FindAccountBySid(const List<Account>& accounts, const ByteVector& sid) noexcept;
Account* FindAccountBySid(List<Account>& accounts, const ByteVector& sid) noexcept;

// The warning that more than one account (or none) carries a sid that should be unique:
// "Found " count " records for SID " and the sid as a byte list, at level 600.
void NoteSidCount(const ulo::trace::Function& fn, std::size_t count, const ByteVector& sid) noexcept;

}  // namespace fde::auth::core::sensitive
