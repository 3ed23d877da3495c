// Credentials with their lists of encrypted keys: round trips, the section, the required
// list and a broken key dropped under option 4 at either level.

#include "auth/core/serializer/v50/credential_serializer.h"

#include "auth/core/serializer/v50/credential_policy_serializer.h"
#include "sensitive_test_support.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::CredentialSerializer;
using serializer::v50::CredentialPolicySerializer;
using serializer::v50::EncryptedKeySerializer;

// Key n is recognised later by its id, Pattern(16, n), alone. The encrypted key id uses seed n +
// 100 instead, so key 2 is built from seeds 2 and 102.
sensitive::EncryptedKey Key(std::uint8_t n) {
  sensitive::EncryptedKey key;
  key.keyId = Vec(Pattern(16, n));
  key.status = n;
  key.encryptedKeyId = Vec(Pattern(16, static_cast<std::uint8_t>(n + 100)));
  key.encryptedKeyMaterial = Vec(Pattern(32, n));
  return key;
}

// Keys are numbered from 1, so three keys carry ids Pattern(16, 1), Pattern(16, 2) and Pattern(16,
// 3). The broken-key test's soundIds depend on that numbering. A failed append is only EXPECTed,
// so the credential is still returned, with fewer keys.
sensitive::Credential SampleCredential(std::size_t keys) {
  sensitive::Credential credential;
  credential.credentialType = 3;
  credential.credentialId = Vec(Pattern(20, 7));
  credential.credentialPolicy.canChangeCredential = 1;
  credential.credentialPolicy.expirationPeriod = 90;
  for (std::size_t i = 0; i < keys; ++i) EXPECT_EQ(credential.encryptedKeys.append(Key(static_cast<std::uint8_t>(i + 1))), 0);
  return credential;
}

// Keeps the ids in list order. Comparing two results therefore checks both which keys survived and
// the order they are in.
std::vector<Bytes> KeyIds(const List<sensitive::EncryptedKey>& keys) {
  std::vector<Bytes> ids;
  for (const auto& key : keys) ids.push_back(ToStd(key.keyId));
  return ids;
}

using CredentialSerializerTest = SensitiveSerializerTest;

// Each option set is run with zero and with three keys, so an empty key list goes through the same
// save, section and load checks.
TEST_F(CredentialSerializerTest, RoundTripsWithItsKeys) {
  for (const std::uint32_t options : kOptionsUsed) {
    for (const std::size_t keys : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "options " << options << ", keys " << keys);
      const sensitive::Credential credential = SampleCredential(keys);
      insensitive::Credential first;
      insensitive::Credential second;
      const Bytes stored = SaveBoth<CredentialSerializer>(credential, first, options);
      // A second save of the same credential must get a fresh IV, while the ciphertext length and
      // the hashed id stay the same.
      SaveBoth<CredentialSerializer>(credential, second, options);
      EXPECT_NE(ToStd(first.encryptedSensitiveDataIv), ToStd(second.encryptedSensitiveDataIv));
      EXPECT_EQ(first.encryptedSensitiveData.size(), second.encryptedSensitiveData.size());
      EXPECT_EQ(ToStd(first.hashedCredentialId), ToStd(second.hashedCredentialId));
      ByteVector hash;
      // The stored hash must be exactly CredentialIdHasher applied to the clear credential id.
      ASSERT_EQ(SecurityHelper::CredentialIdHasher(credential.credentialId, hash), 0);
      EXPECT_EQ(ToStd(first.hashedCredentialId), ToStd(hash));
      // The keys travel as the record's own list. The decrypted section below holds only the id
      // and the policy.
      ASSERT_EQ(first.encryptedKeys.size(), keys);

      // The section: the id and the policy, whatever the options.
      EXPECT_EQ(OpenSslSection(first.encryptedSensitiveDataIv, first.encryptedSensitiveData),
                Collection({{Name("credential-id"), Pattern(20, 7)},
                            {Name("credential-policy"),
                             Write<CredentialPolicySerializer>(credential.credentialPolicy, options)}}));

      // LoadBoth reads the clear bytes and then decrypts the section. The id, policy and key ids
      // must all come back in order.
      insensitive::Credential read;
      sensitive::Credential loaded;
      ASSERT_EQ(LoadBoth<CredentialSerializer>(stored, read, loaded, options), 0);
      EXPECT_EQ(loaded.credentialType, 3u);
      EXPECT_EQ(ToStd(loaded.credentialId), Pattern(20, 7));
      // The policies are compared through the type's own inequality operator, negated.
      EXPECT_FALSE(loaded.credentialPolicy != credential.credentialPolicy);
      EXPECT_EQ(KeyIds(loaded.encryptedKeys), KeyIds(credential.encryptedKeys));
    }
  }
}

// Options 7 includes both the unknown-item and the broken-key options. A credential without its
// "encrypted-keys" item still reads as kNotFound.
TEST_F(CredentialSerializerTest, EncryptedKeysAreRequiredWhateverTheOptions) {
  insensitive::Credential record;
  const Bytes stored = SaveBoth<CredentialSerializer>(SampleCredential(1), record, 7);
  ItemList items;
  // The saved collection is parsed into items so one item can be removed by name and the rest
  // saved again unchanged.
  ASSERT_EQ(SerializableItemHelper::LoadCollection(InputOver(stored), items, nullptr, nullptr), 0);
  ByteVector ignored;
  ASSERT_EQ(SerializableItemHelper::GetByNameAndRemove(View(Name("encrypted-keys")), items, ignored), 0);
  ByteVector without;
  ASSERT_EQ(SerializableItemHelper::SaveCollection(items, without), 0);
  insensitive::Credential read;
  EXPECT_EQ(Read<CredentialSerializer>(ToStd(without), read, 7), ulo::result::kNotFound);
}

// One broken key among three: dropped under option 4, the others kept in stored order;
// without it the whole credential fails. At the insensitive level the key's collection is
// broken, at the sensitive level its IV.
TEST_F(CredentialSerializerTest, BrokenKeyIsDroppedOnlyUnderOptionFour) {
  // Options 0 writes the sensitive pass once. The per-key records in `saved` are reused below to
  // hand-build the stored bytes.
  const sensitive::Credential credential = SampleCredential(3);
  insensitive::Credential saved;
  auto writing = Writing(0);
  ASSERT_EQ(CredentialSerializer::SensitiveSerialize(writing, credential, saved), 0);

  // Insensitive: the second key's "status" of two bytes.
  Bytes brokenKey;
  {
    // A fresh key record with only the second key's hashed id copied in; every other field is left
    // at its default.
    insensitive::EncryptedKey key;
    EXPECT_EQ(CopyBytes(saved.encryptedKeys[1].hashedEncryptedKeyId, key.hashedEncryptedKeyId), 0);
    ASSERT_EQ(Write<EncryptedKeySerializer>(key, brokenKey), 0);
  }
  ItemList keyItems;
  ASSERT_EQ(SerializableItemHelper::LoadCollection(InputOver(brokenKey), keyItems, nullptr, nullptr), 0);
  // The first item EncryptedKeySerializer writes is "status". Two bytes there break this key's
  // collection, because the numeric items need four bytes.
  keyItems[0].data() = Vec(Bytes{0, 1});
  ByteVector brokenBytes;
  ASSERT_EQ(SerializableItemHelper::SaveCollection(keyItems, brokenBytes), 0);
  // The broken key sits in the middle, so the test shows keys after it are still read and kept in
  // stored order.
  const Bytes keyList = Collection({{Name("[item]"), Write<EncryptedKeySerializer>(saved.encryptedKeys[0])},
                                    {Name("[item]"), ToStd(brokenBytes)},
                                    {Name("[item]"), Write<EncryptedKeySerializer>(saved.encryptedKeys[2])}});
  // The credential's clear collection is rebuilt by hand around the altered list. The type is 3 as
  // four big-endian bytes.
  const Bytes stored = Collection({{Name("credential-type"), {0, 0, 0, 3}},
                                   {Name("hashed-credential-id"), ToStd(saved.hashedCredentialId)},
                                   {Name("encrypted-sensitive-data"), ToStd(saved.encryptedSensitiveData)},
                                   {Name("encrypted-sensitive-data-iv"), ToStd(saved.encryptedSensitiveDataIv)},
                                   {Name("encrypted-keys"), keyList}});
  // Keys 1 and 3 are the survivors, identified by their id seeds.
  const std::vector<Bytes> soundIds = {Pattern(16, 1), Pattern(16, 3)};
  {
    insensitive::Credential read;
    // Options 3 lacks 4, so the one broken key fails the whole read.
    EXPECT_EQ(Read<CredentialSerializer>(stored, read, 3), ulo::result::kUnspecifiedError);
    sensitive::Credential loaded;
    ASSERT_EQ(LoadBoth<CredentialSerializer>(stored, read, loaded, 4), 0);
    EXPECT_EQ(KeyIds(loaded.encryptedKeys), soundIds);
  }

  // Sensitive: the second key's IV of 15 bytes.
  insensitive::Credential broken;
  // Round-tripping `saved` through its clear bytes gives an independent record whose second key
  // can be altered.
  ASSERT_EQ(Read<CredentialSerializer>(Write<CredentialSerializer>(saved), broken), 0);
  // A 15-byte IV is refused by the cipher, which the encrypted-key tests show as kInvalidArgument.
  broken.encryptedKeys[1].encryptedSensitiveDataIv = Vec(Pattern(15, 1));
  for (const std::uint32_t options : {3u, 4u}) {
    // The trace is cleared so the "Skipping broken item" line found below comes from this pass
    // only.
    tracer_.Clear();
    sensitive::Credential loaded;
    auto reading = Reading(options);
    const ulo::ResultCode rc = CredentialSerializer::SensitiveDeserialize(reading, broken, loaded);
    if (options == 4) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(KeyIds(loaded.encryptedKeys), soundIds);
      EXPECT_NE(tracer_.Find("Skipping broken item"), "");
    } else {
      EXPECT_EQ(rc, ulo::result::kInvalidArgument);
    }
  }
}

// An extra item is tested at both levels: appended to the clear collection, and appended to the
// decrypted section and re-encrypted under the original IV. Options 0 gives kMoreThan for both;
// options 2 loads both.
TEST_F(CredentialSerializerTest, UnknownItemsLoadOnlyWithOptionTwo) {
  insensitive::Credential saved;
  const Bytes stored = SaveBoth<CredentialSerializer>(SampleCredential(1), saved, 0);
  insensitive::Credential withExtraSection;
  ASSERT_EQ(Read<CredentialSerializer>(stored, withExtraSection), 0);
  // OpenSslSection decrypts the saved section so the extra item can be added before EncryptSection
  // wraps it again.
  const Bytes section = OpenSslSection(saved.encryptedSensitiveDataIv, saved.encryptedSensitiveData);
  withExtraSection.encryptedSensitiveData = EncryptSection(WithExtraItem(section), saved.encryptedSensitiveDataIv);
  for (const std::uint32_t options : {0u, 2u}) {
    const ulo::ResultCode expected = options == 2 ? 0 : ulo::result::kMoreThan;
    insensitive::Credential read;
    EXPECT_EQ(Read<CredentialSerializer>(WithExtraItem(stored), read, options), expected);
    sensitive::Credential loaded;
    auto reading = Reading(options);
    EXPECT_EQ(CredentialSerializer::SensitiveDeserialize(reading, withExtraSection, loaded), expected);
  }
}

}  // namespace
}  // namespace fde::auth::core::test
