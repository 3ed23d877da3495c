// Account edits: new accounts and further credentials through the real credential helper,
// adding blocks (which retire the older keys of their type), deleting, purging, renaming,
// merging credential lists, and the last-update stamp that never moves back.
#include <string>
#include <vector>

#include "auth/facade/actions/account_helper.h"
#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/test/actions_test_support.h"

namespace fde::auth::facade::test {
namespace {

// One encrypted key for a hand-made credential. In these tests status 1 marks an active key and 2
// a deleted one, as the retire, purge and merge cases show.
struct KeySpec {
  const char* id;  // hex
  std::uint32_t status;
  int second = 0;  // of the creation time
};

// A credential made by hand; key ids and credential ids are short hex strings.
Credential MakeCredential(const char* id, std::uint32_t type, std::vector<KeySpec> keys) {
  Credential credential;
  // Ids are given as short hex strings; `Hex` turns them into bytes.
  credential.credentialId = Make<ByteVector>(Hex(id));
  credential.credentialType = type;
  for (const KeySpec& spec : keys) {
    EncryptedCredentialKey key;
    key.keyId = Make<ByteVector>(Hex(spec.id));
    // The key material simply repeats the key id; summaries show only the id and the status.
    key.encryptedKeyMaterial = Make<ByteVector>(Hex(spec.id));
    key.status = spec.status;
    // Every key gets the same date, so any ordering between keys rests on `second` alone. Keys
    // that leave it at 0 tie.
    key.creationTime = DateTime{2024, 0, 1, 0, 0, spec.second, 0, 0};
    // `append` returns 0 on success. A failure marks the test failed but still returns the
    // credential.
    EXPECT_EQ(credential.encryptedCredentialKeys.append(std::move(key)), 0);
  }
  return credential;
}

template <class... Credentials>
List<Credential> MakeList(Credentials&&... credentials) {
  List<Credential> list;
  const auto add = [&list](Credential&& credential) { EXPECT_EQ(list.append(std::move(credential)), 0); };
  (add(std::forward<Credentials>(credentials)), ...);
  (void)add;  // an empty list adds nothing
  return list;
}

// Takes the credential by value and returns the edited copy, so it can wrap MakeCredential inline.
Credential MustChange(Credential credential) {
  credential.credentialPolicy.mustChangeNextLogon = 1;
  return credential;
}

// "id/type/mustChange[keyId=status,...]" per credential, space separated.
std::string Summary(const List<Credential>& credentials) {
  std::string out;
  for (const Credential& credential : credentials) {
    if (!out.empty()) out += ' ';
    // Ids print as lowercase hex, so the expectations read "c1" for "C1". The fields are id, type
    // and must-change flag.
    out += ToHex(credential.credentialId) + "/" + std::to_string(credential.credentialType) + "/" +
           std::to_string(credential.credentialPolicy.mustChangeNextLogon) + "[";
    for (std::size_t i = 0; i < credential.encryptedCredentialKeys.size(); ++i) {
      const EncryptedCredentialKey& key = credential.encryptedCredentialKeys[i];
      if (i != 0) out += ',';
      out += ToHex(key.keyId) + "=" + std::to_string(key.status);
    }
    out += "]";
  }
  return out;
}

// Both helpers are real and share `ticking_` from ActionsTest. Stamps are compared with
// `ticking_->last`, and clock use is counted through `ticking_->reads`.
class AccountHelperTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The account helper is built on this credential helper, so credential ids follow that
    // helper's derivation.
    ASSERT_EQ(DefaultCredentialHelperCreator::Create(factory_, ticking_, credentialHelper_), 0);
    ASSERT_EQ(DefaultAccountHelperCreator::Create(factory_, credentialHelper_, ticking_, helper_), 0);
  }

  // An account holding the given credentials, last updated long ago.
  Account MakeAccount(List<Credential> credentials, std::u16string_view login = u"erin") {
    Account account;
    // The user id is fixed; only the credentials and the login name vary between tests.
    account.userId = Make<ByteVector>(Hex("5151"));
    account.userLoginName = Text16(login);
    // An old stamp makes any new stamp visible; edits that must not stamp leave it at kLongAgo.
    account.lastUpdateTime = kLongAgo;
    account.credentials = std::move(credentials);
    return account;
  }

  // Asks the credential helper for the id it derives from a login name, so expectations need not
  // hard-code ids.
  ByteVector LoginId(std::u16string_view login) {
    ByteVector id;
    EXPECT_EQ(credentialHelper_->SetCredentialId(Text16(login), id), 0);
    return id;
  }

  static constexpr DateTime kLongAgo{2020, 0, 1, 0, 0, 0, 0, 0};
  std::shared_ptr<ICredentialHelper> credentialHelper_;
  std::shared_ptr<IAccountHelper> helper_;
};

// Creating an account spends the DRBG parameters and stamps the account. A second password for the
// same login then joins the existing credential instead of adding one.
TEST_F(AccountHelperTest, NewAccountThenAnotherPassword) {
  DrbgParams params = Params();
  Account account;
  ASSERT_EQ(helper_->CreateAccountByPassword(Make<ByteVector>(Hex("0A0B")), Text16(u"Dave"), SecureText(u"first"),
                                             MakeKey(32, 1), params, account),
            0);
  EXPECT_TRUE(ParamsEmpty(params));
  EXPECT_EQ(ToHex(account.userId), "0a0b");
  EXPECT_EQ(Units(account.userLoginName), u"Dave");
  EXPECT_EQ(account.isDisabled, 0);
  EXPECT_EQ(account.isSsoEnabled, 0);
  EXPECT_EQ(account.lastUpdateTime, ticking_->last);
  ASSERT_EQ(account.credentials.size(), 1u);
  // The account was created as "Dave" yet carries the id derived from "dave", so that case
  // difference does not change the id.
  EXPECT_EQ(ToBytes(account.credentials[0].credentialId), ToBytes(LoginId(u"dave")));
  const ByteVector firstKeyId = Make<ByteVector>(ToBytes(account.credentials[0].encryptedCredentialKeys[0].keyId));

  // A policy the new block will replace.
  account.credentials[0].credentialPolicy = CredentialPolicy{0, 0, 1, 90};
  // The earlier call emptied the parameters, so the next block needs fresh ones.
  params = Params();
  ASSERT_EQ(helper_->SetPassword(SecureText(u"second"), MakeKey(32, 2), params, account), 0);
  ASSERT_EQ(account.credentials.size(), 1u) << "the same login: the same credential";
  const Credential& credential = account.credentials[0];
  ASSERT_EQ(credential.encryptedCredentialKeys.size(), 2u);
  EXPECT_EQ(ToBytes(credential.encryptedCredentialKeys[0].keyId), ToBytes(firstKeyId));
  // The old key keeps its place and turns deleted; the new key is appended as active.
  EXPECT_EQ(credential.encryptedCredentialKeys[0].status, 2u);
  EXPECT_EQ(credential.encryptedCredentialKeys[1].status, 1u);
  EXPECT_EQ(credential.credentialPolicy.canChangeCredential, 1);
  EXPECT_EQ(credential.credentialPolicy.allowSameCredential, 1);
  EXPECT_EQ(credential.credentialPolicy.mustChangeNextLogon, 0);
  EXPECT_EQ(credential.credentialPolicy.expirationPeriod, 0u);
  EXPECT_EQ(account.lastUpdateTime, ticking_->last);
}

// A token block retires the active keys of every token credential but leaves password keys alone.
// Its id matches no existing credential, so it is appended as a fourth one.
TEST_F(AccountHelperTest, TokenBlockRetiresTokenAndCertificateKeysOnly) {
  TokenPtr token;
  ByteVector tokenKeyId;
  TakeToken(token, tokenKeyId);
  Account account = MakeAccount(MakeList(MakeCredential("01", credential_type::kPassword, {{"A1", 1}}),
                                 MakeCredential("C1", credential_type::kToken, {{"B1", 1}}),
                                 MakeCredential("D1", credential_type::kToken, {{"E1", 1}, {"E2", 2}})));
  DrbgParams params = Params();
  ASSERT_EQ(helper_->SetToken(token, tokenKeyId, MakeKey(32, 3), params, account), 0);
  ASSERT_EQ(account.credentials.size(), 4u);
  EXPECT_EQ(account.credentials[0].encryptedCredentialKeys[0].status, 1u) << "password keys stay";
  EXPECT_EQ(account.credentials[1].encryptedCredentialKeys[0].status, 2u);
  EXPECT_EQ(account.credentials[2].encryptedCredentialKeys[0].status, 2u);
  EXPECT_EQ(account.credentials[3].credentialType, credential_type::kToken);
  EXPECT_EQ(account.credentials[3].encryptedCredentialKeys[0].status, 1u);
}

// Adding a block: every active key of its type retires, the last credential with its id
// takes its keys and policy, a new id is appended.
TEST_F(AccountHelperTest, AddCredentialBlock) {
  // Two credentials share id C1, the first active and the second already deleted, to show which
  // one a block joins.
  const auto start = [&] {
    return MakeAccount(MakeList(MakeCredential("01", 1, {{"A1", 1}}), MakeCredential("02", 1, {{"A2", 1}}),
                        MakeCredential("C1", 2, {{"B1", 1}}), MakeCredential("D1", 2, {{"E1", 1}, {"E2", 2}}),
                        MakeCredential("C1", 2, {{"B2", 2}})));
  };
  struct Case {
    const char* name;
    Credential block;
    const char* expected;
  };
  // Worked case one: the block for 01 retires both active password keys, a1 and a2, and joins
  // credential 01, which also takes its must-change policy; token keys stay active. In case three
  // the block joins the last C1 entry, giving b2, f3 and f4, while the first C1 only has b1
  // retired.
  Case cases[] = {
      {"password block for the first password credential", MakeCredential("01", 1, {{"F1", 1}}),
       "01/1/1[a1=2,f1=1] 02/1/0[a2=2] c1/2/0[b1=1] d1/2/0[e1=1,e2=2] c1/2/0[b2=2]"},
      {"token block under a new id", MakeCredential("99", 2, {{"F2", 1}}),
       "01/1/0[a1=1] 02/1/0[a2=1] c1/2/0[b1=2] d1/2/0[e1=2,e2=2] c1/2/0[b2=2] 99/2/1[f2=1]"},
      {"token block for an id listed twice", MakeCredential("C1", 2, {{"F3", 2}, {"F4", 1}}),
       "01/1/0[a1=1] 02/1/0[a2=1] c1/2/0[b1=2] d1/2/0[e1=2,e2=2] c1/2/1[b2=2,f3=2,f4=1]"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account account = start();
    // Must-change set: the summary shows which credential took the block's policy.
    c.block.credentialPolicy = CredentialPolicy{1, 0, 1, 30};
    ASSERT_EQ(helper_->AddCredentialBlock(c.block, account), 0);
    EXPECT_EQ(Summary(account.credentials), c.expected);
    EXPECT_EQ(account.lastUpdateTime, ticking_->last);
  }

  // A block with no active key, whether it holds only deleted keys or none at all, is refused
  // before the clock is read. The account is left unchanged.
  for (std::vector<KeySpec> keys : {std::vector<KeySpec>{{"F5", 2}}, std::vector<KeySpec>{}}) {
    Account account = start();
    Credential block = MakeCredential("01", 1, keys);
    const int reads = ticking_->reads;
    EXPECT_EQ(helper_->AddCredentialBlock(block, account), ulo::result::kInvalidArgument);
    EXPECT_TRUE(Traced("No active key found"));
    EXPECT_EQ(Summary(account.credentials), Summary(start().credentials));
    EXPECT_EQ(account.lastUpdateTime, kLongAgo);
    EXPECT_EQ(ticking_->reads, reads);
  }
}

TEST_F(AccountHelperTest, DeletingAndPurging) {
  const auto start = [&] {
    return MakeAccount(MakeList(MakeCredential("01", 1, {{"A1", 2}, {"A2", 1}}), MakeCredential("C1", 2, {{"B1", 2}}),
                        MakeCredential("01", 2, {{"B2", 1}}), MakeCredential("D1", 2, {})));
  };
  Account account = start();
  // Deleting by an unknown id fails with kNotFound and leaves the stamp as it was.
  EXPECT_EQ(helper_->DeleteCredentialBlock(Make<ByteVector>(Hex("77")), account), ulo::result::kNotFound);
  EXPECT_EQ(account.lastUpdateTime, kLongAgo) << "an absent id stamps nothing";

  // Deleting by a type that no credential has succeeds and removes nothing, but it still stamps.
  EXPECT_EQ(helper_->DeleteCredentialBlock(std::uint32_t{9}, account), 0);
  EXPECT_EQ(account.lastUpdateTime, ticking_->last) << "an absent type still stamps";
  EXPECT_EQ(Summary(account.credentials), Summary(start().credentials));

  // Deleting by id 01 removes both the password and the token credential with that id.
  ASSERT_EQ(helper_->DeleteCredentialBlock(Make<ByteVector>(Hex("01")), account), 0);
  EXPECT_EQ(Summary(account.credentials), "c1/2/0[b1=2] d1/2/0[]") << "every credential of the id, any type";

  account = start();
  // Deleting by type removes every token credential, including D1 with no keys, and keeps the
  // password credential.
  ASSERT_EQ(helper_->DeleteCredentialBlock(credential_type::kToken, account), 0);
  EXPECT_EQ(Summary(account.credentials), "01/1/0[a1=2,a2=1]");

  account = start();
  // Purging drops each deleted key, then each credential left without keys. C1 held only a deleted
  // key and D1 held none, so both go, while 01 keeps a2 and the second 01 keeps b2.
  ASSERT_EQ(helper_->PurgeDeletedCredentialBlocks(account), 0);
  EXPECT_EQ(Summary(account.credentials), "01/1/0[a2=1] 01/2/0[b2=1]");
  EXPECT_EQ(account.lastUpdateTime, kLongAgo) << "purging stamps nothing";

  // With every key deleted, purging empties the credential list.
  account = MakeAccount(MakeList(MakeCredential("01", 1, {{"A1", 2}}), MakeCredential("C1", 2, {{"B1", 2}, {"B2", 2}})));
  ASSERT_EQ(helper_->PurgeDeletedCredentialBlocks(account), 0);
  EXPECT_TRUE(account.credentials.empty());
}

TEST_F(AccountHelperTest, ChangeLoginNameMovesOnlyTheLoginsCredentials) {
  const ByteVector erin = LoginId(u"erin");
  // The first credential's id is the one derived from "erin", the account's current login; C1 is
  // unrelated to the login.
  Account account = MakeAccount(MakeList(MakeCredential(ToHex(erin).c_str(), 1, {{"A1", 1}}),
                                 MakeCredential("C1", 2, {{"B1", 1}})));
  // Renaming re-derives only that credential's id, from the new name; C1 keeps its id.
  ASSERT_EQ(helper_->ChangeLoginName(Text16(u"Frank"), account), 0);
  EXPECT_EQ(Units(account.userLoginName), u"Frank");
  EXPECT_EQ(ToBytes(account.credentials[0].credentialId), ToBytes(LoginId(u"frank")));
  EXPECT_EQ(ToHex(account.credentials[1].credentialId), "c1");
  EXPECT_EQ(account.lastUpdateTime, ticking_->last);

  account.lastUpdateTime = kLongAgo;
  ASSERT_EQ(helper_->ChangeLoginName(Text16(u"Frank"), account), 0);
  EXPECT_EQ(account.lastUpdateTime, ticking_->last) << "the same name still stamps";

  const int reads = ticking_->reads;
  // An empty name is refused without reading the clock or changing the account.
  EXPECT_EQ(helper_->ChangeLoginName(Text16(u""), account), ulo::result::kInvalidArgument);
  EXPECT_TRUE(Traced("Empty login name"));
  EXPECT_EQ(Units(account.userLoginName), u"Frank");
  EXPECT_EQ(ticking_->reads, reads);
}

TEST_F(AccountHelperTest, MergeCredentials) {
  struct Case {
    const char* name;
    List<Credential> incoming;
    List<Credential> base;
    const char* expected;
    std::uint8_t changed;
  };
  // Worked case "the latest survives": three active keys with seconds 1, 7 and 4 leave only A2,
  // the latest, active and turn the other two deleted, which counts as a change. With equal
  // seconds, the first key listed stays active. A credential of another type but the same id
  // merges its keys into the base credential.
  Case cases[] = {
      {"identical lists", MakeList(MakeCredential("01", 1, {{"A1", 2}, {"A2", 1}})),
       MakeList(MakeCredential("01", 1, {{"A1", 2}, {"A2", 1}})), "01/1/0[a1=2,a2=1]", 0},
      {"a new credential", MakeList(MakeCredential("02", 2, {{"B1", 1}})), MakeList(MakeCredential("01", 1, {{"A1", 1}})),
       "01/1/0[a1=1] 02/2/0[b1=1]", 1},
      {"a new key, later than the active one", MakeList(MakeCredential("01", 1, {{"A2", 1, 5}})),
       MakeList(MakeCredential("01", 1, {{"A1", 1, 1}})), "01/1/0[a1=2,a2=1]", 1},
      {"a deletion travels", MakeList(MakeCredential("01", 1, {{"A1", 2}})),
       MakeList(MakeCredential("01", 1, {{"A1", 1}})), "01/1/0[a1=2]", 1},
      {"a deleted key stays deleted", MakeList(MakeCredential("01", 1, {{"A1", 1}})),
       MakeList(MakeCredential("01", 1, {{"A1", 2}})), "01/1/0[a1=2]", 0},
      {"must-change alone is no change", MakeList(MustChange(MakeCredential("01", 1, {{"A1", 1}}))),
       MakeList(MakeCredential("01", 1, {{"A1", 1}})), "01/1/1[a1=1]", 0},
      {"equal creation times: the first stays", MakeList(),
       MakeList(MakeCredential("01", 1, {{"A1", 1, 3}, {"A2", 1, 3}})), "01/1/0[a1=1,a2=2]", 1},
      {"the latest survives", MakeList(),
       MakeList(MakeCredential("01", 1, {{"A1", 1, 1}, {"A2", 1, 7}, {"A3", 1, 4}})), "01/1/0[a1=2,a2=1,a3=2]", 1},
      {"the type is not compared", MakeList(MakeCredential("01", 2, {{"B1", 2}})),
       MakeList(MakeCredential("01", 1, {{"A1", 1}})), "01/1/0[a1=1,b1=2]", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List<Credential>& incoming = c.incoming;
    const List<Credential>& base = c.base;
    const std::string baseBefore = Summary(base);
    // `out` starts non-empty and `changed` starts at 7, to show that both are overwritten rather
    // than appended to or left alone.
    List<Credential> out = MakeList(MakeCredential("EE", 1, {}));
    std::uint8_t changed = 7;
    ASSERT_EQ(helper_->MergeCredentials(incoming, base, out, changed), 0);
    EXPECT_EQ(Summary(out), c.expected);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(Summary(base), baseBefore) << "the base list is read only";
  }
  EXPECT_EQ(ticking_->reads, 0) << "merging stamps nothing";
}

// As the expectations show, `out` becomes a copy of the second list alone, and `secondOut` ends up
// empty.
TEST_F(AccountHelperTest, MergeCredentialListsCopiesTheSecondList) {
  const List<Credential> first = MakeList(MakeCredential("01", 1, {{"A1", 1}}));
  const List<Credential> second = MakeList(MakeCredential("02", 2, {{"B1", 2}}));
  List<Credential> out = MakeList(MakeCredential("EE", 1, {}));
  List<Credential> secondOut = MakeList(MakeCredential("FF", 1, {}));
  ASSERT_EQ(helper_->MergeCredentialLists(first, second, out, secondOut), 0);
  EXPECT_EQ(Summary(out), "02/2/0[b1=2]");
  EXPECT_TRUE(secondOut.empty());
}

TEST_F(AccountHelperTest, ClockGoingBackwardsKeepsTheLaterTime) {
  Account account = MakeAccount(MakeList(MakeCredential("01", 1, {{"A1", 1}})));
  // The stored stamp lies after the clock's time, so a stamping edit keeps it and traces both
  // times.
  account.lastUpdateTime = DateTime{2030, 0, 2, 3, 4, 5, 6, 0};
  ASSERT_EQ(helper_->DeleteCredentialBlock(std::uint32_t{9}, account), 0);
  EXPECT_EQ(account.lastUpdateTime, (DateTime{2030, 0, 2, 3, 4, 5, 6, 0}));
  EXPECT_TRUE(Traced("): Current: 2025.06.17-09:30:00,000,000, Last Update: 2030.01.02-03:04:05,006,000."));

  // With the clock failing, the edit fails with the clock's code and the type-1 credential is not
  // deleted, so the stamp is taken before the edit.
  ticking_->failure = ulo::result::kMethodNotFound;
  EXPECT_EQ(helper_->DeleteCredentialBlock(std::uint32_t{1}, account), ulo::result::kMethodNotFound);
  EXPECT_TRUE(Traced("Failed to get current date time"));
  EXPECT_EQ(account.credentials.size(), 1u) << "a failed stamp leaves the account as it was";
}

// A failed edit leaves the caller's account exactly as it was.
TEST_F(AccountHelperTest, FailedEditsLeaveTheAccount) {
  Account account = MakeAccount(MakeList(MakeCredential("01", 1, {{"A1", 1}})));
  DrbgParams params = Params();
  // These inputs are refused with kInvalidArgument, and the account must keep its credential and
  // its old stamp.
  EXPECT_EQ(helper_->SetPassword(SecureText(u"pw"), MakeKey(16, 1), params, account), ulo::result::kInvalidArgument);
  EXPECT_TRUE(Traced("Failed to set password credential"));
  EXPECT_EQ(Summary(account.credentials), "01/1/0[a1=1]");
  EXPECT_EQ(account.lastUpdateTime, kLongAgo);

  // The account already has a login name; a failed creation must not overwrite it.
  Account created = MakeAccount(List<Credential>{});
  EXPECT_EQ(helper_->CreateAccountByPassword(Make<ByteVector>(Hex("01")), Text16(u"gus"), SecureText(u"pw"),
                                             MakeKey(16, 1), params, created),
            ulo::result::kInvalidArgument);
  bool trailingBlank = false;
  // A trace line must end exactly with the text, trailing space included, so nothing is printed
  // after "account ".
  for (const std::string& line : tracer_.Lines()) {
    const std::string text = "Failed to set password for account ";
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
      trailingBlank = true;
  }
  EXPECT_TRUE(trailingBlank);
  EXPECT_EQ(Units(created.userLoginName), u"erin");
}

}  // namespace
}  // namespace fde::auth::facade::test
