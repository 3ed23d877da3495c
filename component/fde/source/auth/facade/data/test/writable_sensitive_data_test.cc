/*
 * Tests the writable side of the sensitive data: the duplicate rules of CheckConditions, account
 * add, update and delete, purging of deleted credential keys, DEK and policy checks, plain byte
 * fields, external keys, refusals without a controller, and DRBG state. Most tests open an
 * ISensitiveData over a sample controller and reach that controller again through GetPrivateData,
 * so every write can be checked in the device record it changed. A few tests build
 * impl::WritableSensitiveData straight on that controller to call setters that ISensitiveData does
 * not expose here. Case tables run one rule per row and check both the result code and the trace.
 */
#include "auth/facade/data/sensitive_data.h"

#include "auth/core/common/result_codes.h"
#include "auth/facade/data/insensitive_data.h"
#include "auth/facade/types/test/failing_heap.h"
#include "data_test_support.h"

namespace fde::auth::facade::test {
namespace {

using core::sensitive::DevicePersistent;

// A user account as a caller hands it in: one password credential whose key carries its
// credential key in clear.
Account NewAccount(unsigned char seed, std::u16string_view login) {
  // NewAccount gives each field its own Pattern seed, so two accounts made from different seeds
  // share no sid, credential id or key id.
  Account account;
  account.userId = Make<ByteVector>(core::test::Pattern(28, seed));
  // The login is appended one UTF-16 unit at a time, and each append must report success.
  for (const char16_t unit : login) EXPECT_EQ(account.userLoginName.append(unit), 0);
  Credential credential;
  credential.credentialType = credential_type::kPassword;
  credential.credentialId = Make<ByteVector>(core::test::Pattern(8, seed + 1));
  EncryptedCredentialKey key;
  key.keyId = Make<ByteVector>(core::test::Pattern(16, seed + 2));
  key.encryptedKeyId = Make<ByteVector>(core::test::Pattern(16, seed + 3));
  key.encryptedKeyWrappingType = 1;
  key.encryptedKeyMaterial = Make<ByteVector>(core::test::Pattern(48, seed + 4));
  // The key is handed in with its material in clear; once added, the stored record must carry
  // master-key-encrypted material, as checked after the first AddAccount below.
  key.unencryptedKeyMaterial = Make<SecureByteVector>(core::test::Pattern(32, seed + 5));
  key.status = 1;
  EXPECT_EQ(credential.encryptedCredentialKeys.append(std::move(key)), 0);
  EXPECT_EQ(account.credentials.append(std::move(credential)), 0);
  return account;
}

// Fixture for the writable tests; Controller(), Ephemeral(), clock and AddSystemAccount come from
// DataLayerTest.
class WritableSensitiveDataTest : public DataLayerTest {
 protected:
  // Opens a sensitive data object that takes ownership of the controller, together with a fresh
  // ephemeral part and the fixture clock.
  std::shared_ptr<ISensitiveData> Open(std::unique_ptr<core::SensitiveDataController> controller) {
    std::shared_ptr<ISensitiveData> data;
    EXPECT_EQ(DefaultSensitiveDataCreator::Create(std::move(controller), Ephemeral(), clock, data), 0);
    return data;
  }
  // Returns a reference into the controller that data owns, so it is valid only while data lives.
  static core::SensitiveDataController& ControllerOf(ISensitiveData& data) {
    PrivateDataReceiver<SensitivePrivateData> receiver;
    EXPECT_EQ(data.GetPrivateData(receiver), 0);
    return *receiver.Get().sensitiveDataController;
  }
  // Same as ControllerOf, but for the ephemeral part that holds the DRBG state.
  static const core::sensitive::DeviceEphemeral& EphemeralOf(ISensitiveData& data) {
    PrivateDataReceiver<SensitivePrivateData> receiver;
    EXPECT_EQ(data.GetPrivateData(receiver), 0);
    return *receiver.Get().deviceEphemeral;
  }
};

// Checks each CheckConditions rule in order: every row edits a fresh candidate to trip one rule,
// and each refusal must name both its reason and CheckConditions in the trace.
TEST_F(WritableSensitiveDataTest, CheckConditionsRulesInOrder) {
  core::SensitiveDataController controller(kNormalContext);
  controller.device = core::test::MakeSampleDevice(kMasterKey, kServiceKey, true).persistent;
  AddSystemAccount(controller, {0x90});
  const auto& accounts = controller.device.accounts;
  // The candidate copies the first stored account, then gets a new sid, login, credential ids and
  // key ids, so the "fresh account" row passes every rule.
  const auto alice = [&] {
    core::sensitive::Account copy;
    EXPECT_EQ(copy.assign_copy(accounts[0]), 0);
    copy.sid = core::test::Vec(core::test::Pattern(28, 0x10));
    copy.loginName = core::test::Text16(u"carol");
    for (auto& credential : copy.authenticationItems) {
      credential.credentialId = core::test::Vec(core::test::Pattern(8, 0x11));
      for (auto& key : credential.encryptedKeys) key.encryptedKeyId = core::test::Vec(core::test::Pattern(16, 0x12));
    }
    return copy;
  };
  using Account = core::sensitive::Account;
  // edit receives the candidate and the stored list; rows that copy ids take them from that list.
  struct Case {
    const char* name;
    void (*edit)(Account&, const List<Account>&);
    ulo::ResultCode result;
    const char* trace;
  } cases[] = {
      {"fresh account", [](Account&, const List<Account>&) {}, 0, nullptr},
      {"system type", [](Account& a, const List<Account>&) { a.accountType = 2; }, ulo::result::kInvalidArgument,
       "Invalid account type"},
      {"no sid", [](Account& a, const List<Account>&) { a.sid.clear(); }, ulo::result::kInvalidArgument,
       "Invalid account id"},
      {"bob's login", [](Account& a, const List<Account>&) { a.loginName = core::test::Text16(u"bob"); },
       fde::auth::core::result::kDuplicateLogin, "Duplicate login!"},
      {"empty login against the system account", [](Account& a, const List<Account>&) { a.loginName = {}; },
       fde::auth::core::result::kDuplicateLogin, "Duplicate login!"},
      {"login differing in case", [](Account& a, const List<Account>&) { a.loginName = core::test::Text16(u"Bob"); },
       0, nullptr},
      {"mandate's credential id",
       [](Account& a, const List<Account>&) {
         // The table expects this 20-byte id to collide with the system account added with {0x90}
         // at the top.
         a.authenticationItems[0].credentialId = core::test::Vec(core::test::Pattern(20, 0x90));
       },
       fde::auth::core::result::kDuplicateCredentialId, "Duplicate Credential ID! Type:0x00000001, ID:{0x90, 0x97"},
      {"alice's key id",
       [](Account& a, const List<Account>& list) {
         // Copies the first stored account's key id into the candidate's second credential; the
         // candidate's credential ids already differ from all stored ones, so the check reaches
         // that key and fails there.
         EXPECT_EQ(core::CopyBytes(list[0].authenticationItems[0].encryptedKeys[0].encryptedKeyId,
                                   a.authenticationItems[1].encryptedKeys[0].encryptedKeyId),
                   0);
       },
       fde::auth::core::result::kDuplicateKeyId, "Duplicate KeyID! ID:{0x"},
      {"alice herself, unchanged",
       [](Account& a, const List<Account>& list) { EXPECT_EQ(a.assign_copy(list[0]), 0); }, 0, nullptr},
  };
  // A fresh candidate and tracer are made for each row, so no edit or trace message carries over
  // to the next row.
  for (const Case& c : cases) {
    Account candidate = alice();
    c.edit(candidate, accounts);
    streams::test::CapturingTracer tracer;
    // The "Bob" row passes, so this login comparison tells case apart; the empty-login row is
    // expected to collide with the system account.
    EXPECT_EQ(impl::local::CheckConditions(accounts, candidate), c.result) << c.name;
    if (c.trace != nullptr) {
      EXPECT_TRUE(tracer.Contains(c.trace)) << c.name;
      EXPECT_TRUE(tracer.Contains("fde::auth::facade::impl::local::CheckConditions")) << c.name;
    }
  }
}

// Refused account edits leave the device record as it was, while accepted ones land in it.
TEST_F(WritableSensitiveDataTest, AccountEditsChangeNothingWhenRefused) {
  const auto data = Open(Controller());
  core::SensitiveDataController& controller = ControllerOf(*data);
  ASSERT_EQ(data->AddAccount(NewAccount(0x10, u"carol")), 0);
  // The sample device holds two accounts, so carol becomes index 2.
  ASSERT_EQ(controller.device.accounts.size(), 3u);
  EXPECT_FALSE(controller.device.accounts[2].authenticationItems[0].encryptedKeys[0].encryptedMasterKeyMaterial.empty());

  // The new account opens with its credential key: it reads back like any other.
  Account carol;
  ASSERT_EQ(data->GetAccount(Make<ByteVector>(core::test::Pattern(28, 0x10)), carol), 0);
  EXPECT_EQ(carol.credentials[0].encryptedCredentialKeys[0].status, 1u);

  // Same seed means same sid; AddAccount refuses a stored sid with kDuplicateLogin before it
  // checks the login at all.
  EXPECT_EQ(data->AddAccount(NewAccount(0x10, u"dave")), fde::auth::core::result::kDuplicateLogin);
  // A new sid but a stored login is refused by CheckConditions, also with kDuplicateLogin.
  EXPECT_EQ(data->AddAccount(NewAccount(0x20, u"alice")), fde::auth::core::result::kDuplicateLogin);
  EXPECT_EQ(controller.device.accounts.size(), 3u);

  // An update keeping its login passes; one taking bob's does not and changes nothing.
  carol.isDisabled = 1;
  ASSERT_EQ(data->UpdateAccount(carol), 0);
  EXPECT_EQ(controller.device.accounts[2].policies.isDisabled, 1);
  carol.isDisabled = 0;
  carol.userLoginName = core::test::Text16(u"bob");
  // The rename to bob is refused after conversion, so the stored record keeps both the earlier
  // isDisabled value and the login carol.
  EXPECT_EQ(data->UpdateAccount(carol), fde::auth::core::result::kDuplicateLogin);
  EXPECT_EQ(controller.device.accounts[2].policies.isDisabled, 1);
  EXPECT_TRUE(core::TextEquals(controller.device.accounts[2].loginName, core::test::Text16(u"carol")));

  // Seed 0x30 was never added, so update and delete both report that the sid was not found.
  EXPECT_EQ(data->UpdateAccount(NewAccount(0x30, u"eve")), core::result::kNoActiveKeyForUser);
  EXPECT_EQ(data->DeleteAccount(Make<ByteVector>(core::test::Pattern(28, 0x30))), core::result::kNoActiveKeyForUser);

  // A sid stored twice cannot be updated.
  core::sensitive::Account twin;
  ASSERT_EQ(twin.assign_copy(controller.device.accounts[2]), 0);
  // A second record with carol's sid now exists, so the update finds two records and refuses with
  // kUnexpected.
  ASSERT_EQ(controller.device.accounts.append(std::move(twin)), 0);
  streams::test::CapturingTracer tracer(ulo::trace_level::kInfo);
  EXPECT_EQ(data->UpdateAccount(carol), ulo::result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("Found 2 records for SID {0x10, 0x17"));
  EXPECT_TRUE(tracer.Contains("Duplicate user account found!"));
  // Delete removes every record with the sid, so both twins go and two accounts remain.
  ASSERT_EQ(data->DeleteAccount(carol.userId), 0);
  EXPECT_EQ(controller.device.accounts.size(), 2u);
}

// Purge removes a deleted key only when its creation time is strictly before the given date, and
// then drops any credential left without keys.
TEST_F(WritableSensitiveDataTest, PurgeRemovesOnlyDeletedKeysOlderThanTheDate) {
  const DateTime created{2024, 6, 4, 12, 34, 56, 0, 0};
  DateTime later = created;
  later.millisecond = 1;
  struct Case {
    const char* name;
    DateTime oldest;
    ulo::ResultCode result;
    std::size_t aliceCredentials;
  } cases[] = {
      {"equal time keeps the key", created, 1, 1},  // only the empty credential went
      {"a millisecond later removes it", later, 0, 0},
  };
  for (const Case& c : cases) {
    const auto data = Open(Controller([&](DevicePersistent& d) {
      auto& alice = d.accounts[0].authenticationItems;
      // The status is set to the deleted state so that only the creation time decides the outcome.
      alice[0].encryptedKeys[0].status = 2;
      alice[0].encryptedKeys[0].creationTime = created;
      alice[1].encryptedKeys.clear();  // an empty credential
      d.accounts[1].authenticationItems[0].encryptedKeys[0].creationTime = {2000, 0, 1, 0, 0, 0, 0, 0};  // active
    }));
    streams::test::CapturingTracer tracer(ulo::trace_level::kInfo);
    EXPECT_EQ(data->PurgeDeletedEncryptedCredentialKeys(c.oldest), c.result) << c.name;
    const auto& accounts = ControllerOf(*data).device.accounts;
    EXPECT_EQ(accounts[0].authenticationItems.size(), c.aliceCredentials) << c.name;
    // The second account's old key keeps its status, so age alone does not remove it and both of
    // its credentials stay.
    EXPECT_EQ(accounts[1].authenticationItems.size(), 2u) << c.name;
    EXPECT_TRUE(tracer.Contains("Deleted credentials: ")) << c.name;
  }
}

// SetDek accepts only 64-byte material; a policy that fails to convert changes nothing; plain byte
// setters and the disk id are stored as given.
TEST_F(WritableSensitiveDataTest, DekPolicyAndPlainValues) {
  const auto data = Open(Controller());
  core::SensitiveDataController& controller = ControllerOf(*data);
  // 32 and 65 bytes miss the exact size of 64, and 0 bytes is an empty key; all three are refused.
  for (const std::size_t size : {32u, 65u, 0u}) {
    DataEncryptionKey dek;
    dek.material = Make<SecureByteVector>(core::test::Pattern(size, 1));
    EXPECT_EQ(data->SetDek(dek), ulo::result::kInvalidArgument) << size;
  }
  DataEncryptionKey dek;
  dek.material = Make<SecureByteVector>(core::test::Pattern(64, 0x44));
  ASSERT_EQ(data->SetDek(dek), 0);
  // The key was given no id, so the stored id stays empty while the material is stored byte for
  // byte.
  EXPECT_TRUE(controller.device.keyStorage.dataEncryptionKey.id.empty());
  EXPECT_EQ(Std(controller.device.keyStorage.dataEncryptionKey.material), core::test::Pattern(64, 0x44));

  // A count that does not fit leaves the whole stored policy as it was.
  const core::PasswordStrengthPolicies before = controller.device.policy.passwordStrengthPolicies;
  DeviceSecurityPolicy policy;
  policy.authenticationPolicy = 11;
  // A first value of 0x10000 makes the conversion fail; the assertions below show nothing in the
  // stored policy moved, not even the authentication policy set in the same call.
  policy.passwordStrengthPolicies = {0x10000, 5, 6, 7};
  EXPECT_EQ(data->SetDeviceSecurityPolicy(policy), ulo::result::kUnspecifiedError);
  EXPECT_EQ(controller.device.policy.passwordStrengthPolicies.minPunctuationSymbolCount,
            before.minPunctuationSymbolCount);
  EXPECT_EQ(controller.device.policy.passwordStrengthPolicies.minCapitalCharCount, before.minCapitalCharCount);
  EXPECT_EQ(controller.device.policy.authenticationPolicies.maxFailedAttemptCount, 5u);
  // With the first count at 12 the same policy converts, and reading back shows 11 and the third
  // count, 6.
  policy.passwordStrengthPolicies.minLength = 12;
  ASSERT_EQ(data->SetDeviceSecurityPolicy(policy), 0);
  DeviceSecurityPolicy back;
  ASSERT_EQ(data->GetDeviceSecurityPolicy(back), 0);
  EXPECT_EQ(back.authenticationPolicy, 11u);
  EXPECT_EQ(back.passwordStrengthPolicies.minDigitCount, 6u);

  ASSERT_EQ(data->SetAccessRecoveryData(Make<ByteVector>(Bytes{1, 2, 3})), 0);
  ASSERT_EQ(data->SetDiskCustomData(Make<ByteVector>(Bytes{4})), 0);
  ASSERT_EQ(data->SetKeyRedepositionCreationData(Make<ByteVector>(Bytes{5})), 0);
  EXPECT_EQ(Std(controller.device.recoveryData), (Bytes{1, 2, 3}));
  EXPECT_EQ(Std(controller.device.plainCustomData), (Bytes{4}));
  EXPECT_EQ(Std(controller.device.redepositionData), (Bytes{5}));

  DiskId id{};
  id[15] = 9;
  // The setter is called on a WritableSensitiveData over the same controller, and the value is
  // read back through data.
  ASSERT_EQ(impl::WritableSensitiveData(controller).SetDiskId(id), 0);
  DiskId back_id{};
  ASSERT_EQ(data->GetDiskId(back_id), 0);
  EXPECT_EQ(back_id, id);
}

// SetExternalKeys rebuilds the system account's credentials from the mandates: an empty list
// leaves it with no credentials, and one mandate reads back as one.
TEST_F(WritableSensitiveDataTest, ExternalKeysReplaceTheSystemAccountsCredentials) {
  const auto data = Open(Controller());
  core::SensitiveDataController& controller = ControllerOf(*data);
  ASSERT_EQ(impl::WritableSensitiveData(controller).SetExternalKeys({}), 0);
  core::sensitive::Account system;
  ASSERT_EQ(controller.GetSystemAccount(system), 0);
  EXPECT_TRUE(system.authenticationItems.empty());

  List<Mandate> mandates;
  Mandate mandate;
  mandate.externalKeyId = Make<ByteVector>(core::test::Pattern(20, 0xA0));
  mandate.encryptedIntermediateKey.keyId = Make<ByteVector>(core::test::Pattern(16, 0xB0));
  mandate.encryptedIntermediateKey.encryptedKeyId = Make<ByteVector>(core::test::Pattern(16, 0xC0));
  mandate.encryptedIntermediateKey.encryptedKeyWrappingType = 3;
  mandate.encryptedIntermediateKey.encryptedKeyMaterial = Make<ByteVector>(core::test::Pattern(48, 1));
  mandate.encryptedIntermediateKey.unencryptedKeyMaterial = Make<SecureByteVector>(core::test::Pattern(32, 2));
  ASSERT_EQ(mandates.append(std::move(mandate)), 0);
  ASSERT_EQ(impl::WritableSensitiveData(controller).SetExternalKeys(mandates), 0);
  List<Mandate> back;
  ASSERT_EQ(data->GetExternalKeys(back), 0);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Std(back[0].externalKeyId), core::test::Pattern(20, 0xA0));
}

// A SensitiveData made by Create alone has no controller: each of the nine writes returns
// kNotInitialized and traces once, which makes the count of 9.
TEST_F(WritableSensitiveDataTest, WritesWantAController) {
  std::unique_ptr<SensitiveData> data;
  ASSERT_EQ(SensitiveData::Create(data), 0);
  streams::test::CapturingTracer tracer;
  constexpr ulo::ResultCode kNot = ulo::result::kNotInitialized;
  const ByteVector bytes;
  EXPECT_EQ(data->SetDeviceSecurityPolicy({}), kNot);
  EXPECT_EQ(data->DeleteAccount(bytes), kNot);
  EXPECT_EQ(data->UpdateAccount(Account{}), kNot);
  EXPECT_EQ(data->AddAccount(Account{}), kNot);
  EXPECT_EQ(data->SetDek(DataEncryptionKey{}), kNot);
  EXPECT_EQ(data->SetAccessRecoveryData(bytes), kNot);
  EXPECT_EQ(data->SetDiskCustomData(bytes), kNot);
  EXPECT_EQ(data->SetKeyRedepositionCreationData(bytes), kNot);
  EXPECT_EQ(data->PurgeDeletedEncryptedCredentialKeys(DateTime{}), kNot);
  EXPECT_EQ(tracer.Count("Object is not initialized"), 9u);
  EXPECT_TRUE(tracer.Contains("fde::auth::facade::SensitiveData::PurgeDeletedEncryptedCredentialKeys"));
  PrivateDataReceiver<InsensitivePrivateData> insensitive;
  // Asking for insensitive private data from a sensitive object is refused with kNotSupported.
  EXPECT_EQ(data->GetPrivateData(insensitive), ulo::result::kNotSupported);
}

// Each derivation moves the DRBG state forward, a refused SetDrbgParams keeps it, and a failed
// allocation leaves it unchanged and still usable.
TEST_F(WritableSensitiveDataTest, DrbgStateAdvancesAndSurvivesAGeneratorFailure) {
  const auto data = Open(Controller());
  std::uint32_t entropy = 0, nonce = 0, personalization = 0;
  std::unique_ptr<SensitiveData> empty;
  ASSERT_EQ(SensitiveData::Create(empty), 0);
  ASSERT_EQ(empty->GetMinimalDrbgParams(entropy, nonce, personalization), 0);
  // The three minimum values are packed into one number, so one check gives entropy 64, nonce 16
  // and personalization 4, as long as each is below its next multiplier.
  EXPECT_EQ(entropy + nonce * 1000 + personalization * 100000, 64u + 16000u + 400000u);

  DrbgParams first, second;
  ASSERT_EQ(data->DeriveDrbgParams(first), 0);
  ASSERT_EQ(data->DeriveDrbgParams(second), 0);
  // Two derivations in a row give different entropy, so each call moves the state forward.
  EXPECT_NE(Std(first.entropy), Std(second.entropy));

  const Bytes held = Std(EphemeralOf(*data).drbg.entropy);
  DrbgParams tooSmall = Params(63);
  // Params(63) is refused, and the held entropy is unchanged by the refusal.
  EXPECT_NE(data->SetDrbgParams(tooSmall), 0);
  EXPECT_EQ(Std(EphemeralOf(*data).drbg.entropy), held);
  ASSERT_EQ(data->SetDrbgParams(Params()), 0);
  EXPECT_NE(Std(EphemeralOf(*data).drbg.entropy), held);

  // The rest needs an allocator that can be made to fail, and the test is skipped where it cannot
  // be replaced.
  if (!FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  const Bytes beforeFailure = Std(EphemeralOf(*data).drbg.entropy);
  DrbgParams params;
  SecureByteVector bytes;
  for (int operation = 0; operation < 2; ++operation) {
    // The first allocation of each operation fails, so neither DeriveDrbgParams nor DeriveEntropy
    // can build its generator and both must return kOutOfMemory.
    FailAllocation(1);  // the generator cannot be made
    const ulo::ResultCode rc = operation == 0 ? data->DeriveDrbgParams(params) : data->DeriveEntropy(32, bytes);
    EXPECT_TRUE(DisarmFailingHeap());
    EXPECT_EQ(rc, ulo::result::kOutOfMemory);
    EXPECT_EQ(Std(EphemeralOf(*data).drbg.entropy), beforeFailure);
  }
  // The object can still be saved and derive again.
  ByteVector blob;
  // After both failures the object still serialises and derives 32 bytes, so neither failure left
  // the state broken.
  ASSERT_EQ(data->GetRawData(blob), 0);
  ASSERT_EQ(data->DeriveEntropy(32, bytes), 0);
  EXPECT_EQ(bytes.size(), 32u);
}

}  // namespace
}  // namespace fde::auth::facade::test
