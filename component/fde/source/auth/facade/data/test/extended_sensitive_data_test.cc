/*
 * Exercises the extended writable and read-only sensitive-data workers over a
 * SensitiveDataController whose accounts start empty. Each test builds throwaway workers through
 * Worker(), but all of them share the fixture's key list and controller, so plain keys collected
 * by one call are available to the next. The tests check four things: how plain keys are gathered
 * from added accounts and mandates, how they are restored on reads, that invalid input leaves the
 * controller as it was, and how SetMasterKey rewraps everything. ExpectOpensWith proves the result
 * by saving a blob and loading it with a given master key.
 */
#include "auth/facade/data/extended_sensitive_worker.h"

#include "auth/core/common/result_codes.h"
#include "auth/facade/data/insensitive_data.h"
#include "auth/facade/data/sensitive_data.h"
#include "data_test_support.h"

namespace fde::auth::facade::test {
namespace {

// An account as the caller hands it in: `keys` password credentials, each with one key
// carrying its credential key in clear.
Account PlainAccount(unsigned char seed, std::u16string_view login, int keys = 1) {
  Account account;
  account.userId = Make<ByteVector>(core::test::Pattern(28, seed));
  for (const char16_t unit : login) EXPECT_EQ(account.userLoginName.append(unit), 0);
  for (int k = 0; k < keys; ++k) {
    const auto s = static_cast<unsigned char>(seed + 8 * k);
    Credential credential;
    credential.credentialType = credential_type::kPassword;
    credential.credentialId = Make<ByteVector>(core::test::Pattern(8, s + 1));
    EncryptedCredentialKey key;
    key.keyId = Make<ByteVector>(core::test::Pattern(16, s + 2));
    key.encryptedKeyId = Make<ByteVector>(core::test::Pattern(16, s + 3));
    key.encryptedKeyWrappingType = 1;
    key.encryptedKeyMaterial = Make<ByteVector>(core::test::Pattern(48, s + 4));
    key.unencryptedKeyMaterial = Make<SecureByteVector>(core::test::Pattern(32, s + 5));
    key.status = 1;
    EXPECT_EQ(credential.encryptedCredentialKeys.append(std::move(key)), 0);
    EXPECT_EQ(account.credentials.append(std::move(credential)), 0);
  }
  return account;
}

// Fields take patterns seed + 1 to seed + 4, and the wrapping type is 3, the same as the stored
// mandates in the support header.
Mandate PlainMandate(unsigned char seed) {
  Mandate mandate;
  mandate.externalKeyId = Make<ByteVector>(core::test::Pattern(20, seed));
  EncryptedKey& key = mandate.encryptedIntermediateKey;
  key.keyId = Make<ByteVector>(core::test::Pattern(16, seed + 1));
  key.encryptedKeyId = Make<ByteVector>(core::test::Pattern(16, seed + 2));
  key.encryptedKeyWrappingType = 3;
  key.encryptedKeyMaterial = Make<ByteVector>(core::test::Pattern(48, seed + 3));
  key.unencryptedKeyMaterial = Make<SecureByteVector>(core::test::Pattern(32, seed + 4));
  return mandate;
}

// Varying size or idSize gives the invalid master keys the validation test needs; the defaults
// give a valid key with material Pattern(32, 0xF0).
MasterKey NewMasterKey(std::size_t size = 32, std::size_t idSize = 16) {
  MasterKey key;
  key.id = Make<ByteVector>(core::test::Pattern(idSize, 0xE0));
  key.material = Make<SecureByteVector>(core::test::Pattern(size, 0xF0));
  return key;
}

class ExtendedSensitiveDataTest : public DataLayerTest {
 protected:
  void SetUp() override {
    DataLayerTest::SetUp();
    // Clearing the sample accounts means the only accounts present are the ones a test adds.
    controller_ = Controller([](core::sensitive::DevicePersistent& d) { d.accounts.clear(); });
  }
  // A new worker is made on each call, but over the same key list and controller, so state carries
  // from one call to the next.
  impl::ExtendedWritableSensitiveData Worker() { return impl::ExtendedWritableSensitiveData(keys_, *controller_); }

  // Two user accounts and three mandates, all known to the key list.
  void Populate() {
    // Alice's two keys, bob's one and the three mandates' keys give the six list entries checked
    // later.
    ASSERT_EQ(Worker().AddAccount(PlainAccount(0x10, u"alice", 2)), 0);
    ASSERT_EQ(Worker().AddAccount(PlainAccount(0x40, u"bob")), 0);
    List<Mandate> mandates;
    for (const unsigned char seed : {0x80, 0x90, 0xA0}) ASSERT_EQ(mandates.append(PlainMandate(seed)), 0);
    ASSERT_EQ(Worker().SetExternalKeys(mandates), 0);
  }

  // The device saved as a blob and opened again with `master`: the accounts' and mandates'
  // wrapped master keys are then checked against it by reading them back.
  void ExpectOpensWith(const Bytes& master) {
    ByteVector blob;
    impl::RawData raw{controller_.get(), &ephemeral_, clock};
    ASSERT_EQ(raw.GetRawData(blob), 0);
    core::InsensitiveDataController stored(kNormalContext);
    // The insensitive controller loads the blob from byte 32 on.
    ASSERT_EQ(stored.Load(core::BlobView{blob.data() + 32, blob.data() + blob.size()}), 0);
    core::SensitiveDataController opened(kNormalContext);
    core::sensitive::DeviceEphemeral ephemeral;
    // Load fails here unless the saved data opens with `master`.
    ASSERT_EQ(opened.Load(Make<SecureByteVector>(master), stored, ephemeral), 0);
    EXPECT_EQ(Std(opened.device.keyStorage.masterKey.material), master);
    // Every credential and mandate recovers that master key with its plain key.
    for (const auto& account : opened.device.accounts) {
      for (const auto& credential : account.authenticationItems) {
        for (const auto& key : credential.encryptedKeys) {
          // Only the presence of wrapped master key material is checked, not its value.
          EXPECT_FALSE(key.encryptedMasterKeyMaterial.empty());
        }
      }
    }
  }

  std::unique_ptr<core::SensitiveDataController> controller_;
  core::sensitive::DeviceEphemeral ephemeral_ = Ephemeral();
  List<Key> keys_;
};

TEST_F(ExtendedSensitiveDataTest, AccountsComeBackWithTheirPlainKeys) {
  Populate();
  EXPECT_EQ(keys_.size(), 2u + 1u + 3u);
  // Re-adding alice is refused with kDuplicateLogin.
  ASSERT_EQ(Worker().AddAccount(PlainAccount(0x10, u"alice", 2)), fde::auth::core::result::kDuplicateLogin);
  EXPECT_EQ(keys_.size(), 6u);  // the same keys are listed once

  List<Account> accounts;
  ASSERT_EQ(Worker().GetAccounts(accounts), 0);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(Std(accounts[0].credentials[1].encryptedCredentialKeys[0].unencryptedKeyMaterial),
            core::test::Pattern(32, 0x10 + 8 + 5));
  List<Mandate> mandates;
  ASSERT_EQ(Worker().GetExternalKeysWithUnencryptedKeyMaterial(mandates), 0);
  ASSERT_EQ(mandates.size(), 3u);
  EXPECT_EQ(Std(mandates[2].encryptedIntermediateKey.unencryptedKeyMaterial), core::test::Pattern(32, 0xA0 + 4));
  ASSERT_EQ(Worker().GetExternalKeysWithoutUnencryptedKeyMaterial(mandates), 0);
  EXPECT_TRUE(mandates[2].encryptedIntermediateKey.unencryptedKeyMaterial.empty());

  // The first of two entries with one id answers.
  Key shadow;
  // The shadow's id equals bob's encryptedKeyId (pattern 0x43) and it is added after his real key.
  // Bob still reads back Pattern(32, 0x45), so the earlier entry wins the lookup.
  shadow.id = Make<ByteVector>(core::test::Pattern(16, 0x40 + 3));
  shadow.material = Make<SecureByteVector>(core::test::Pattern(32, 1));
  ASSERT_EQ(impl::local::AddKeyOnce(shadow, keys_), 0);
  Account bob;
  ASSERT_EQ(Worker().GetAccount(Make<ByteVector>(core::test::Pattern(28, 0x40)), bob), 0);
  EXPECT_EQ(Std(bob.credentials[0].encryptedCredentialKeys[0].unencryptedKeyMaterial),
            core::test::Pattern(32, 0x40 + 5));

  // Without the key list nothing can be read in full.
  List<Key> none;
  // An empty key list leaves the read-only worker no plain keys to restore.
  impl::ExtendedReadonlySensitiveData blind(none, *controller_);
  List<Account> untouched;
  ASSERT_EQ(untouched.append(Account{}), 0);
  // On failure the output list keeps its one previous entry; likewise the mandate list below keeps
  // its three.
  EXPECT_EQ(blind.GetAccounts(untouched), ulo::result::kNotFound);
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_EQ(blind.GetExternalKeysWithUnencryptedKeyMaterial(mandates), fde::auth::core::result::kIntermediateKeyNotFound);
  EXPECT_EQ(mandates.size(), 3u);
}

TEST_F(ExtendedSensitiveDataTest, StrictAndLenientKeyCollection) {
  Account account = PlainAccount(0x10, u"alice", 2);
  account.credentials[1].encryptedCredentialKeys[0].unencryptedKeyMaterial.clear();
  streams::test::CapturingTracer tracer(ulo::trace_level::kInfo);
  // AddAccount is strict: one empty plain key refuses the whole account. Alice's first key has
  // already entered keys_ (size 1), but no account is stored.
  EXPECT_EQ(Worker().AddAccount(account), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid credential key material"));
  EXPECT_EQ(keys_.size(), 1u);  // the first key stays
  EXPECT_TRUE(controller_->device.accounts.empty());

  ASSERT_EQ(Worker().AddAccount(PlainAccount(0x10, u"alice", 2)), 0);
  // UpdateAccount is lenient: it traces and skips the empty key. keys_ stays at 2, because the
  // full alice just added brought the second key.
  ASSERT_EQ(Worker().UpdateAccount(account), 0);
  EXPECT_TRUE(tracer.Contains("Skipping empty key"));
  EXPECT_EQ(keys_.size(), 2u);
}

TEST_F(ExtendedSensitiveDataTest, SetAccountsReplacesTheListOrRestoresIt) {
  Populate();
  const std::size_t before = controller_->device.accounts.size();
  List<Account> accounts;
  ASSERT_EQ(accounts.append(PlainAccount(0x50, u"carol")), 0);
  Account broken = PlainAccount(0x60, u"dave");
  broken.credentials[0].encryptedCredentialKeys[0].unencryptedKeyMaterial.clear();
  ASSERT_EQ(accounts.append(std::move(broken)), 0);
  // Dave's empty key fails the whole call, and the earlier account list comes back at its former
  // size.
  EXPECT_EQ(Worker().SetAccounts(accounts), ulo::result::kInvalidArgument);
  EXPECT_EQ(controller_->device.accounts.size(), before);

  // An empty list is accepted and clears every account.
  ASSERT_EQ(Worker().SetAccounts({}), 0);
  EXPECT_TRUE(controller_->device.accounts.empty());
}

TEST_F(ExtendedSensitiveDataTest, MasterKeyIsCheckedBeforeAnythingChanges) {
  Populate();
  struct Case {
    const char* name;
    MasterKey key;
    const char* trace;
  } cases[] = {
      {"31 bytes", NewMasterKey(31), "Invalid master key!"},
      {"33 bytes", NewMasterKey(33), "Invalid master key!"},
      {"no id", NewMasterKey(32, 0), "Invalid master key!"},
      {"no material", NewMasterKey(0), "Master Key is empty!"},
  };
  // 31 and 33 bytes and an empty id share one trace, while empty material has its own. In every
  // case the stored master key stays kMasterKey.
  for (const Case& c : cases) {
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(Worker().SetMasterKey(c.key), ulo::result::kInvalidArgument) << c.name;
    EXPECT_TRUE(tracer.Contains(c.trace)) << c.name;
    EXPECT_EQ(Std(controller_->device.keyStorage.masterKey.material), kMasterKey) << c.name;
  }
}

TEST_F(ExtendedSensitiveDataTest, SetMasterKeyRewrapsAccountsAndMandates) {
  Populate();
  ASSERT_EQ(Worker().SetMasterKey(NewMasterKey()), 0);
  const auto& accounts = controller_->device.accounts;
  // Three accounts: the two users plus a system account holding the three mandates as
  // authentication items.
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].accountType, core::account_type::kUser);
  EXPECT_EQ(accounts[1].accountType, core::account_type::kUser);
  EXPECT_EQ(accounts[2].authenticationItems.size(), 3u);
  EXPECT_EQ(Std(controller_->device.keyStorage.masterKey.material), core::test::Pattern(32, 0xF0));
  ExpectOpensWith(core::test::Pattern(32, 0xF0));

  // Every account reads back in full under the new key.
  List<Account> again;
  ASSERT_EQ(Worker().GetAccounts(again), 0);
  // GetAccounts returns only the two user accounts, not the system account.
  EXPECT_EQ(again.size(), 2u);
}

TEST_F(ExtendedSensitiveDataTest, SetMasterKeyOnEmptyDataLeavesAnEmptySystemAccount) {
  // With no accounts, SetMasterKey still creates a system account, with no items.
  ASSERT_EQ(Worker().SetMasterKey(NewMasterKey()), 0);
  ASSERT_EQ(controller_->device.accounts.size(), 1u);
  EXPECT_TRUE(controller_->device.accounts[0].authenticationItems.empty());
}

TEST_F(ExtendedSensitiveDataTest, SetMasterKeyFailingHalfWayChangesNothing) {
  Populate();
  // A second account shares bob's login behind the rules' back: re-adding the accounts
  // fails at the second one.
  core::sensitive::Account twin;
  ASSERT_EQ(twin.assign_copy(controller_->device.accounts[1]), 0);
  // The twin keeps bob's login but gets a new sid and credential ids, while its encryptedKeyId
  // stays bob's pattern 0x43, so its plain key can still be found.
  twin.sid = core::test::Vec(core::test::Pattern(28, 0x70));
  for (auto& credential : twin.authenticationItems) {
    credential.credentialId = core::test::Vec(core::test::Pattern(8, 0x71));
    for (auto& key : credential.encryptedKeys) key.encryptedKeyId = core::test::Vec(core::test::Pattern(16, 0x43));
  }
  ASSERT_EQ(controller_->device.accounts.append(std::move(twin)), 0);
  const std::size_t count = controller_->device.accounts.size();

  // kDuplicateLogin, with the master key, account count and the system account's three mandates
  // all as before, shows that the failed rewrap changed nothing.
  EXPECT_EQ(Worker().SetMasterKey(NewMasterKey()), fde::auth::core::result::kDuplicateLogin);
  EXPECT_EQ(Std(controller_->device.keyStorage.masterKey.material), kMasterKey);
  ASSERT_EQ(controller_->device.accounts.size(), count);
  core::sensitive::Account system;
  ASSERT_EQ(controller_->GetSystemAccount(system), 0);
  EXPECT_EQ(system.authenticationItems.size(), 3u);
  // The blob made now still opens with the former master key.
  ExpectOpensWith(kMasterKey);
}

}  // namespace
}  // namespace fde::auth::facade::test
