// Small insensitive and sensitive devices for the lookup, controller and authentication
// tests: identifiers are hashed as the stored data hashes them (real crypto module).
#pragma once

#include <gtest/gtest.h>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/security_helper.h"
#include "auth/core/common/sensitive_records.h"
#include "core_test_support.h"

namespace fde::auth::core::test {

inline ByteVector Vec(const Bytes& bytes) { return Make(bytes); }

// Runs the given hasher over the id bytes and records a test failure unless it returns 0; the
// digest is returned even then. Taking the hasher as a parameter lets each record level hash its
// id with the hasher the stored data uses for that field.
inline ByteVector Hashed(ulo::ResultCode (*hasher)(SecurityHelper::ByteRange, ByteVector&) noexcept,
                         const Bytes& id) {
  ByteVector digest;
  EXPECT_EQ(hasher(Vec(id), digest), 0);
  return digest;
}

// Only status and the hashed key id are set, which are the only key fields the stored-account
// builders here fill.
inline insensitive::EncryptedKey StoredKey(std::uint32_t status, const Bytes& encryptedKeyId) {
  insensitive::EncryptedKey key;
  key.status = status;
  key.hashedEncryptedKeyId = Hashed(&SecurityHelper::UserKeyIdHasher, encryptedKeyId);
  return key;
}

// The fold expression appends the keys in argument order, so a key's index in the list is its
// position among the arguments.
template <class... Keys>
insensitive::Credential StoredCredential(std::uint32_t type, const Bytes& credentialId, Keys&&... keys) {
  insensitive::Credential credential;
  credential.credentialType = type;
  credential.hashedCredentialId = Hashed(&SecurityHelper::CredentialIdHasher, credentialId);
  ([&] { EXPECT_EQ(credential.encryptedKeys.append(std::move(keys)), 0); }(), ...);
  return credential;
}

template <class... Credentials>
insensitive::Account StoredAccount(std::uint32_t type, const Bytes& sid, Credentials&&... credentials) {
  insensitive::Account account;
  account.accountType = type;
  account.hashedUserId = Hashed(&SecurityHelper::UserIdHasher, sid);
  ([&] { EXPECT_EQ(account.credentials.append(std::move(credentials)), 0); }(), ...);
  return account;
}

// Only the clear key id and the status are set; status defaults to 1.
inline sensitive::EncryptedKey PlainKey(const Bytes& encryptedKeyId, std::uint32_t status = 1) {
  sensitive::EncryptedKey key;
  key.encryptedKeyId = Vec(encryptedKeyId);
  key.status = status;
  return key;
}

// Each id becomes a key with the default status 1, in the order of the initializer list.
inline sensitive::Credential PlainCredential(std::uint32_t type, const Bytes& credentialId,
                                             std::initializer_list<Bytes> keyIds) {
  sensitive::Credential credential;
  credential.credentialType = type;
  credential.credentialId = Vec(credentialId);
  for (const Bytes& id : keyIds) EXPECT_EQ(credential.encryptedKeys.append(PlainKey(id)), 0);
  return credential;
}

// Unlike StoredAccount, the sid is kept in clear and the credentials go into authenticationItems.
template <class... Credentials>
sensitive::Account PlainAccount(std::uint32_t type, const Bytes& sid, Credentials&&... credentials) {
  sensitive::Account account;
  account.accountType = type;
  account.sid = Vec(sid);
  ([&] { EXPECT_EQ(account.authenticationItems.append(std::move(credentials)), 0); }(), ...);
  return account;
}

}  // namespace fde::auth::core::test
