/*
 * Builds one fully populated decrypted device and compares two of them field by field for the blob
 * tests. MakeSampleDevice fills the persistent and ephemeral parts, taking the master and service
 * key bytes from the caller. SampleDeviceAccount nests two credentials per account, and
 * SampleEncryptedKey gives each credential one key, all derived from small seeds so every level
 * holds different bytes. ExpectSameDevice walks the same tree as the builders through
 * ExpectSameAccounts and ExpectSameKeyRecord, so a field added to the builders stays unchecked
 * until it is added there too. WriteBlobFuzzSeed does nothing unless its environment variable is
 * set.
 */
#pragma once
// A whole decrypted device for the blob tests: two accounts (a password and a token
// credential, each with one key), the three keys, the DRBG parameters, and the comparison
// of a loaded device with the one saved.

#include <cstdlib>
#include <fstream>
#include <string>

#include "sensitive_test_support.h"

namespace fde::auth::core::test {

// Keeps the persistent part and the ephemeral part (service key and DRBG parameters) together, so
// one value passes a whole device between the helpers.
struct SampleDevice {
  sensitive::DevicePersistent persistent;
  sensitive::DeviceEphemeral ephemeral;
};

// Each byte field uses the seed plus its own offset from 0 to 4, so the fields of one key differ.
// The fixed creation time lets ExpectSameAccounts compare times exactly.
inline sensitive::EncryptedKey SampleEncryptedKey(std::uint8_t seed) {
  sensitive::EncryptedKey key;
  key.keyId = Vec(Pattern(16, seed));
  key.creationTime = fde::system::DateTime{2024, 6, 4, 12, 34, 56, 0, 0};
  key.status = 1;
  key.encryptedKeyId = Vec(Pattern(16, seed + 1));
  key.encryptedKeyWrappingType = 1;
  key.encryptedKeyMaterial = Vec(Pattern(48, seed + 2));
  key.encryptedMasterKeyMaterial = Vec(Pattern(48, seed + 3));
  key.encryptedMasterKeyId = Vec(Pattern(16, seed + 4));
  return key;
}

// Credential ids use seed + type and keys use seed + 10 * type, both cast to one byte. For alice
// (0x60), type 3 gives id seed 0x63 and key seed 0x7E; for bob (0x70), the type-3 key seed is
// 0x8E.
inline sensitive::Account SampleDeviceAccount(std::uint8_t seed, std::u16string_view login) {
  sensitive::Account account;
  account.sid = Vec(Pattern(28, seed));
  account.accountType = account_type::kUser;
  account.loginName = Text16(login);
  account.policies.isSsoEnabled = 1;
  account.lastUpdateTime = fde::system::DateTime{2025, 2, 3, 4, 5, 6, 0, 0};
  for (const std::uint32_t type : {credential_type::kPassword, std::uint32_t{3}}) {
    sensitive::Credential credential;
    credential.credentialType = type;
    credential.credentialId = Vec(Pattern(8, static_cast<std::uint8_t>(seed + type)));
    credential.credentialPolicy.canChangeCredential = 1;
    // Append failures are only EXPECTed, so the account is still returned and the mismatch shows
    // up in the count assertions of ExpectSameAccounts.
    EXPECT_EQ(credential.encryptedKeys.append(SampleEncryptedKey(static_cast<std::uint8_t>(seed + 10 * type))), 0);
    EXPECT_EQ(account.authenticationItems.append(std::move(credential)), 0);
  }
  return account;
}

// `withOptional` fills the custom and redeposition data, which option 1 leaves out when
// empty.
inline SampleDevice MakeSampleDevice(const Bytes& master, const Bytes& service, bool withOptional) {
  SampleDevice device;
  sensitive::DevicePersistent& p = device.persistent;
  p.diskId = Vec(Pattern(16, 0x51));
  p.recoveryData = Vec(Bytes{7, 8});
  p.plainCustomData = Vec(Bytes{9});
  // Without withOptional both fields stay empty. ExpectSameDevice still compares them, so an empty
  // field must also load back empty.
  if (withOptional) {
    p.customData = Vec(Bytes{1, 2});
    p.redepositionData = Vec(Bytes{3});
  }
  p.policy.ssoPolicies.isSsoEnabled = 1;
  p.policy.passwordStrengthPolicies.minLength = 8;
  p.policy.authenticationPolicies.maxFailedAttemptCount = 5;
  // Distinct seeds 0x60 and 0x70 give the two accounts different sids, credential ids and keys, so
  // swapped accounts would be caught.
  EXPECT_EQ(p.accounts.append(SampleDeviceAccount(0x60, u"alice")), 0);
  EXPECT_EQ(p.accounts.append(SampleDeviceAccount(0x70, u"bob")), 0);
  p.keyStorage.masterKey.id = Vec(Pattern(16, 2));
  // The master key material comes from the caller, so a test can open the blob under the same key.
  // The data encryption key is a fixed 64 bytes.
  p.keyStorage.masterKey.material = Make<SecureByteVector>(master);
  p.keyStorage.dataEncryptionKey.id = Vec(Pattern(16, 3));
  p.keyStorage.dataEncryptionKey.material = Make<SecureByteVector>(Pattern(64, 4));
  device.ephemeral.serviceDataKey.id = Vec(Pattern(16, 1));
  device.ephemeral.serviceDataKey.material = Make<SecureByteVector>(service);
  // The DRBG sizes 64, 16 and 4 are the sizes DrbgSerializer's traces name as expected, so this
  // device loads without size messages.
  device.ephemeral.drbg.entropy = Make<SecureByteVector>(Pattern(64, 0x11));
  device.ephemeral.drbg.nonce = Make<SecureByteVector>(Pattern(16, 0x22));
  device.ephemeral.drbg.personalization = Make<SecureByteVector>(Pattern(4, 0x33));
  return device;
}

// Works for any record with id, material and metadata: the master, data encryption and service
// keys. Secure material is compared through ToBytes.
template <class Key>
void ExpectSameKeyRecord(const Key& a, const Key& b) {
  EXPECT_EQ(ToStd(a.id), ToStd(b.id));
  EXPECT_EQ(ToBytes(a.material), ToBytes(b.material));
  EXPECT_TRUE(a.metadata == b.metadata);
}

// The ASSERT on sizes keeps b's indices in range. In a void helper it returns from this helper
// only, so the caller's later checks still run.
inline void ExpectSameAccounts(const List<sensitive::Account>& a, const List<sensitive::Account>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(ToStd(a[i].sid), ToStd(b[i].sid));
    EXPECT_EQ(a[i].accountType, b[i].accountType);
    EXPECT_EQ(Units(a[i].loginName), Units(b[i].loginName));
    EXPECT_EQ(a[i].policies.isSsoEnabled, b[i].policies.isSsoEnabled);
    EXPECT_EQ(a[i].lastUpdateTime, b[i].lastUpdateTime);
    ASSERT_EQ(a[i].authenticationItems.size(), b[i].authenticationItems.size());
    for (std::size_t c = 0; c < a[i].authenticationItems.size(); ++c) {
      const sensitive::Credential& x = a[i].authenticationItems[c];
      const sensitive::Credential& y = b[i].authenticationItems[c];
      EXPECT_EQ(x.credentialType, y.credentialType);
      EXPECT_EQ(ToStd(x.credentialId), ToStd(y.credentialId));
      EXPECT_FALSE(x.credentialPolicy != y.credentialPolicy);
      // Only the key id, key material, master key id and creation time are compared per key. A
      // change to other key fields goes unnoticed here.
      ASSERT_EQ(x.encryptedKeys.size(), y.encryptedKeys.size());
      for (std::size_t k = 0; k < x.encryptedKeys.size(); ++k) {
        EXPECT_EQ(ToStd(x.encryptedKeys[k].keyId), ToStd(y.encryptedKeys[k].keyId));
        EXPECT_EQ(ToStd(x.encryptedKeys[k].encryptedKeyMaterial), ToStd(y.encryptedKeys[k].encryptedKeyMaterial));
        EXPECT_EQ(ToStd(x.encryptedKeys[k].encryptedMasterKeyId), ToStd(y.encryptedKeys[k].encryptedMasterKeyId));
        EXPECT_EQ(x.encryptedKeys[k].creationTime, y.encryptedKeys[k].creationTime);
      }
    }
  }
}

// Compares the persistent fields and accounts, then the three key records, then the three DRBG
// parameters.
inline void ExpectSameDevice(const SampleDevice& a, const SampleDevice& b) {
  const sensitive::DevicePersistent& x = a.persistent;
  const sensitive::DevicePersistent& y = b.persistent;
  EXPECT_EQ(ToStd(x.diskId), ToStd(y.diskId));
  EXPECT_EQ(ToStd(x.recoveryData), ToStd(y.recoveryData));
  EXPECT_EQ(ToStd(x.plainCustomData), ToStd(y.plainCustomData));
  EXPECT_EQ(ToStd(x.customData), ToStd(y.customData));
  EXPECT_EQ(ToStd(x.redepositionData), ToStd(y.redepositionData));
  EXPECT_EQ(x.policy.ssoPolicies.isSsoEnabled, y.policy.ssoPolicies.isSsoEnabled);
  EXPECT_EQ(x.policy.passwordStrengthPolicies.minLength, y.policy.passwordStrengthPolicies.minLength);
  EXPECT_EQ(x.policy.authenticationPolicies.maxFailedAttemptCount,
            y.policy.authenticationPolicies.maxFailedAttemptCount);
  ExpectSameAccounts(x.accounts, y.accounts);
  ExpectSameKeyRecord(x.keyStorage.masterKey, y.keyStorage.masterKey);
  ExpectSameKeyRecord(x.keyStorage.dataEncryptionKey, y.keyStorage.dataEncryptionKey);
  ExpectSameKeyRecord(a.ephemeral.serviceDataKey, b.ephemeral.serviceDataKey);
  EXPECT_EQ(ToBytes(a.ephemeral.drbg.entropy), ToBytes(b.ephemeral.drbg.entropy));
  EXPECT_EQ(ToBytes(a.ephemeral.drbg.nonce), ToBytes(b.ephemeral.drbg.nonce));
  EXPECT_EQ(ToBytes(a.ephemeral.drbg.personalization), ToBytes(b.ephemeral.drbg.personalization));
}

// With FDE_WRITE_GOLDEN set, a seed of the blob fuzzer: the options byte, then the blob.
inline void WriteBlobFuzzSeed(const std::string& name, std::uint8_t options, const Bytes& blob) {
  // Ordinary runs return here, so no file is written unless FDE_WRITE_GOLDEN is set.
  if (std::getenv("FDE_WRITE_GOLDEN") == nullptr) return;
  // Binary mode keeps the options byte and the blob bytes untranslated. The path is built from the
  // PROJECT_SOURCE_DIR definition.
  std::ofstream file(std::string(PROJECT_SOURCE_DIR) + "/component/fde/source/auth/core/serializer/fuzz/blob_corpus/" +
                         name,
                     std::ios::binary);
  file.put(static_cast<char>(options));
  file.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
}

}  // namespace fde::auth::core::test
