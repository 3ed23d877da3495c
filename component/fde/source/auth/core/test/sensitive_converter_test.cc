// The sensitive converter: the master key wrapped under each credential key, the lossy way
// back, and the update rules (only a key's status may change, the plain side decides what
// remains, stored keys are taken over by keyId).

#include "auth/core/common/security_helper.h"
#include "auth/core/converter/sensitive_converter.h"
#include "credentials_test_support.h"

namespace fde::auth::core::test {
namespace {


// Each test converts plain credential keys with the shared master key and then checks the
// sensitive records. Traced messages confirm which branch refused the input.
class SensitiveConverterTest : public fde::crypto::test::RealModuleTest {
 protected:
  // A plain key as an encryptor leaves it: every field set, the credential key in clear.
  static EncryptedKey PlainKey(std::uint8_t seed, bool withCredentialKey = true) {
    // Each field gets bytes counted from its own offset of the seed, so the key ids of different
    // seeds and the different fields of one key differ. Without withCredentialKey,
    // unencryptedKeyMaterial stays empty, which Convert refuses.
    EncryptedKey key;
    key.keyId = Make(Counting(16, seed));
    key.creationTime = fde::system::DateTime{2024, 1, 2, 3, 4, 5, 6, 0};
    key.status = 1;
    key.encryptedKeyId = Make(Counting(16, seed + 1));
    key.encryptedKeyWrappingType = 1;
    key.encryptedKeyMaterial = Make(Counting(40, seed + 2));
    key.encryptedKeyMaterialSignature = Make(Counting(32, seed + 3));
    key.metadata.customData = Make(Bytes{seed});
    if (withCredentialKey) key.unencryptedKeyMaterial = Make<SecureByteVector>(Counting(32, seed + 4));
    return key;
  }
  // The same key as the facade gives it back after a lossy read.
  static EncryptedKey WithoutCredentialKey(EncryptedKey key) {
    key.unencryptedKeyMaterial = SecureByteVector();
    return key;
  }
  // Every credential built here has type 1; the keys are appended in argument order.
  template <class... Keys>
  static Credential PlainCredential(const Bytes& id, Keys&&... keys) {
    Credential credential;
    credential.credentialType = 1;
    credential.credentialId = Make(id);
    ([&] { EXPECT_EQ(credential.encryptedKeys.append(std::move(keys)), 0); }(), ...);
    return credential;
  }

  // Every test wraps under this master key; rows that alter it work on an assign_copy instead.
  MasterKey master_ = MakeKey<MasterKey>(Counting(16, 0xE0), Counting(32, 0x70));
};

TEST_F(SensitiveConverterTest, ConvertWrapsTheMasterKeyAndConvertWithLossDropsIt) {
  sensitive::EncryptedKey refused;
  tracer_.Clear();
  // The key without a credential key is refused with kInvalidArgument, and the empty keyId shows
  // that nothing was written to the output.
  EXPECT_EQ(SensitiveConverter::Convert(PlainKey(0x10, false), master_, refused), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Invalid Credential Key"), "");
  EXPECT_TRUE(refused.keyId.empty()) << "nothing written before the check";

  Account plain;
  plain.sid = Make(Counting(28));
  plain.loginName = Text16(u"alice");
  plain.customData = Make(Bytes{1, 2});
  ASSERT_EQ(plain.credentials.append(PlainCredential(Text("alice"), PlainKey(0x10), PlainKey(0x20))), 0);
  sensitive::Account account;
  ASSERT_EQ(SensitiveConverter::Convert(plain, master_, account), 0);
  // The converted account has type 1 although the plain account's type was never set here.
  EXPECT_EQ(account.accountType, 1u);
  ASSERT_EQ(account.authenticationItems.size(), 1u);
  ASSERT_EQ(account.authenticationItems[0].encryptedKeys.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const sensitive::EncryptedKey& key = account.authenticationItems[0].encryptedKeys[i];
    const EncryptedKey& source = plain.credentials[0].encryptedKeys[i];
    EXPECT_EQ(ToBytes(key.encryptedMasterKeyId), ToBytes(master_.id));
    SecureByteVector unwrapped;
    // Each key's wrapped master key opens with that key's own credential key and gives back the
    // master material, so any of the two credential keys alone is enough.
    ASSERT_EQ(SecurityHelper::DecryptMasterKey(source.unencryptedKeyMaterial, key.encryptedMasterKeyMaterial, unwrapped),
              0);
    EXPECT_EQ(ToBytes(unwrapped), ToBytes(master_.material)) << "each credential key recovers the master key";
    EXPECT_EQ(ToBytes(key.encryptedKeyMaterialSignature), ToBytes(source.encryptedKeyMaterialSignature));
    EXPECT_TRUE(key.metadata == source.metadata);
  }

  Account back;
  // The way back keeps the login name and the key ids but not the credential keys, which the
  // sensitive record does not carry.
  ASSERT_EQ(SensitiveConverter::ConvertWithLoss(account, back), 0);
  EXPECT_EQ(Units(back.loginName), u"alice");
  ASSERT_EQ(back.credentials.size(), 1u);
  ASSERT_EQ(back.credentials[0].encryptedKeys.size(), 2u);
  EXPECT_TRUE(back.credentials[0].encryptedKeys[0].unencryptedKeyMaterial.empty());
  EXPECT_EQ(ToBytes(back.credentials[0].encryptedKeys[1].keyId), Counting(16, 0x20));

  List<sensitive::EncryptedKey> none;
  ASSERT_EQ(ConvertList(List<EncryptedKey>(), master_, none), 0);
  EXPECT_EQ(none.capacity(), 0u) << "an empty list reserves nothing";
}

// Every row changes one field besides the status. Update must then refuse with kNotMatched, trace
// the field's name and leave the output's preset status 77 as it was.
TEST_F(SensitiveConverterTest, UpdateChangesOnlyTheStatusAndComparesInOrder) {
  sensitive::EncryptedKey existing;
  ASSERT_EQ(SensitiveConverter::Convert(PlainKey(0x10), master_, existing), 0);

  const struct {
    const char* text;
    std::function<void(EncryptedKey&, MasterKey&)> change;
  } rows[] = {
      {"Different keyId", [](EncryptedKey& p, MasterKey&) { p.keyId = Make(Bytes{1}); }},
      {"Different creationTime",
       [](EncryptedKey& p, MasterKey&) {
         // The metadata change comes after creationTime, and the expected trace names
         // creationTime, so the comparison stops at the first difference in field order.
         p.creationTime.millisecond = 7;
         p.metadata.customData = ByteVector();  // a later difference does not count
       }},
      {"Different encryptedKeyId", [](EncryptedKey& p, MasterKey&) { p.encryptedKeyId = ByteVector(); }},
      {"Different encryptedKeyWrappingType", [](EncryptedKey& p, MasterKey&) { p.encryptedKeyWrappingType = 3; }},
      {"Different encryptedKeyMaterial", [](EncryptedKey& p, MasterKey&) { p.encryptedKeyMaterial[0] ^= 1; }},
      {"Different encryptedKeyMaterialSignature",
       [](EncryptedKey& p, MasterKey&) { p.encryptedKeyMaterialSignature = Make(Bytes{1}); }},
      {"Different encryptedKeyMetadata",
       [](EncryptedKey& p, MasterKey&) { p.metadata.activatedTime = fde::system::DateTime{2030, 0, 1, 0, 0, 0, 0, 0}; }},
      {"Different encryptedMasterKeyId", [](EncryptedKey&, MasterKey& m) { m.id = Make(Bytes{9}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EncryptedKey plain = WithoutCredentialKey(PlainKey(0x10));
    // The status is changed in every row, so the row's other change is what makes the update fail.
    plain.status = 2;
    MasterKey master;
    ASSERT_EQ(master.assign_copy(master_), 0);
    row.change(plain, master);
    sensitive::EncryptedKey out;
    out.status = 77;
    tracer_.Clear();
    EXPECT_EQ(SensitiveConverter::Update(master, plain, existing, out), ulo::result::kNotMatched);
    EXPECT_NE(tracer_.Find(row.text), "");
    EXPECT_EQ(out.status, 77u) << "the output is untouched";
  }

  // A change of the status alone is accepted. Having no credential key, the output reuses the
  // existing wrapped master key bytes instead of wrapping again.
  EncryptedKey deleted = WithoutCredentialKey(PlainKey(0x10));
  deleted.status = 2;
  sensitive::EncryptedKey out;
  ASSERT_EQ(SensitiveConverter::Update(master_, deleted, existing, out), 0);
  EXPECT_EQ(out.status, 2u);
  EXPECT_EQ(ToBytes(out.encryptedMasterKeyMaterial), ToBytes(existing.encryptedMasterKeyMaterial));
  EXPECT_EQ(ToBytes(out.encryptedMasterKeyId), ToBytes(master_.id));
}

TEST_F(SensitiveConverterTest, UpdateOfAnAccountsCredentials) {
  Account original;
  original.sid = Make(Counting(28));
  ASSERT_EQ(original.credentials.append(PlainCredential(Text("one"), PlainKey(0x10))), 0);
  ASSERT_EQ(original.credentials.append(PlainCredential(Text("two"), PlainKey(0x20), PlainKey(0x30))), 0);
  sensitive::Account existing;
  ASSERT_EQ(SensitiveConverter::Convert(original, master_, existing), 0);
  // The wrapped master key of key 0x10, kept for comparison after that key has moved to another
  // credential.
  const ByteVector& wrappedFor10 = existing.authenticationItems[0].encryptedKeys[0].encryptedMasterKeyMaterial;

  // "two" keeps only its second key, deleted; "one" is dropped; "renamed" takes over key
  // 0x10 of "one" without its credential key and gets a new key with one.
  Account changed;
  // The output follows the changed side's credential order, so "two" comes first and "renamed"
  // second. "one", and key 0x20 of "two", are absent and so drop out.
  changed.sid = Make(Counting(28));
  changed.loginName = Text16(u"new name");
  EncryptedKey deleted30 = WithoutCredentialKey(PlainKey(0x30));
  deleted30.status = 2;
  ASSERT_EQ(changed.credentials.append(PlainCredential(Text("two"), std::move(deleted30))), 0);
  ASSERT_EQ(changed.credentials.append(
                PlainCredential(Text("renamed"), WithoutCredentialKey(PlainKey(0x10)), PlainKey(0x40))),
            0);
  sensitive::Account updated;
  // The account type is 1 although changed never set it, and the new login name is taken over.
  ASSERT_EQ(SensitiveConverter::Update(master_, changed, existing, updated), 0);
  EXPECT_EQ(updated.accountType, 1u);
  EXPECT_EQ(Units(updated.loginName), u"new name");
  ASSERT_EQ(updated.authenticationItems.size(), 2u);
  const sensitive::Credential& two = updated.authenticationItems[0];
  ASSERT_EQ(two.encryptedKeys.size(), 1u);
  EXPECT_EQ(ToBytes(two.encryptedKeys[0].keyId), Counting(16, 0x30));
  EXPECT_EQ(two.encryptedKeys[0].status, 2u);
  const sensitive::Credential& renamed = updated.authenticationItems[1];
  EXPECT_EQ(ToBytes(renamed.credentialId), Text("renamed"));
  ASSERT_EQ(renamed.encryptedKeys.size(), 2u);
  // Key 0x10 is found by keyId under a different credential id and keeps its existing wrapped
  // bytes. Key 0x40, which brings a credential key, is wrapped anew.
  EXPECT_EQ(ToBytes(renamed.encryptedKeys[0].encryptedMasterKeyMaterial), ToBytes(wrappedFor10));
  EXPECT_FALSE(renamed.encryptedKeys[1].encryptedMasterKeyMaterial.empty());

  // A key found nowhere without its credential key fails the whole update.
  Account broken;
  // Credential "three" is unknown. Key 0x50 converts, but 0x60 has no credential key and no stored
  // copy, so the whole update fails.
  ASSERT_EQ(broken.credentials.append(
                PlainCredential(Text("three"), PlainKey(0x50), WithoutCredentialKey(PlainKey(0x60)))),
            0);
  tracer_.Clear();
  EXPECT_EQ(SensitiveConverter::Update(master_, broken, existing, updated), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Unable to covert credential list"), "");
  // The earlier result of two credentials survives the failed call.
  EXPECT_EQ(updated.authenticationItems.size(), 2u) << "the output is untouched";
  // Under a known credential id the same key goes through the key-list update, which
  // converts it and so needs the credential key.
  Account unknownKey;
  // Under the known id "two", key 0x60 is not in the stored key list, so it is converted and the
  // missing credential key is reported.
  ASSERT_EQ(unknownKey.credentials.append(PlainCredential(Text("two"), WithoutCredentialKey(PlainKey(0x60)))), 0);
  tracer_.Clear();
  EXPECT_EQ(SensitiveConverter::Update(master_, unknownKey, existing, updated), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Invalid Credential Key"), "");
}

TEST_F(SensitiveConverterTest, AccountListOperations) {
  // Builds an account with one credential per seed, each holding a single key whose encryptedKeyId
  // is that seed.
  auto account = [&](std::uint32_t type, std::uint8_t sid, std::initializer_list<std::uint8_t> keySeeds) {
    sensitive::Account a;
    a.accountType = type;
    a.sid = Make(Bytes{sid});
    for (const std::uint8_t seed : keySeeds) {
      sensitive::Credential c;
      sensitive::EncryptedKey k;
      k.encryptedKeyId = Make(Bytes{seed});
      EXPECT_EQ(c.encryptedKeys.append(std::move(k)), 0);
      EXPECT_EQ(a.authenticationItems.append(std::move(c)), 0);
    }
    return a;
  };
  List<sensitive::Account> list;
  ASSERT_EQ(list.append(account(1, 1, {7})), 0);
  ASSERT_EQ(list.append(account(1, 2, {7, 7})), 0);
  ASSERT_EQ(list.append(account(2, 1, {7})), 0);
  ASSERT_EQ(list.append(account(1, 3, {8})), 0);
  // Accounts sharing the given account's sid are skipped whatever their type. The sid-2 account
  // counts once for its two keys, and the sid-3 account has key id 8.
  EXPECT_EQ(CountOtherAccountsWithEncryptedKeyId(list.begin(), list.end(), Make(Bytes{7}), list[0]), 1u)
      << "sid 2 once; sid 1 never, whatever its type";

  // Only the type-1 account with sid 1 goes; the others keep their order before the returned end,
  // and elements after it are not checked.
  sensitive::Account* end = RemoveAccounts(list.begin(), list.end(), 1, Make(Bytes{1}));
  ASSERT_EQ(end - list.begin(), 3);
  EXPECT_EQ(ToBytes(list[0].sid), Bytes{2});
  EXPECT_EQ(list[1].accountType, 2u);
  EXPECT_EQ(ToBytes(list[2].sid), Bytes{3});
}

}  // namespace
}  // namespace fde::auth::core::test
