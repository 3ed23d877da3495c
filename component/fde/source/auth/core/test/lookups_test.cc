// Account and user lookups: the filters and the order of matches, the mapping of a match
// to the decrypted records (3.3 data without user id hashes included), and the account
// list functions.

#include "auth/core/lookups/account_helper.h"
#include "auth/core/lookups/users_helper.h"
#include "lookup_test_support.h"

namespace fde::auth::core::test {
namespace {

using insensitive::AccountHelper;
using sensitive::UsersHelper;

// The account list trace expects kSidB printed as 0xB0, 0xB1, 0xB2 and so on.
const Bytes kSidA = Counting(28, 0xA0);
const Bytes kSidB = Counting(28, 0xB0);
// The system sid has 16 bytes, while the user sids have 28.
const Bytes kSystemSid = Bytes(16, 0x73);
// A credential in every stored account carries this id, so a lookup by it crosses all three
// accounts.
const Bytes kShared = Text("shared-login");
const Bytes kToken = Text("token-key");

class LookupsTest : public fde::crypto::test::RealModuleTest {
 protected:
  // Three stored accounts, in this order: user A (type 1) with a type-1 credential holding k1, k2
  // (status 2) and k3 plus a type-3 token credential holding k4; the system account (type 2) with
  // a type-5 credential holding k5; user B (type 1) holding k6. The expected match lists below
  // follow this order.
  void SetUp() override {
    RealModuleTest::SetUp();
    ASSERT_EQ(accounts.append(StoredAccount(1, kSidA,
                                            StoredCredential(1, kShared, StoredKey(1, Text("k1")), StoredKey(2, Text("k2")),
                                                             StoredKey(1, Text("k3"))),
                                            StoredCredential(3, kToken, StoredKey(1, Text("k4"))))),
              0);
    ASSERT_EQ(accounts.append(StoredAccount(2, kSystemSid, StoredCredential(5, kShared, StoredKey(1, Text("k5"))))), 0);
    ASSERT_EQ(accounts.append(StoredAccount(1, kSidB, StoredCredential(1, kShared, StoredKey(1, Text("k6"))))), 0);
  }

  // The key of account a, credential c, key k.
  const insensitive::EncryptedKey* Key(std::size_t a, std::size_t c, std::size_t k) const {
    // Tests compare match pointers with these addresses, so nothing may be appended to accounts
    // after SetUp.
    return &accounts[a].credentials[c].encryptedKeys[k];
  }

  List<insensitive::Account> accounts;
};

// A filter of 0 lets every value through, as the first case shows by returning every key under the
// shared id. k4 never matches the shared id because it sits under the token credential. Matches
// come in list order: account, then credential, then key.
TEST_F(LookupsTest, FiltersAndOrderOfMatches) {
  const auto k1 = Key(0, 0, 0), k2 = Key(0, 0, 1), k3 = Key(0, 0, 2), k4 = Key(0, 1, 0), k5 = Key(1, 0, 0),
             k6 = Key(2, 0, 0);
  const struct {
    const char* what;
    bool byAccount;
    Bytes id;
    std::uint32_t accountType, credentialType, status;
    std::vector<const insensitive::EncryptedKey*> keys;
  } cases[] = {
      {"all filters 0, a shared id", false, kShared, 0, 0, 0, {k1, k2, k3, k5, k6}},
      {"active password keys of users", false, kShared, 1, 1, 1, {k1, k3, k6}},
      {"deleted keys only", false, kShared, 0, 0, 2, {k2}},
      {"the system account's mandate", false, kShared, 2, 5, 1, {k5}},
      {"an id nobody has", false, Text("nobody"), 0, 0, 0, {}},
      {"every credential of an account", true, kSidA, 0, 0, 0, {k1, k2, k3, k4}},
      {"token credentials of an account", true, kSidA, 1, 3, 0, {k4}},
      {"user filter on the system sid", true, kSystemSid, 1, 0, 0, {}},
      {"active keys of the second user", true, kSidB, 1, 1, 1, {k6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AccountHelper::Matches matches;
    // The preset entry shows that the lookups append after what is already there. Hence the
    // expected size is one more than the key count, and expected key i is compared with entry i +
    // 1.
    ASSERT_EQ(matches.append(AccountHelper::Match{}), 0);  // appended to, never cleared
    const ByteVector id = Vec(c.id);
    const ulo::ResultCode rc =
        c.byAccount ? AccountHelper::FindByAccountId(accounts, c.accountType, c.credentialType, c.status, id, matches)
                    : AccountHelper::FindByCredentialId(accounts, c.accountType, c.credentialType, c.status, id,
                                                        matches);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(matches.size(), c.keys.size() + 1);
    EXPECT_EQ(matches[0].key, nullptr);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const AccountHelper::Match& m = matches[i + 1];
      EXPECT_EQ(m.key, c.keys[i]) << i;
      // The triple is consistent: the key belongs to the credential, the credential to the account.
      EXPECT_TRUE(m.key >= m.credential->encryptedKeys.begin() && m.key < m.credential->encryptedKeys.end());
      EXPECT_TRUE(m.credential >= m.account->credentials.begin() && m.credential < m.account->credentials.end());
    }
  }
}

// The decrypted list mirrors the stored one, except that user B's credential id is "other" instead
// of the shared id.
TEST_F(LookupsTest, FindMapsAMatchToTheDecryptedRecords) {
  List<sensitive::Account> decrypted;
  ASSERT_EQ(decrypted.append(PlainAccount(1, kSidA, PlainCredential(1, kShared, {Text("k1"), Text("k2"), Text("k3")}),
                                          PlainCredential(3, kToken, {Text("k4")}))),
            0);
  ASSERT_EQ(decrypted.append(PlainAccount(2, kSystemSid, PlainCredential(5, kShared, {Text("k5")}))), 0);
  ASSERT_EQ(decrypted.append(PlainAccount(1, kSidB, PlainCredential(1, Text("other"), {Text("k6")}))), 0);

  // The result is preset to a non-null account to show that an empty match resets all three
  // pointers to null and still returns 0.
  UsersHelper::Match result{&decrypted[0], nullptr, nullptr};
  ASSERT_EQ(UsersHelper::Find(decrypted, AccountHelper::Match{}, result), 0);
  EXPECT_TRUE(result.account == nullptr && result.credential == nullptr && result.key == nullptr);

  // k3 is the third key of A's shared credential, so the decrypted answer is key index 2 of A's
  // first authentication item. The trace shows that at least one decrypted account was skipped
  // because its sid hash differs from that of A.
  const AccountHelper::Match third{&accounts[0], &accounts[0].credentials[0], Key(0, 0, 2)};
  ASSERT_EQ(UsersHelper::Find(decrypted, third, result), 0);
  EXPECT_EQ(result.account, &decrypted[0]);
  EXPECT_EQ(result.credential, &decrypted[0].authenticationItems[0]);
  EXPECT_EQ(result.key, &decrypted[0].authenticationItems[0].encryptedKeys[2]);
  EXPECT_NE(tracer_.Find("Account has different hashed user id! Skipped"), "");

  // Data from format 3.3 has no user id hashes: every account passes the user id test, and
  // the answer is the account that holds the credential, not the last one of the list.
  insensitive::Account legacy = StoredAccount(1, {}, StoredCredential(1, kShared, StoredKey(1, Text("k2"))));
  // StoredAccount hashes even an empty sid, so the hash is cleared here to look like 3.3 data.
  legacy.hashedUserId = ByteVector();
  tracer_.Clear();
  ASSERT_EQ(UsersHelper::Find(decrypted,
                              AccountHelper::Match{&legacy, &legacy.credentials[0], &legacy.credentials[0].encryptedKeys[0]},
                              result),
            0);
  EXPECT_NE(tracer_.Find("Account has empty hashed user id! (v33 compatibility)"), "");
  // The system account also has a shared-id credential, but only with k5. The match therefore has
  // to be settled by the key id, which gives A and key index 1 (k2).
  EXPECT_EQ(result.account, &decrypted[0]) << "not the system account, whose credential lacks the key";
  EXPECT_EQ(result.credential, &decrypted[0].authenticationItems[0]);
  EXPECT_EQ(result.key, &decrypted[0].authenticationItems[0].encryptedKeys[1]);

  // Only user B, the third decrypted account, holds a credential with the id "other".
  insensitive::Account legacyOther = StoredAccount(1, {}, StoredCredential(1, Text("other"), StoredKey(1, Text("k6"))));
  legacyOther.hashedUserId = ByteVector();
  ASSERT_EQ(UsersHelper::Find(decrypted,
                              AccountHelper::Match{&legacyOther, &legacyOther.credentials[0],
                                                   &legacyOther.credentials[0].encryptedKeys[0]},
                              result),
            0);
  EXPECT_EQ(result.account, &decrypted[2]);
  EXPECT_EQ(result.key, &decrypted[2].authenticationItems[0].encryptedKeys[0]);

  // The token credential is A's second authentication item, so the answer is found at index 1 and
  // not 0.
  insensitive::Account legacyFirst = StoredAccount(1, {}, StoredCredential(3, kToken, StoredKey(1, Text("k4"))));
  legacyFirst.hashedUserId = ByteVector();
  ASSERT_EQ(UsersHelper::Find(decrypted,
                              AccountHelper::Match{&legacyFirst, &legacyFirst.credentials[0],
                                                   &legacyFirst.credentials[0].encryptedKeys[0]},
                              result),
            0);
  EXPECT_EQ(result.account, &decrypted[0]) << "the first account holds the token credential";
  EXPECT_EQ(result.key, &decrypted[0].authenticationItems[1].encryptedKeys[0]);
}

// The list holds A with two shared-id credentials of types 1 and 3; a type-2 account and a type-1
// account that share sid B; and a type-1 account with the system sid.
TEST_F(LookupsTest, AccountListFunctions) {
  List<sensitive::Account> list;
  ASSERT_EQ(list.append(PlainAccount(1, kSidA, PlainCredential(1, kShared, {}), PlainCredential(3, kShared, {}))), 0);
  ASSERT_EQ(list.append(PlainAccount(2, kSidB, PlainCredential(5, kShared, {}))), 0);
  ASSERT_EQ(list.append(PlainAccount(1, kSidB, PlainCredential(1, Text("x"), {}))), 0);
  ASSERT_EQ(list.append(PlainAccount(1, kSystemSid, PlainCredential(1, kShared, {}))), 0);

  // Accounts are counted by sid whatever their type, so both sid-B accounts count.
  EXPECT_EQ(sensitive::CountAccountsWithSid(list, Vec(kSidB)), 2u);
  // A and the type-2 sid-B account each carry the shared id; the type-1 sid-B account only has
  // "x".
  EXPECT_EQ(sensitive::CountOtherAccountsWithCredentialId(Vec(kSystemSid), list, Vec(kShared)), 2u)
      << "A once although two of its credentials carry the id, the given sid never";
  // The first account with the sid is returned whatever its type; an unknown sid gives end().
  EXPECT_EQ(sensitive::FindAccountBySid(list, Vec(kSidB)), &list[1]);
  EXPECT_EQ(sensitive::FindAccountBySid(list, Vec(Text("none"))), list.end());

  // Removing A moves the type-2 sid-B account to the front. Delete returns 0 after a removal and 1
  // when the sid is absent or no account with that sid has the given type.
  EXPECT_EQ(UsersHelper::Delete(1, Vec(kSidA), list), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].accountType, 2u);
  EXPECT_EQ(UsersHelper::Delete(1, Vec(Text("none")), list), 1);
  EXPECT_EQ(UsersHelper::Delete(3, Vec(kSidB), list), 1) << "no account of that type";
  ASSERT_EQ(list.size(), 3u);

  tracer_.Clear();
  // Only the type-1 sid-B account goes; the type-2 one with the same sid stays first, followed by
  // the system account.
  EXPECT_EQ(UsersHelper::Delete(1, Vec(kSidB), list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ToBytes(list[0].sid), kSidB);
  EXPECT_EQ(ToBytes(list[1].sid), kSystemSid);
  EXPECT_NE(tracer_.Find("Found 1 records for SID {0xB0, 0xB1, 0xB2,"), "");
}

}  // namespace
}  // namespace fde::auth::core::test
