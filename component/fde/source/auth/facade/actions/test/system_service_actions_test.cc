// The system service's actions over real data: the single sign-on rule deciding whether a
// password is reset, the reset itself (one active key, the old password refused, deleted
// keys purged), and the keys reached through a mandate's external key.
#include "auth/facade/actions/system_service_actions.h"

#include <functional>

#include "streams/test_support/capturing_tracer.h"
#include "user_actions_fixture.h"

namespace fde::auth::facade::test {
namespace {

// The sixteen id bytes made the same way as the fixture's account ids, so they match the id of
// PasswordAccount(0x10, ...) that every alice here is built with. Built once on first call and
// then shared by all tests.
const ByteVector& AliceId() {
  static const ByteVector id = Make<ByteVector>(Counting(16, 0x10));
  return id;
}

class SystemServiceActionsTest : public UserActionsTest {
 protected:
  // What one reset call hands back. rawData and changed are the in/out arguments after the call,
  // and masterKeyAfter is the key after the call, so tests can check whether the service emptied
  // its material.
  struct Outcome {
    ulo::ResultCode rc;
    bool changed;
    ByteVector rawData;
    MasterKey masterKeyAfter;
  };

  // The reset for alice with `password`, starting from `blob`, `changed` preset to true.
  Outcome Reset(const ByteVector& blob, std::u16string_view password, const MasterKey& key) {
    // changed starts as true so a test can tell whether the service cleared it. rawData is a copy,
    // so the caller's blob stays as it was for comparison.
    Outcome outcome{0, true, Make<ByteVector>(Std(blob)), {}};
    // The service gets a copy of the key because tests check that it empties the key it is given.
    // The fixture's masterKey must stay intact for AliceOf and later calls.
    EXPECT_EQ(outcome.masterKeyAfter.assign_copy(key), 0);
    outcome.rc = service->ResetUserPasswordIfSsoEnabledAndPasswordDifferent(
        AliceId(), SecureText(password), outcome.masterKeyAfter, outcome.rawData, outcome.changed);
    return outcome;
  }

  // Stored data whose only account is `alice`.
  ByteVector BlobWith(Account&& alice) {
    // Returns an empty vector when NewData fails; callers assert on emptiness before going on.
    List<Account> accounts;
    EXPECT_EQ(accounts.append(std::move(alice)), 0);
    const std::shared_ptr<IInnermostData> data = NewData(accounts);
    return data == nullptr ? ByteVector{} : Blob(*data);
  }

  // Opens the blob with Prepare, authenticates with the fixture's master key and reads alice's
  // account. On any failure it returns a default Account, so the credential-count asserts that
  // follow fail.
  Account AliceOf(const ByteVector& blob) {
    Account account;
    const std::shared_ptr<IInsensitiveData> insensitive = Open(blob);
    if (insensitive == nullptr) return account;
    std::shared_ptr<IReadonlySensitiveData> readonly;
    EXPECT_EQ(management->AuthenticateByMasterKey(*insensitive, masterKey, readonly), 0);
    if (readonly != nullptr) {
      EXPECT_EQ(readonly->GetAccount(AliceId(), account), 0);
    }
    return account;
  }
};

// Each row trips one check in the single sign-on rule. note is the trace line that check must
// write. Every row must leave the call succeeding with changed cleared, the data byte-for-byte
// unchanged, and the master key emptied all the same.
TEST_F(SystemServiceActionsTest, NothingChangesWhereSingleSignOnOrAPasswordCredentialIsMissingOrThePasswordIsTheSame) {
  struct Case {
    const char* name;
    std::function<Account()> alice;
    std::uint8_t deviceSso;
    const char* password;
    const char* note;
  };
  // Rows in order: device policy off; account flag off (sso argument false); an account holding
  // only a token credential; a password equal to the stored one.
  const Case cases[] = {
      {"device single sign-on off", [&] { return PasswordAccount(0x10, u"alice", u"old secret"); }, 0, "other",
       "Device SSO policy:0"},
      {"account single sign-on off", [&] { return PasswordAccount(0x10, u"alice", u"old secret", false); }, 1, "other",
       "Account SSO policy:0"},
      {"token only", [&] { return TokenAccount(0x10, u"alice"); }, 1, "other",
       "SSO for account: 1, Password Authentication Allowed:0"},
      {"same password", [&] { return PasswordAccount(0x10, u"alice", u"old secret"); }, 1, "old secret",
       "Password is different: 0"},
  };
  for (const Case& c : cases) {
    // Names the failing row in any assertion output.
    SCOPED_TRACE(c.name);
    List<Account> accounts;
    ASSERT_EQ(accounts.append(c.alice()), 0);
    const std::shared_ptr<IInnermostData> data = NewData(accounts, c.deviceSso);
    ASSERT_NE(data, nullptr);
    const ByteVector blob = Blob(*data);

    streams::test::CapturingTracer tracer;
    // Widens each ASCII char to one char16_t, which is enough for these plain literals.
    std::u16string password(c.password, c.password + std::char_traits<char>::length(c.password));
    const Outcome outcome = Reset(blob, password, masterKey);
    EXPECT_EQ(outcome.rc, 0);
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(Std(outcome.rawData), Std(blob));
    EXPECT_TRUE(outcome.masterKeyAfter.material.empty());
    EXPECT_TRUE(tracer.Contains(c.note)) << c.note;
    // Neither the stored password ("old secret") nor the offered one ("other") may appear in the
    // trace.
    EXPECT_FALSE(tracer.Contains("secret"));
    EXPECT_FALSE(tracer.Contains("other"));
  }
}

TEST_F(SystemServiceActionsTest, ADifferentPasswordReplacesTheStoredOne) {
  Account alice = PasswordAccount(0x10, u"alice", u"old secret");
  // A non-default policy set before sealing. The checks after the reset show which fields the
  // replacement credential keeps, and that mustChangeNextLogon reads back as 0.
  alice.credentials[0].credentialPolicy = CredentialPolicy{0, 1, 1, 30};
  const ByteVector blob = BlobWith(std::move(alice));
  ASSERT_FALSE(blob.empty());
  const Account before = AliceOf(blob);
  ASSERT_EQ(before.credentials.size(), 1u);

  streams::test::CapturingTracer tracer;
  const Outcome outcome = Reset(blob, u"new secret", masterKey);
  ASSERT_EQ(outcome.rc, 0);
  EXPECT_TRUE(outcome.changed);
  EXPECT_TRUE(outcome.masterKeyAfter.material.empty());
  // Each step of the rule traces its decision; on this path all five report 1.
  for (const char* note :
       {"Device SSO policy:1", "Account SSO policy:1", "SSO for account: 1, Password Authentication Allowed:1",
        "Password change is possible: 1", "Password is different: 1"}) {
    EXPECT_TRUE(tracer.Contains(note)) << note;
  }
  EXPECT_FALSE(tracer.Contains("secret"));

  const Account after = AliceOf(outcome.rawData);
  ASSERT_EQ(after.credentials.size(), 1u);
  const Credential& credential = after.credentials[0];
  // The credential keeps its id across the reset; only its key material is replaced.
  EXPECT_EQ(Std(credential.credentialId), Std(before.credentials[0].credentialId));
  EXPECT_EQ(credential.credentialPolicy.canChangeCredential, 0);
  EXPECT_EQ(credential.credentialPolicy.allowSameCredential, 1);
  EXPECT_EQ(credential.credentialPolicy.mustChangeNextLogon, 0);
  EXPECT_EQ(credential.credentialPolicy.expirationPeriod, 30u);
  // Exactly one encrypted credential key is left, and it has status 1.
  ASSERT_EQ(credential.encryptedCredentialKeys.size(), 1u);
  EXPECT_EQ(credential.encryptedCredentialKeys[0].status, 1u);

  // The new password opens the data. The old one is refused with kIncorrectAuthenticationTag, not
  // a generic failure.
  EXPECT_EQ(LogOn(outcome.rawData, u"alice", u"new secret"), 0);
  EXPECT_EQ(LogOn(outcome.rawData, u"alice", u"old secret"), fde::auth::core::result::kIncorrectAuthenticationTag);
}

// alice gets a second password credential. The reset must leave only the first one, keeping its
// id, with the new password.
TEST_F(SystemServiceActionsTest, OfTwoPasswordCredentialsOneIsLeft) {
  Account alice = PasswordAccount(0x10, u"alice", u"old secret");
  std::shared_ptr<ICredentialHelper> credentialHelper;
  ASSERT_EQ(utils->GetCredentialHelper(credentialHelper), 0);
  Credential second;
  // Seed 0x55 is used for both the DRBG params and the credential key, so this credential differs
  // from the first, whose seeds come from 0x10.
  DrbgParams params = Params(64, 16, 4, 0x55);
  ASSERT_EQ(credentialHelper->CreateByPassword(NewCredentialKey(0x55), Make<ByteVector>(Counting(20, 0xC0)),
                                               SecureText(u"second"), params, second),
            0);
  ASSERT_EQ(alice.credentials.append(std::move(second)), 0);
  const ByteVector blob = BlobWith(std::move(alice));
  ASSERT_FALSE(blob.empty());
  const Account before = AliceOf(blob);
  ASSERT_EQ(before.credentials.size(), 2u);

  const Outcome outcome = Reset(blob, u"new secret", masterKey);
  ASSERT_EQ(outcome.rc, 0);
  EXPECT_TRUE(outcome.changed);
  const Account after = AliceOf(outcome.rawData);
  ASSERT_EQ(after.credentials.size(), 1u);
  EXPECT_EQ(Std(after.credentials[0].credentialId), Std(before.credentials[0].credentialId));
  ASSERT_EQ(after.credentials[0].encryptedCredentialKeys.size(), 1u);
  EXPECT_EQ(LogOn(outcome.rawData, u"alice", u"new secret"), 0);
}

// Three failures. In each, the preset changed flag stays true and the caller's data is returned as
// given.
TEST_F(SystemServiceActionsTest, FailuresLeaveTheCallersDataAndFlag) {
  List<Account> accounts;
  ASSERT_EQ(accounts.append(PasswordAccount(0x10, u"alice", u"old secret")), 0);
  const std::shared_ptr<IInnermostData> data = NewData(accounts);
  ASSERT_NE(data, nullptr);
  const ByteVector blob = Blob(*data);

  {
    streams::test::CapturingTracer tracer;
    // Same id as the real master key but different material, so the key is found by id and then
    // fails authentication.
    MasterKey wrong = CountedKey<MasterKey>(16, 32, 0x02);
    wrong.id = Make<ByteVector>(Std(masterKey.id));
    const Outcome outcome = Reset(blob, u"new secret", wrong);
    EXPECT_LT(outcome.rc, 0);
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(Std(outcome.rawData), Std(blob));
    EXPECT_TRUE(outcome.masterKeyAfter.material.empty());  // consumed all the same
    EXPECT_TRUE(tracer.Contains("Failed to authenticate master key"));
  }
  {
    // Stored data that does not open: the master key stays with the caller.
    const ByteVector garbage = Make<ByteVector>(Bytes(20, 0x11));
    // Twenty bytes that Prepare cannot parse, so the call fails before the master key is touched.
    const Outcome outcome = Reset(garbage, u"new secret", masterKey);
    EXPECT_LT(outcome.rc, 0);
    EXPECT_TRUE(outcome.changed);
    // 32 is the material size the fixture gives masterKey in CountedKey<MasterKey>(16, 32, 0x01).
    EXPECT_EQ(outcome.masterKeyAfter.material.size(), 32u);
  }
  {
    // A user the data does not know.
    MasterKey key;
    ASSERT_EQ(key.assign_copy(masterKey), 0);
    ByteVector raw = Make<ByteVector>(Std(blob));
    bool changed = true;
    // An id counted from 0x99 matches no account in the data.
    EXPECT_LT(service->ResetUserPasswordIfSsoEnabledAndPasswordDifferent(Make<ByteVector>(Counting(16, 0x99)),
                                                                         SecureText(u"x"), key, raw, changed),
              0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Std(raw), Std(blob));
  }
}

// Calls the helper directly on bob, the token-only account, and expects a refusal that adds no
// credential.
TEST_F(SystemServiceActionsTest, APasswordIsNotSetForAnAccountWithoutPasswordCredential) {
  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);
  std::shared_ptr<ICredentialHelper> credentialHelper;
  ASSERT_EQ(utils->GetCredentialHelper(credentialHelper), 0);
  // Only the account helper, credential helper and factory are real. The other constructor
  // arguments are left empty or null, since this test reaches only SetPassword, which takes its
  // own id, text, key and data.
  PasswordChangingHelper helper(ByteVector{}, SecureText16{}, MasterKey{}, accountHelper, nullptr, credentialHelper,
                                factory);
  // Same id bytes as TokenAccount(0x20, ...) gives bob in AliceAndBob.
  const ByteVector bobId = Make<ByteVector>(Counting(16, 0x20));
  Account before;
  ASSERT_EQ(data->GetAccount(bobId, before), 0);
  streams::test::CapturingTracer tracer;
  EXPECT_EQ(helper.SetPassword(bobId, SecureText(u"x"), NewCredentialKey(0x66), *data), fde::auth::core::result::kPasswordAuthenticationNotAllowed);
  EXPECT_TRUE(tracer.Contains("Password authentication is not allowed"));
  Account after;
  ASSERT_EQ(data->GetAccount(bobId, after), 0);
  EXPECT_EQ(after.credentials.size(), before.credentials.size());
}

// The external key given to CreateNew unlocks the data and yields the very DEK and master key the
// data was made with.
TEST_F(SystemServiceActionsTest, KeysByTheMandatesExternalKeyAndNotByAnother) {
  const std::shared_ptr<IInnermostData> data = NewData(AliceAndBob());
  ASSERT_NE(data, nullptr);
  const ByteVector blob = Blob(*data);

  DataEncryptionKey gotDek;
  MasterKey gotMasterKey;
  ASSERT_EQ(service->GetDekAndMkByExternalKey(blob, externalKey, gotDek, gotMasterKey), 0);
  EXPECT_EQ(Std(gotDek.id), Std(dek.id));
  EXPECT_EQ(Std(gotDek.material), Std(dek.material));
  EXPECT_EQ(Std(gotMasterKey.id), Std(masterKey.id));
  EXPECT_EQ(Std(gotMasterKey.material), Std(masterKey.material));

  streams::test::CapturingTracer tracer;
  DataEncryptionKey noDek;
  MasterKey noMasterKey;
  // Matches the external key's id but not its material, so lookup by id succeeds and
  // authentication fails.
  Key other = CountedKey(16, 32, 0x33);
  other.id = Make<ByteVector>(Std(externalKey.id));
  EXPECT_LT(service->GetDekAndMkByExternalKey(blob, other, noDek, noMasterKey), 0);
  EXPECT_TRUE(tracer.Contains("Failed to authenticate by external key"));
  // On failure both outputs stay empty.
  EXPECT_FALSE(noDek.IsNotEmpty());
  EXPECT_FALSE(noMasterKey.IsNotEmpty());
}

// Create checks the factory first, then the clock argument; each null is reported with its own
// trace line.
TEST_F(SystemServiceActionsTest, BothCollaboratorsAreNeeded) {
  std::shared_ptr<ISystemServiceActions> out;
  streams::test::CapturingTracer tracer;
  EXPECT_EQ(DefaultSystemServiceActionsCreator::Create(nullptr, clock, out), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid authentication factory object"));
  EXPECT_EQ(DefaultSystemServiceActionsCreator::Create(factory, nullptr, out), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid system utils object"));
  // Failed creations leave out null.
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(DefaultSystemServiceActionsCreator::Create(factory, clock, out), 0);
  const std::shared_ptr<ISystemServiceActions> first = out;
  tracer.Clear();
  // A non-empty out is only traced as a warning. The call still succeeds and replaces the pointer
  // with a new object.
  ASSERT_EQ(DefaultSystemServiceActionsCreator::Create(factory, clock, out), 0);
  EXPECT_TRUE(tracer.Contains("Output pointer is not empty!"));
  EXPECT_NE(out, first);
}

}  // namespace
}  // namespace fde::auth::facade::test
