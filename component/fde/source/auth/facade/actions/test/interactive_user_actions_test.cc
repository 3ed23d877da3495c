// The interactive user's actions over real data: logon by password and by token, the new
// password stored and the old one refused, the keys exported, and the refusals of an
// object without its collaborators.
#include "auth/facade/actions/interactive_user_actions.h"

#include <functional>

#include "streams/test_support/capturing_tracer.h"
#include "user_actions_fixture.h"

namespace fde::auth::facade::test {
namespace {

class InteractiveUserActionsTest : public UserActionsTest {
 protected:
  // Each test starts from fresh AliceAndBob data and its serialized blob.
  void SetUp() override {
    UserActionsTest::SetUp();
    data = NewData(AliceAndBob());
    ASSERT_NE(data, nullptr);
    blob = Blob(*data);
  }

  std::shared_ptr<IInnermostData> data;
  ByteVector blob;
};

TEST_F(InteractiveUserActionsTest, PrepareAnswersPolicyAndCredentialTypes) {
  // The policy starts at FFFF so the check below can see that Prepare wrote a value. The types
  // start at 0.
  std::uint32_t policy = 0xFFFF, types = 0;
  std::shared_ptr<IInsensitiveData> insensitive;
  ASSERT_EQ(interactive->Prepare(blob, policy, types, insensitive), 0);
  ASSERT_NE(insensitive, nullptr);
  EXPECT_NE(policy, 0xFFFFu);
  EXPECT_EQ(types, 3u);  // a password and a token can authenticate

  DiskId diskId{};
  ByteVector recovery;
  // Access recovery data is read from the insensitive layer alone and carries the disk id.
  EXPECT_EQ(interactive->GetAccessRecoveryData(*insensitive, diskId, recovery), 0);
  EXPECT_EQ(diskId, TestDiskId());

  // A tag and no data: nothing opens, and the output stays empty.
  std::shared_ptr<IInsensitiveData> none;
  // Thirty-two bytes of AA are refused, and the output stays null.
  EXPECT_LT(interactive->Prepare(Make<ByteVector>(Bytes(32, 0xAA)), policy, types, none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(InteractiveUserActionsTest, LogOnByPasswordAndTokenReturnsTheAccountAndTheCredentialThatOpened) {
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  Account expectedAlice, expectedBob;
  // The expected accounts are read straight from the innermost data by id: counting bytes from
  // 0x10 for alice and from 0x20 for bob.
  ASSERT_EQ(data->GetAccount(Make<ByteVector>(Counting(16, 0x10)), expectedAlice), 0);
  ASSERT_EQ(data->GetAccount(Make<ByteVector>(Counting(16, 0x20)), expectedBob), 0);

  struct Case {
    const char* how;
    std::function<ulo::ResultCode(Account&, Credential&, IntermediateKey&, std::shared_ptr<IReadonlySensitiveData>&)>
        logOn;
    const Account& expected;
  };
  const Case cases[] = {
      {"password",
       [&](auto& account, auto& credential, auto& key, auto& out) {
         return interactive->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secret"), account,
                                                    credential, key, out);
       },
       expectedAlice},
      {"token of the token manager",
       [&](auto& account, auto& credential, auto& key, auto& out) {
         // The soft token is passed as a token-manager IToken. This reaches the other
         // AuthenticateByToken overload, unlike the facade token case below.
         const std::shared_ptr<fde::token::IToken> token = softToken;
         return interactive->AuthenticateByToken(*insensitive, token, account, credential, key, out);
       },
       expectedBob},
      {"facade token",
       [&](auto& account, auto& credential, auto& key, auto& out) {
         return interactive->AuthenticateByToken(*insensitive, facadeToken, account, credential, key, out);
       },
       expectedBob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Account account;
    Credential credential;
    IntermediateKey key;
    std::shared_ptr<IReadonlySensitiveData> sensitive;
    ASSERT_EQ(c.logOn(account, credential, key, sensitive), 0);
    ASSERT_NE(sensitive, nullptr);
    EXPECT_EQ(Std(account.userId), Std(c.expected.userId));
    // Each expected account holds exactly one credential, so the credential returned must be that
    // one.
    ASSERT_EQ(c.expected.credentials.size(), 1u);
    EXPECT_EQ(Std(credential.credentialId), Std(c.expected.credentials[0].credentialId));
    EXPECT_EQ(credential.credentialType, c.expected.credentials[0].credentialType);
    EXPECT_EQ(key.material.size(), 32u);
  }
}

TEST_F(InteractiveUserActionsTest, AWrongPasswordWritesNoOutput) {
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  Account account;
  // The outputs are pre-set to marker values: isDisabled 7, credential type 9, and an 8-byte key.
  // A wrong password must return kIncorrectAuthenticationTag and leave all three untouched.
  account.isDisabled = 7;
  Credential credential;
  credential.credentialType = 9;
  IntermediateKey key = CountedKey<IntermediateKey>(4, 8, 1);
  std::shared_ptr<IReadonlySensitiveData> sensitive;
  EXPECT_EQ(interactive->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secrets"), account,
                                                credential, key, sensitive),
            fde::auth::core::result::kIncorrectAuthenticationTag);
  EXPECT_EQ(sensitive, nullptr);
  EXPECT_EQ(account.isDisabled, 7);
  EXPECT_EQ(credential.credentialType, 9u);
  EXPECT_EQ(key.material.size(), 8u);
}

TEST_F(InteractiveUserActionsTest, NewPasswordIsStoredAndTheOldOneNoLongerOpens) {
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  Account account;
  Credential credential;
  IntermediateKey intermediateKey;
  std::shared_ptr<IReadonlySensitiveData> sensitive;
  ASSERT_EQ(interactive->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secret"), account,
                                                credential, intermediateKey, sensitive),
            0);

  // The tracer starts after the logon, so it captures only the password change and the update.
  streams::test::CapturingTracer tracer;
  // The asserts below show this policy's mustChangeNextLogon of 1 and expirationPeriod of 90
  // carried into the changed credential.
  const CredentialPolicy policy{1, 0, 1, 90};
  DrbgParams params = Params(64, 16, 4, 0x44);
  Credential* changed = nullptr;
  ASSERT_EQ(
      interactive->SetUserPassword(NewCredentialKey(0x44), SecureText(u"new secret"), params, policy, account, changed),
      0);
  // Setting the password spends the DRBG entropy.
  EXPECT_TRUE(params.entropy.empty());
  ASSERT_NE(changed, nullptr);
  ASSERT_EQ(account.credentials.size(), 1u);
  // changed points into account.credentials, so it is only valid while that list is left
  // unchanged.
  EXPECT_EQ(changed, &account.credentials[0]);
  EXPECT_EQ(Std(changed->credentialId), Std(credential.credentialId));
  EXPECT_EQ(changed->credentialPolicy.mustChangeNextLogon, 1);
  EXPECT_EQ(changed->credentialPolicy.expirationPeriod, 90u);
  // The old wrapped key is kept with status 2, and the new active key (status 1) is appended after
  // it.
  ASSERT_EQ(changed->encryptedCredentialKeys.size(), 2u);
  EXPECT_EQ(changed->encryptedCredentialKeys[0].status, 2u);
  EXPECT_EQ(changed->encryptedCredentialKeys[1].status, 1u);

  SecureByteVector transformData;
  std::shared_ptr<IInnermostData> updated;
  // UpdateUser writes the account into the opened data and produces new innermost data, whose raw
  // form is the new blob.
  ASSERT_EQ(interactive->UpdateUser(account, *sensitive, transformData, updated), 0);
  ByteVector newBlob;
  ASSERT_EQ(updated->GetRawData(newBlob), 0);
  // The new blob opens only with the new password. The original blob, which nothing changed, still
  // opens with the old one.
  EXPECT_EQ(LogOn(newBlob, u"alice", u"new secret"), 0);
  EXPECT_EQ(LogOn(newBlob, u"alice", u"old secret"), fde::auth::core::result::kIncorrectAuthenticationTag);
  EXPECT_EQ(LogOn(blob, u"alice", u"old secret"), 0);

  // No password reaches the trace.
  EXPECT_FALSE(tracer.lines().empty());
  // Both passwords contain "secret", so its absence covers the old and the new text.
  EXPECT_FALSE(tracer.Contains("secret"));
}

TEST_F(InteractiveUserActionsTest, UpdateUserFromWritableDataKeepsTheInnermostDataOfAFailedUpdate) {
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  std::shared_ptr<IReadonlySensitiveData> readonly;
  ASSERT_EQ(management->AuthenticateByMasterKey(*insensitive, masterKey, readonly), 0);
  SecureByteVector transformData;
  std::shared_ptr<ISensitiveData> writable;
  // The interactive object transforms a read-only layer opened through the management actions.
  ASSERT_EQ(interactive->Transform(*readonly, transformData, writable), 0);

  Account bob;
  ASSERT_EQ(interactive->GetUser(*writable, Make<ByteVector>(Counting(16, 0x20)), bob), 0);
  bob.isSsoEnabled = 0;
  std::shared_ptr<IInnermostData> innermost;
  // The three-argument UpdateUser writes from the writable layer, and the change is read back
  // without credential keys.
  ASSERT_EQ(interactive->UpdateUser(bob, *writable, innermost), 0);
  Account stored;
  ASSERT_EQ(innermost->GetAccountWithoutCredentialKeys(bob.userId, stored), 0);
  EXPECT_EQ(stored.isSsoEnabled, 0);

  Account stranger;
  stranger.userId = Make<ByteVector>(Counting(16, 0x77));
  std::shared_ptr<IInnermostData> kept;
  // An account with an unknown id, counting bytes from 0x77, is refused, yet the innermost output
  // is still set.
  EXPECT_LT(interactive->UpdateUser(stranger, *writable, kept), 0);
  EXPECT_NE(kept, nullptr);
}

TEST_F(InteractiveUserActionsTest, KeysAreExportedSerializedAndAFailedExportLeavesNoMasterKeyMaterial) {
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  std::shared_ptr<IReadonlySensitiveData> readonly;
  // Authentication here takes the serialized master key material rather than a MasterKey object.
  ASSERT_EQ(interactive->AuthenticateByMasterKeyMaterial(*insensitive, Serialized(masterKey.material), readonly), 0);

  ByteVector masterKeyId, dekId;
  SecureByteVector serializedMasterKey, serializedDek;
  ASSERT_EQ(interactive->GetKeys(*readonly, masterKeyId, serializedMasterKey, dekId, serializedDek), 0);
  EXPECT_EQ(Std(masterKeyId), Std(masterKey.id));
  EXPECT_EQ(Std(dekId), Std(dek.id));
  EXPECT_EQ(Std(serializedMasterKey), Serialized(masterKey.material));
  std::shared_ptr<IKeyMaterialSerializer> serializer;
  ASSERT_EQ(factory->GetKeyMaterialSerializer(serializer), 0);
  SecureByteVector material;
  // The DEK comes back serialized, so it is deserialized with the factory's serializer before its
  // material is compared.
  ASSERT_EQ(serializer->DeserializeDataEncryptionKeyMaterial(serializedDek, material), 0);
  EXPECT_EQ(Std(material), Std(dek.material));

  // Data without a DEK: the master key's id stays with the caller, its material does not.
  std::shared_ptr<IInnermostData> withoutDek;
  // The data is created with an empty external key and an empty DEK, so GetKeys cannot find a DEK
  // in it.
  ASSERT_EQ(management->CreateNew(TestDiskId(), Params(), masterKey, Key{}, DataEncryptionKey{}, withoutDek), 0);
  ByteVector idAfterFailure, untouchedDekId = Make<ByteVector>(Bytes{5});
  SecureByteVector wiped, untouchedDek = Make<SecureByteVector>(Bytes{6});
  // When the export fails, the master key id has already been written, its serialized material is
  // emptied, and the DEK outputs keep their pre-set 5 and 6.
  EXPECT_LT(interactive->GetKeys(*withoutDek, idAfterFailure, wiped, untouchedDekId, untouchedDek), 0);
  EXPECT_EQ(Std(idAfterFailure), Std(masterKey.id));
  EXPECT_TRUE(wiped.empty());
  EXPECT_EQ(Std(untouchedDekId), Bytes{5});
  EXPECT_EQ(Std(untouchedDek), Bytes{6});

  // Serialized material of the wrong kind is refused before any authentication.
  std::shared_ptr<IReadonlySensitiveData> none;
  // Serialized DEK material passed as master key material is refused, and the output stays null.
  EXPECT_LT(interactive->AuthenticateByMasterKeyMaterial(*insensitive, serializedDek, none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(InteractiveUserActionsTest, CreateCredentialKeyFromTheCallersParameters) {
  CredentialKey key;
  // Valid parameters give a 32-byte key with an id. Params(63) is refused and leaves the key
  // empty.
  ASSERT_EQ(interactive->CreateCredentialKey(Params(64, 16, 4, 1), key), 0);
  EXPECT_EQ(key.material.size(), 32u);
  EXPECT_FALSE(key.id.empty());
  CredentialKey refused;
  EXPECT_LT(interactive->CreateCredentialKey(Params(63), refused), 0);
  EXPECT_FALSE(refused.IsNotEmpty());
}

TEST_F(InteractiveUserActionsTest, MissingCollaboratorsAreRefused) {
  const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
  ASSERT_NE(insensitive, nullptr);
  std::shared_ptr<IInteractiveUserActions> out;
  // A null factory is refused, and the output stays null.
  EXPECT_EQ(DefaultInteractiveUserActionsCreator::Create(nullptr, clock, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(out, nullptr);

  // Without system utils: no facade token can be made, and no password set.
  std::shared_ptr<IInteractiveUserActions> noClock;
  // A null clock is accepted when the object is created. The missing collaborator only shows up in
  // the operations that need it.
  ASSERT_EQ(DefaultInteractiveUserActionsCreator::Create(factory, nullptr, noClock), 0);
  {
    streams::test::CapturingTracer tracer;
    Account account;
    Credential credential;
    IntermediateKey key;
    std::shared_ptr<IReadonlySensitiveData> sensitive;
    const std::shared_ptr<fde::token::IToken> token = softToken;
    // The token-manager overload must first build an internal token, which fails here with
    // kInvalidArgument.
    EXPECT_EQ(noClock->AuthenticateByToken(*insensitive, token, account, credential, key, sensitive), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Failed to create internal token"));
  }
  Account alice = PasswordAccount(0x10, u"alice", u"old secret");
  const std::size_t keys = alice.credentials[0].encryptedCredentialKeys.size();
  DrbgParams params = Params();
  Credential* changed = nullptr;
  // Setting a password is refused with kNotInitialized. Alice keeps her key count, changed stays
  // null, and the parameters are not spent.
  EXPECT_EQ(noClock->SetUserPassword(NewCredentialKey(1), SecureText(u"x"), params, CredentialPolicy{}, alice, changed),
            ulo::result::kNotInitialized);
  EXPECT_EQ(alice.credentials[0].encryptedCredentialKeys.size(), keys);
  EXPECT_EQ(changed, nullptr);
  EXPECT_FALSE(params.entropy.empty());

  // Never initialized: every operation that needs the factory refuses; the three that read
  // the data alone still answer.
  std::unique_ptr<InteractiveUserActions> bare;
  ASSERT_EQ(InteractiveUserActions::Create(bare), 0);
  std::shared_ptr<IReadonlySensitiveData> readonly;
  // The read-only layer is opened through the management actions, since the bare object cannot
  // authenticate.
  ASSERT_EQ(management->AuthenticateByMasterKey(*insensitive, masterKey, readonly), 0);
  std::uint32_t policy = 0, types = 0;
  std::shared_ptr<IInsensitiveData> prepared;
  Account account;
  Credential credential;
  IntermediateKey key;
  std::shared_ptr<IReadonlySensitiveData> sensitive;
  CredentialKey credentialKey;
  SecureByteVector transformData, secure1, secure2;
  std::shared_ptr<ISensitiveData> writable;
  std::shared_ptr<IInnermostData> innermost;
  ByteVector id1, id2;
  const Bytes serialized = Serialized(masterKey.material);
  // Eleven operations need the factory, and each must return kNotInitialized with a matching
  // trace.
  const std::function<ulo::ResultCode()> guarded[] = {
      [&] { return bare->Prepare(blob, policy, types, prepared); },
      [&] { return bare->AuthenticateByMasterKeyMaterial(*insensitive, serialized, sensitive); },
      [&] {
        return bare->AuthenticateByPassword(*insensitive, Text16(u"alice"), SecureText(u"old secret"), account,
                                            credential, key, sensitive);
      },
      [&] { return bare->AuthenticateByToken(*insensitive, facadeToken, account, credential, key, sensitive); },
      [&] {
        const std::shared_ptr<fde::token::IToken> token = softToken;
        return bare->AuthenticateByToken(*insensitive, token, account, credential, key, sensitive);
      },
      [&] { return bare->CreateCredentialKey(Params(), credentialKey); },
      [&] {
        DrbgParams p = Params();
        Credential* c = nullptr;
        return bare->SetUserPassword(NewCredentialKey(1), SecureText(u"x"), p, CredentialPolicy{}, account, c);
      },
      [&] { return bare->UpdateUser(account, *data, innermost); },
      [&] { return bare->UpdateUser(account, *readonly, transformData, innermost); },
      [&] { return bare->Transform(*readonly, transformData, writable); },
      [&] { return bare->GetKeys(*readonly, id1, secure1, id2, secure2); },
  };
  for (std::size_t i = 0; i < std::size(guarded); ++i) {
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(guarded[i](), ulo::result::kNotInitialized) << i;
    EXPECT_TRUE(tracer.Contains("Not initialized")) << i;
  }
  EXPECT_EQ(sensitive, nullptr);
  EXPECT_EQ(prepared, nullptr);

  DiskId diskId{};
  ByteVector recovery;
  // Recovery data, device policies and GetUser read the data alone and answer without a factory.
  // The fixture data's ssoPolicy reads as 1.
  EXPECT_EQ(bare->GetAccessRecoveryData(*insensitive, diskId, recovery), 0);
  DeviceSecurityPolicy devicePolicy;
  EXPECT_EQ(bare->GetDevicePolicies(*readonly, devicePolicy), 0);
  EXPECT_EQ(devicePolicy.ssoPolicy, 1);
  EXPECT_EQ(bare->GetUser(*readonly, Make<ByteVector>(Counting(16, 0x10)), account), 0);
}

}  // namespace
}  // namespace fde::auth::facade::test
