#pragma once
// The decrypted data read and rewritten completely with a list of plain keys: accounts
// come out with their credential keys, mandates with their intermediate keys, and the
// master key can be replaced with every credential key and mandate rewrapped.

#include "auth/facade/data/writable_sensitive_worker.h"

namespace fde::auth::facade::impl {

namespace local {
// The first key whose id equals `id`, or null.
const Key* FindKey(const List<Key>& keys, const ByteVector& id) noexcept;
// Appends a copy of `key` unless an entry equals it in every field.
ulo::ResultCode AddKeyOnce(const Key& key, List<Key>& keys) noexcept;
// The plain credential keys of `account` into `keys`. Strict: a key without plain material
// is refused (0x80000046); lenient: it is skipped.
ulo::ResultCode AddKeys(const Account& account, List<Key>& keys, bool strict) noexcept;
}  // namespace local

class ExtendedReadonlySensitiveData {
 public:
  ExtendedReadonlySensitiveData(List<Key>& keys, core::SensitiveDataController& controller) noexcept
      : keys_(keys), controller_(controller) {}

  // 0x8000004C when a credential key is not in the key list.
  ulo::ResultCode GetAccount(const ByteVector& userId, Account& account) noexcept;
  ulo::ResultCode GetAccounts(List<Account>& accounts) noexcept;
  ulo::ResultCode GetExternalKeysWithoutUnencryptedKeyMaterial(List<Mandate>& mandates) noexcept;
  // 0xA0221009 when an intermediate key is not in the key list.
  ulo::ResultCode GetExternalKeysWithUnencryptedKeyMaterial(List<Mandate>& mandates) noexcept;

 protected:
  List<Key>& keys_;
  core::SensitiveDataController& controller_;
};

class ExtendedWritableSensitiveData : public ExtendedReadonlySensitiveData {
 public:
  using ExtendedReadonlySensitiveData::ExtendedReadonlySensitiveData;

  ulo::ResultCode AddAccount(const Account& account) noexcept;
  ulo::ResultCode UpdateAccount(const Account& account) noexcept;
  ulo::ResultCode SetExternalKeys(const List<Mandate>& mandates) noexcept;
  // The list holds the given accounts only; unchanged when one cannot be added.
  ulo::ResultCode SetAccounts(const List<Account>& accounts) noexcept;
  // All or nothing: on failure master key, accounts and system account are as before.
  ulo::ResultCode SetMasterKey(const MasterKey& key) noexcept;
};

}  // namespace fde::auth::facade::impl
