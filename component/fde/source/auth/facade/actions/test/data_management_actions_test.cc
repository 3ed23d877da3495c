// The management actions over real data: new data with a DEK and a mandate, its stored
// form and DEK information, every kind of secret opening it again (and a wrong one not),
// the creation's refusals, and the accounts in bulk.
#include "auth/facade/actions/data_management_actions.h"

#include <functional>

#include "auth/facade/raw_data/raw_data_helper.h"
#include "streams/test_support/capturing_tracer.h"
#include "user_actions_fixture.h"

namespace fde::auth::facade::test {
namespace {

class DataManagementActionsTest : public UserActionsTest {};

TEST_F(DataManagementActionsTest, NewDataIsStoredWithItsDekInformationAndOpensWithEverySecret) {
  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);

  RawAuthenticationDataEx raw;
  // The stored form carries the disk id, the DEK id and a hash of the raw data. The hash is
  // recomputed separately by the raw data helper, and CheckDekInfo must accept the record against
  // the fixture's DEK.
  ASSERT_EQ(management->GetRawAuthenticationData(*data, raw), 0);
  EXPECT_EQ(raw.diskId, TestDiskId());
  EXPECT_EQ(Std(raw.dekId), Std(dek.id));
  std::shared_ptr<IRawDataHelper> helper;
  ASSERT_EQ(factory->GetRawDataHelper(helper), 0);
  ByteVector hash;
  ASSERT_EQ(helper->CalcDataHash(raw.rawData, hash), 0);
  EXPECT_EQ(Std(raw.rawDataHash), Std(hash));
  EXPECT_EQ(helper->CheckDekInfo(TestDiskId(), dek, raw), 0);

  // Open parses the stored bytes into the insensitive layer, whose disk id can be read without any
  // secret.
  const std::shared_ptr<IInsensitiveData> insensitive = Open(raw.rawData);
  ASSERT_NE(insensitive, nullptr);
  DiskId diskId{};
  ASSERT_EQ(insensitive->GetDiskId(diskId), 0);
  EXPECT_EQ(diskId, TestDiskId());

  // AuthenticateByExternalKey takes the key in serialized form, so the material is serialized once
  // here for the external key case.
  const Bytes serializedExternalKey = Serialized(externalKey.material);
  struct Case {
    const char* secret;
    std::function<ulo::ResultCode(std::shared_ptr<IReadonlySensitiveData>&, IntermediateKey*)> open;
    // Master-key authentication has no intermediate-key output, so only the other three cases
    // check the size of that key.
    bool givesIntermediateKey;
  };
  const Case cases[] = {
      {"master key",
       [&](auto& out, IntermediateKey*) { return management->AuthenticateByMasterKey(*insensitive, masterKey, out); },
       false},
      {"external key",
       [&](auto& out, IntermediateKey* key) {
         return management->AuthenticateByExternalKey(*insensitive, externalKey.id, serializedExternalKey, out, key);
       },
       true},
      {"password",
       [&](auto& out, IntermediateKey* key) {
         return management->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secret"), out, key);
       },
       true},
      {"token",
       [&](auto& out, IntermediateKey* key) {
         return management->AuthenticateByToken(*insensitive, facadeToken, out, key);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    std::shared_ptr<IReadonlySensitiveData> sensitive;
    IntermediateKey intermediateKey;
    // Whatever the secret, the opened data must give back the same DEK and the single mandate that
    // names the external key.
    ASSERT_EQ(c.open(sensitive, &intermediateKey), 0);
    ASSERT_NE(sensitive, nullptr);
    if (c.givesIntermediateKey) {
      EXPECT_EQ(intermediateKey.material.size(), 32u);
    }
    DataEncryptionKey storedDek;
    ASSERT_EQ(sensitive->GetDek(storedDek), 0);
    EXPECT_EQ(Std(storedDek.material), Std(dek.material));
    List<Mandate> mandates;
    ASSERT_EQ(sensitive->GetExternalKeys(mandates), 0);
    ASSERT_EQ(mandates.size(), 1u);
    EXPECT_EQ(Std(mandates[0].externalKeyId), Std(externalKey.id));
  }
}

TEST_F(DataManagementActionsTest, WrongSecretsAndDamagedBlobsAreRefused) {
  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);
  const ByteVector blob = Blob(*data);
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);

  const Key otherExternalKey = CountedKey(16, 32, 0x33);
  const Bytes serializedOther = Serialized(otherExternalKey.material);
  // The wrong master key takes the real key's id, so the lookup by id succeeds and any refusal
  // comes from the material alone.
  MasterKey otherMasterKey = CountedKey<MasterKey>(16, 32, 0x02);
  otherMasterKey.id = Make<ByteVector>(Std(masterKey.id));
  struct Case {
    const char* secret;
    std::function<ulo::ResultCode(std::shared_ptr<IReadonlySensitiveData>&, IntermediateKey*)> open;
  };
  // A token that holds only the key the data does not know.
  const auto otherSoftToken = std::make_shared<fde::token::test::SoftToken>();
  // The second soft token has its keys cleared and one differently named key added, so no
  // credential in the data matches it.
  otherSoftToken->hive.ClearKeys();
  otherSoftToken->hive.AddKey("soft-key-2", 2);
  TokenPtr otherToken;
  ASSERT_EQ(DefaultTokenCreator::Create(otherSoftToken, otherToken, clock), 0);
  const Case cases[] = {
      {"master key",
       [&](auto& out, IntermediateKey*) {
         return management->AuthenticateByMasterKey(*insensitive, otherMasterKey, out);
       }},
      {"token",
       [&](auto& out, IntermediateKey* key) {
         return management->AuthenticateByToken(*insensitive, otherToken, out, key);
       }},
      {"external key",
       [&](auto& out, IntermediateKey* key) {
         return management->AuthenticateByExternalKey(*insensitive, externalKey.id, serializedOther, out, key);
       }},
      {"password",
       [&](auto& out, IntermediateKey* key) {
         // This password differs from the stored one only in the case of its last letter.
         return management->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secreT"), out, key);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    std::shared_ptr<IReadonlySensitiveData> sensitive;
    IntermediateKey intermediateKey;
    // Every refusal must leave the sensitive output null and the intermediate key empty.
    EXPECT_LT(c.open(sensitive, &intermediateKey), 0);
    EXPECT_EQ(sensitive, nullptr);
    EXPECT_TRUE(intermediateKey.material.empty());
  }

  // A serialized external key that is no key at all stops before any authentication.
  std::shared_ptr<IReadonlySensitiveData> sensitive;
  const Bytes garbage(40, 0x5A);
  // Forty bytes of 5A do not deserialize as a key. The intermediate-key output may be nullptr, and
  // that is what is passed here.
  EXPECT_LT(management->AuthenticateByExternalKey(*insensitive, externalKey.id, garbage, sensitive, nullptr), 0);
  EXPECT_EQ(sensitive, nullptr);

  // One changed byte anywhere in the blob, tag or data, and the blob no longer opens.
  for (const std::size_t at : {std::size_t{3}, blob.size() / 2, blob.size() - 1}) {
    ByteVector damaged = Make<ByteVector>(Std(blob));
    damaged[at] ^= 0x01;
    std::shared_ptr<IInsensitiveData> opened;
    // A flipped byte may already make Prepare fail, and that counts as a refusal. If Prepare
    // accepts the blob, the correct master key must still fail on it.
    if (ulo::Failed(management->Prepare(damaged, opened))) continue;
    std::shared_ptr<IReadonlySensitiveData> out;
    EXPECT_LT(management->AuthenticateByMasterKey(*opened, masterKey, out), 0) << "byte " << at;
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(DataManagementActionsTest, WithoutAFactoryOnlyTheOperationsOnTheDataAlone) {
  // The output starts non-empty, which triggers the "Output pointer is not empty!" trace. After
  // the refusal for the null factory it must be null.
  std::shared_ptr<IAuthenticationDataManagementActions> out = management;
  {
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(DefaultAuthenticationDataManagementActionsCreator::Create(nullptr, out), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Output pointer is not empty!"));
    EXPECT_TRUE(tracer.Contains("Invalid authentication factory object"));
    EXPECT_EQ(out, nullptr);
  }

  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);
  const ByteVector blob = Blob(*data);
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  std::unique_ptr<AuthenticationDataManagementActions> bare;
  // Create on its own gives an object without a factory. Every operation below that needs one must
  // return kNotInitialized.
  ASSERT_EQ(AuthenticationDataManagementActions::Create(bare), 0);
  std::shared_ptr<IInsensitiveData> prepared;
  std::shared_ptr<IReadonlySensitiveData> readonly;
  std::shared_ptr<ISensitiveData> writable;
  std::shared_ptr<IInnermostData> innermost;
  RawAuthenticationDataEx raw;
  SecureByteVector transformData;
  const Bytes serialized = Serialized(externalKey.material);
  const std::function<ulo::ResultCode()> guarded[] = {
      [&] { return bare->GetRawAuthenticationData(*data, raw); },
      [&] { return bare->Prepare(blob, prepared); },
      [&] { return bare->AuthenticateByMasterKey(*insensitive, masterKey, readonly); },
      [&] { return bare->AuthenticateByExternalKey(*insensitive, externalKey.id, serialized, readonly, nullptr); },
      [&] {
        return bare->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secret"), readonly, nullptr);
      },
      [&] { return bare->AuthenticateByToken(*insensitive, facadeToken, readonly, nullptr); },
      [&] { return bare->Transform(*data, transformData, writable); },
      [&] { return bare->GetInnermostData(*data, List<Key>{}, innermost); },
  };
  for (std::size_t i = 0; i < std::size(guarded); ++i) {
    // Each call gets its own capturing tracer, so the "Not initialized" message is tied to that
    // call.
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(guarded[i](), ulo::result::kNotInitialized) << i;
    EXPECT_TRUE(tracer.Contains("Not initialized")) << i;
  }
  // None of the refused calls wrote to its output.
  EXPECT_EQ(prepared, nullptr);
  EXPECT_EQ(readonly, nullptr);
  EXPECT_EQ(writable, nullptr);
  EXPECT_EQ(innermost, nullptr);
  EXPECT_TRUE(raw.rawData.empty());

  List<ByteVector> ids;
  // These five operations work on the data alone and succeed without a factory. GetAccounts still
  // finds the two accounts of AliceAndBob.
  EXPECT_EQ(bare->GetInvolvedEncryptionKeyIds(*data, ids), 0);
  Account bob;
  EXPECT_EQ(bare->GetUser(*data, Make<ByteVector>(Counting(16, 0x20)), bob), 0);
  EXPECT_EQ(bare->UpdateUser(bob, *data), 0);
  EXPECT_EQ(bare->SetAccounts(List<Account>{}, *data), 0);
  List<Account> accounts;
  EXPECT_EQ(bare->GetAccounts(*data, accounts), 0);
  EXPECT_EQ(accounts.size(), 2u);
}

TEST_F(DataManagementActionsTest, CreateNewRefusals) {
  std::unique_ptr<AuthenticationDataManagementActions> bare;
  ASSERT_EQ(AuthenticationDataManagementActions::Create(bare), 0);
  const Key noKey;
  const DataEncryptionKey noDek;
  // Master keys of 31 and 33 bytes are refused with kInvalidArgument. Since "Not initialized"
  // never appears, the size check comes before the initialization check.
  for (const std::size_t size : {31u, 33u}) {
    streams::test::CapturingTracer tracer;
    std::shared_ptr<IInnermostData> out;
    EXPECT_EQ(bare->CreateNew(TestDiskId(), Params(), CountedKey<MasterKey>(16, size, 1), noKey, noDek, out),
              ulo::result::kInvalidArgument)
        << size;
    EXPECT_TRUE(tracer.Contains("Invalid master key"));
    EXPECT_FALSE(tracer.Contains("Not initialized"));
  }
  std::shared_ptr<IInnermostData> out;
  // With 32 bytes the master key passes the size check, so the uninitialized object now stops at
  // its missing factory.
  EXPECT_EQ(bare->CreateNew(TestDiskId(), Params(), CountedKey<MasterKey>(0, 32, 1), noKey, noDek, out),
            ulo::result::kNotInitialized);

  // Neither DEK nor external key: data without either, whose stored form needs the DEK.
  std::shared_ptr<IInnermostData> plain;
  // Creation succeeds with neither an external key nor a DEK, but without them there is no
  // mandate.
  ASSERT_EQ(management->CreateNew(TestDiskId(), Params(), masterKey, noKey, noDek, plain), 0);
  List<Mandate> mandates;
  ASSERT_EQ(plain->GetExternalKeys(mandates), 0);
  EXPECT_TRUE(mandates.empty());
  {
    streams::test::CapturingTracer tracer;
    RawAuthenticationDataEx raw;
    // The raw record is pre-filled so the test can show that the failed call leaves it as it was.
    raw.rawData = Make<ByteVector>(Bytes{1, 2, 3});
    EXPECT_LT(management->GetRawAuthenticationData(*plain, raw), 0);
    EXPECT_TRUE(tracer.Contains("Failed to get DEK"));
    EXPECT_EQ(Std(raw.rawData), (Bytes{1, 2, 3}));
  }

  // An external key with an id but half its material: refused after the data was made,
  // and the caller's output keeps what it held.
  {
    streams::test::CapturingTracer tracer;
    std::shared_ptr<IInnermostData> kept = plain;
    // The external key passed here has an id but only 16 bytes of material. The call returns
    // kInvalidArgument, and kept must still hold plain, not the data made before the refusal.
    EXPECT_EQ(management->CreateNew(TestDiskId(), Params(), masterKey, CountedKey(16, 16, 0x61), dek, kept),
              ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Invalid external key"));
    EXPECT_EQ(kept, plain);
  }
}

TEST_F(DataManagementActionsTest, SetAccountsUpdatesKnownIdsAddsTheRestAndKeepsWhatWasWrittenBeforeAFailure) {
  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);

  List<Account> before;
  ASSERT_EQ(management->GetAccounts(*data, before), 0);
  ASSERT_EQ(before.size(), 2u);
  List<ByteVector> ids;
  ASSERT_EQ(data->GetAccountIdentifiers(ids), 0);
  ASSERT_EQ(ids.size(), 2u);
  // GetAccounts returns the accounts in the same order as the data's account identifiers.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Std(before[i].userId), Std(ids[i])) << i;

  // Nothing to set: only the identifiers are read.
  EXPECT_EQ(management->SetAccounts(List<Account>{}, *data), 0);

  // Alice renamed (known id), carol new, then carol again: the second carol is a duplicate.
  List<Account> accounts;
  Account alice;
  // This is a copy of alice's stored account with only isDisabled changed, so it is matched by its
  // known id and updated in place.
  ASSERT_EQ(alice.assign_copy(before[0]), 0);
  alice.isDisabled = 1;
  ASSERT_EQ(accounts.append(std::move(alice)), 0);
  ASSERT_EQ(accounts.append(PasswordAccount(0x30, u"carol", u"carol's")), 0);
  // Carol's entry is followed by carol2, built with the same first argument 0x30 and described
  // above as a duplicate. SetAccounts fails on it.
  ASSERT_EQ(accounts.append(PasswordAccount(0x30, u"carol2", u"carol's")), 0);
  EXPECT_LT(management->SetAccounts(accounts, *data), 0);

  List<Account> after;
  ASSERT_EQ(management->GetAccounts(*data, after), 0);
  // After the failure there are three accounts: alice is disabled and carol is appended at index
  // 2. What was written before the failure stays.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].isDisabled, 1);
  EXPECT_EQ(Std(after[2].userId), Std(accounts[1].userId));
}

TEST_F(DataManagementActionsTest, GetAccountsOfDataWithoutUserAccountsIsEmpty) {
  std::shared_ptr<IInnermostData> data;
  // This data is created without any accounts.
  ASSERT_EQ(management->CreateNew(TestDiskId(), Params(), masterKey, externalKey, dek, data), 0);
  List<Account> accounts;
  // The output list is pre-filled with one account, and GetAccounts must leave it empty.
  ASSERT_EQ(accounts.append(Account{}), 0);
  ASSERT_EQ(management->GetAccounts(*data, accounts), 0);
  EXPECT_TRUE(accounts.empty());
}

TEST_F(DataManagementActionsTest, LayersStepUpAndAnUpdatedAccountIsStored) {
  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);
  const std::shared_ptr<IInsensitiveData> insensitive = Open(Blob(*data));
  ASSERT_NE(insensitive, nullptr);
  std::shared_ptr<IReadonlySensitiveData> readonly;
  // The master key opens the read-only layer, which the later steps build on.
  ASSERT_EQ(management->AuthenticateByMasterKey(*insensitive, masterKey, readonly), 0);

  List<ByteVector> keyIds;
  ASSERT_EQ(management->GetInvolvedEncryptionKeyIds(*readonly, keyIds), 0);
  EXPECT_EQ(keyIds.size(), 3u);  // alice's and bob's credential keys, the mandate's intermediate key

  SecureByteVector transformData = Make<SecureByteVector>(Bytes{9, 9});
  std::shared_ptr<ISensitiveData> writable;
  // Transform gives a writable layer and spends transformData, which must be empty afterwards.
  ASSERT_EQ(management->Transform(*readonly, transformData, writable), 0);
  EXPECT_TRUE(transformData.empty());

  Account bob;
  // Bob's id is sixteen counting bytes from 0x20. Disabling him on the writable layer is what the
  // round trip below must keep.
  ASSERT_EQ(management->GetUser(*writable, Make<ByteVector>(Counting(16, 0x20)), bob), 0);
  bob.isDisabled = 1;
  ASSERT_EQ(management->UpdateUser(bob, *writable), 0);

  List<Key> externalKeys;
  Key copy;
  // The fixture's external key is copied, because append takes the key by move.
  ASSERT_EQ(copy.assign_copy(externalKey), 0);
  ASSERT_EQ(externalKeys.append(std::move(copy)), 0);
  std::shared_ptr<IInnermostData> innermost;
  // The innermost data is rebuilt from the writable layer with the external key list.
  ASSERT_EQ(management->GetInnermostData(*writable, externalKeys, innermost), 0);

  // The rebuilt data is serialized, parsed and opened again with the master key, and bob's change
  // must have survived.
  const std::shared_ptr<IInsensitiveData> reopened = Open(Blob(*innermost));
  ASSERT_NE(reopened, nullptr);
  std::shared_ptr<IReadonlySensitiveData> again;
  ASSERT_EQ(management->AuthenticateByMasterKey(*reopened, masterKey, again), 0);
  Account stored;
  ASSERT_EQ(management->GetUser(*again, bob.userId, stored), 0);
  EXPECT_EQ(stored.isDisabled, 1);
}

}  // namespace
}  // namespace fde::auth::facade::test
