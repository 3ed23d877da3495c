#pragma once
// Moving accounts, credentials and encrypted keys between the plain form the facade uses
// and the sensitive form the core keeps.
//
// Convert wraps the disk's master key under each key's unencrypted credential key, so that
// every credential recovers the master key on its own. ConvertWithLoss goes back and drops
// what the plain form has no room for (the wrapped master key and its id, the account
// type); the credential keys are not in the sensitive form and stay empty. Update merges a
// changed plain account into the stored sensitive one: the plain side decides which
// credentials and keys remain and in which order, the stored side supplies the wrapped
// master key of every key the caller cannot wrap again, and of a stored key only its
// status may change.
//
// The single-record Convert and ConvertWithLoss write into their output as they go (give
// them a fresh record and drop it on failure); the list conversions and every Update build
// their result aside and replace the output only when everything succeeded.

#include <cstddef>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/sensitive_records.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class SensitiveConverter {
 public:
  // 0x80000046 "Invalid Credential Key" when the plain key has no unencrypted credential key.
  static ulo::ResultCode Convert(const EncryptedKey& plain, const MasterKey& masterKey,
                                 sensitive::EncryptedKey& out) noexcept;
  static ulo::ResultCode Convert(const Credential& plain, const MasterKey& masterKey,
                                 sensitive::Credential& out) noexcept;
  // The account type becomes 1 (user).
  static ulo::ResultCode Convert(const Account& plain, const MasterKey& masterKey, sensitive::Account& out) noexcept;

  static ulo::ResultCode ConvertWithLoss(const sensitive::EncryptedKey& key, EncryptedKey& out) noexcept;
  static ulo::ResultCode ConvertWithLoss(const sensitive::Credential& credential, Credential& out) noexcept;
  static ulo::ResultCode ConvertWithLoss(const sensitive::Account& account, Account& out) noexcept;

  // The stored key with the plain key's status; 0x8000004A "Different ..." when anything
  // else differs, or when the stored key's master key is not `masterKey`.
  static ulo::ResultCode Update(const MasterKey& masterKey, const EncryptedKey& plain,
                                const sensitive::EncryptedKey& existing, sensitive::EncryptedKey& out) noexcept;
  static ulo::ResultCode Update(const MasterKey& masterKey, const List<EncryptedKey>& plain,
                                const List<sensitive::EncryptedKey>& existing,
                                List<sensitive::EncryptedKey>& out) noexcept;
  static ulo::ResultCode Update(const MasterKey& masterKey, const Credential& plain,
                                const sensitive::Credential& existing, sensitive::Credential& out) noexcept;
  // A new credential whose keys lack their credential keys takes over the stored keys of
  // the same keyId from any credential of the account; 0x80000046 "Unable to covert
  // credential list" when one is found nowhere.
  static ulo::ResultCode Update(const MasterKey& masterKey, const List<Credential>& plain,
                                const List<sensitive::Credential>& existing,
                                List<sensitive::Credential>& out) noexcept;
  static ulo::ResultCode Update(const MasterKey& masterKey, const Account& plain, const sensitive::Account& existing,
                                sensitive::Account& out) noexcept;
};

ulo::ResultCode ConvertList(const List<EncryptedKey>& plain, const MasterKey& masterKey,
                            List<sensitive::EncryptedKey>& out) noexcept;
ulo::ResultCode ConvertList(const List<Credential>& plain, const MasterKey& masterKey,
                            List<sensitive::Credential>& out) noexcept;
ulo::ResultCode ConvertListWithLoss(const List<sensitive::EncryptedKey>& keys, List<EncryptedKey>& out) noexcept;
ulo::ResultCode ConvertListWithLoss(const List<sensitive::Credential>& credentials, List<Credential>& out) noexcept;

// Accounts in [first, last) whose sid differs from `account`'s and that hold, in any
// credential, a key with that encryptedKeyId; each such account counts once.
std::size_t CountOtherAccountsWithEncryptedKeyId(const sensitive::Account* first, const sensitive::Account* last,
                                                 const ByteVector& encryptedKeyId,
                                                 const sensitive::Account& account) noexcept;
// Moves the accounts of that type and sid out of [first, last), the others forward in
// their order; the new end of the range (the caller erases the rest).
sensitive::Account* RemoveAccounts(sensitive::Account* first, sensitive::Account* last, std::uint32_t accountType,
                                   const ByteVector& sid) noexcept;

namespace local {

// The fields both forms share (see the header); traced "Failed to convert" on failure.
ulo::ResultCode CopyData(const Account& source, sensitive::Account& target) noexcept;
ulo::ResultCode CopyData(const sensitive::Account& source, Account& target) noexcept;
ulo::ResultCode CopyData(const Credential& source, sensitive::Credential& target) noexcept;
ulo::ResultCode CopyData(const sensitive::Credential& source, Credential& target) noexcept;
ulo::ResultCode CopyData(const EncryptedKey& source, sensitive::EncryptedKey& target) noexcept;
ulo::ResultCode CopyData(const sensitive::EncryptedKey& source, EncryptedKey& target) noexcept;

}  // namespace local

}  // namespace fde::auth::core
