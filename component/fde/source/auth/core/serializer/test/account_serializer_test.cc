// Accounts: round trips with their credentials, the section's login bytes and optional
// items, the account type kept only in the clear, and a damaged login or account.

#include "auth/core/serializer/v50/account_serializer.h"

#include "auth/core/serializer/context/record_helpers.h"
#include "sensitive_test_support.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::AccountSerializer;

// Builds the account shared by the tests: one password credential, and under `withOptional` a
// first name and three custom bytes. The round trip compares the loaded fields against these
// values.
sensitive::Account SampleAccount(bool withOptional) {
  sensitive::Account account;
  account.sid = Vec(Pattern(28, 1));
  account.accountType = account_type::kUser;
  account.loginName = Text16(u"ab");
  account.policies.isSsoEnabled = 1;
  if (withOptional) {
    account.attributes.userFirstName = Text16(u"Ann");
    account.customData = Vec(Bytes{1, 2, 3});
  }
  account.lastUpdateTime = fde::system::DateTime{2025, 2, 3, 4, 5, 6, 7, 0};
  sensitive::Credential credential;
  credential.credentialType = credential_type::kPassword;
  credential.credentialId = Vec(Pattern(8, 9));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void. A non-zero code from append fails the test but still returns the account.
  EXPECT_EQ(account.authenticationItems.append(std::move(credential)), 0);
  return account;
}

// The (name, data) pairs of an account's decrypted section.
std::vector<std::pair<Bytes, Bytes>> SectionItems(const Bytes& section) {
  // Parses the decrypted section as a plain item collection, so the tests can see item names and
  // raw data without the account serializer.
  ItemList items;
  EXPECT_EQ(SerializableItemHelper::LoadCollection(InputOver(section), items, nullptr, nullptr), 0);
  return Pairs(items);
}

// Keeps the order of the items, so comparing the result with an expected list also checks the
// order in which items are written.
std::vector<Bytes> Names(const std::vector<std::pair<Bytes, Bytes>>& pairs) {
  std::vector<Bytes> names;
  for (const auto& [name, data] : pairs) names.push_back(name);
  return names;
}

using AccountSerializerTest = SensitiveSerializerTest;

TEST_F(AccountSerializerTest, RoundTripsWithItsCredentials) {
  for (const std::uint32_t options : kOptionsUsed) {
    SCOPED_TRACE(options);
    const sensitive::Account account = SampleAccount(true);
    insensitive::Account first;
    insensitive::Account second;
    // Two saves of the same account: only the first result's bytes are read back later, and the
    // second exists to compare IVs and sizes.
    const Bytes stored = SaveBoth<AccountSerializer>(account, first, options);
    SaveBoth<AccountSerializer>(account, second, options);
    // Each save draws a new IV, but the ciphertext length depends only on the content, so both
    // saves give equal sizes.
    EXPECT_NE(ToStd(first.encryptedSensitiveDataIv), ToStd(second.encryptedSensitiveDataIv));
    EXPECT_EQ(first.encryptedSensitiveData.size(), second.encryptedSensitiveData.size());
    ByteVector hash;
    // hashedUserId is the hash of the SID alone, so both saves must match it even though their IVs
    // differ.
    ASSERT_EQ(SecurityHelper::UserIdHasher(account.sid, hash), 0);
    EXPECT_EQ(ToStd(first.hashedUserId), ToStd(hash));
    EXPECT_EQ(ToStd(second.hashedUserId), ToStd(hash));
    // The account type is written to the clear record, not only into the encrypted section.
    EXPECT_EQ(first.accountType, account_type::kUser);

    insensitive::Account read;
    sensitive::Account loaded;
    ASSERT_EQ(LoadBoth<AccountSerializer>(stored, read, loaded, options), 0);
    EXPECT_EQ(ToStd(loaded.sid), ToStd(account.sid));
    EXPECT_EQ(loaded.accountType, account_type::kUser);
    EXPECT_EQ(Units(loaded.loginName), u"ab");
    EXPECT_EQ(loaded.policies.isSsoEnabled, 1);
    EXPECT_EQ(Units(loaded.attributes.userFirstName), u"Ann");
    EXPECT_EQ(ToStd(loaded.customData), (Bytes{1, 2, 3}));
    EXPECT_EQ(loaded.lastUpdateTime, account.lastUpdateTime);
    ASSERT_EQ(loaded.authenticationItems.size(), 1u);
    EXPECT_EQ(ToStd(loaded.authenticationItems[0].credentialId), Pattern(8, 9));
  }
}

// The login is stored high byte first without terminator; the account type only in the
// clear; "attributes" and "custom-data" left out when empty under option 1.
TEST_F(AccountSerializerTest, SectionHoldsTheLoginBytesAndTheOptionalItems) {
  // Option 0 writes "attributes" and "custom-data" even when they are empty. Option 1 drops them
  // only when they are empty, so the third row, with data present, keeps all six names.
  const struct {
    std::uint32_t options;
    bool withOptional;
    std::vector<const char*> names;
  } cases[] = {
      {1, false, {"sid", "login-name", "policies", "last-update-time"}},
      {0, false, {"sid", "login-name", "policies", "attributes", "custom-data", "last-update-time"}},
      {1, true, {"sid", "login-name", "policies", "attributes", "custom-data", "last-update-time"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.withOptional);
    insensitive::Account record;
    SaveBoth<AccountSerializer>(SampleAccount(c.withOptional), record, c.options);
    const auto items = SectionItems(OpenSslSection(record.encryptedSensitiveDataIv, record.encryptedSensitiveData));
    std::vector<Bytes> expected;
    for (const char* name : c.names) expected.push_back(Name(name));
    EXPECT_EQ(Names(items), expected);
    // items[1] is "login-name" in every row. 'a' is the unit 0x0061, written high byte first as 00
    // 61, with no terminating unit after 'b'.
    EXPECT_EQ(items[1].second, (Bytes{0x00, 0x61, 0x00, 0x62}));
  }
}

// Under option 1 absent optional items leave the fields as they were; without it they are
// missing items.
TEST_F(AccountSerializerTest, AbsentOptionalItemsNeedOptionOne) {
  insensitive::Account record;
  // Saved under option 1 without optional data, so the stored section lacks "attributes" and
  // "custom-data".
  const Bytes stored = SaveBoth<AccountSerializer>(SampleAccount(false), record, 1);
  for (const std::uint32_t options : {0u, 1u}) {
    insensitive::Account read;
    sensitive::Account loaded;
    // Preset values show whether loading touched these fields: under option 1 they must survive
    // unchanged.
    loaded.attributes.userLastName = Text16(u"kept");
    loaded.customData = Vec(Bytes{9});
    const ulo::ResultCode rc = LoadBoth<AccountSerializer>(stored, read, loaded, options);
    if (options == 0) {
      // Without option 1 every item is required, so the first missing one fails the load with
      // kNotFound.
      EXPECT_EQ(rc, ulo::result::kNotFound);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(Units(loaded.attributes.userLastName), u"kept");
      EXPECT_EQ(ToStd(loaded.customData), Bytes{9});
    }
  }
}

// A login of an odd byte count, an IV of another length and an unknown item in the section.
TEST_F(AccountSerializerTest, DamagedSectionsAreRefused) {
  insensitive::Account saved;
  SaveBoth<AccountSerializer>(SampleAccount(true), saved, 0);
  // Decrypts the saved section and edits its login item to three bytes. That odd count cannot
  // split into whole UTF-16 units, and the edited list is saved again as a new section.
  const Bytes section = OpenSslSection(saved.encryptedSensitiveDataIv, saved.encryptedSensitiveData);
  ItemList items;
  ASSERT_EQ(SerializableItemHelper::LoadCollection(InputOver(section), items, nullptr, nullptr), 0);
  items[1].data() = Vec(Bytes{0x00, 0x61, 0x00});
  ByteVector oddLogin;
  ASSERT_EQ(SerializableItemHelper::SaveCollection(items, oddLogin), 0);

  const struct {
    const char* what;
    Bytes section;
    std::size_t ivSize;
    std::uint32_t options;
    ulo::ResultCode rc;
    const char* text;
  } cases[] = {
      {"3-byte login", ToStd(oddLogin), 16, 7, ulo::result::kNotMatched, "Failed to convert login"},
      {"15-byte IV", section, 15, 7, ulo::result::kInvalidArgument, "Iv size is invalid! Expected: 16, Provided: 15"},
      {"17-byte IV", section, 17, 7, ulo::result::kInvalidArgument, "Iv size is invalid! Expected: 16, Provided: 17"},
      {"extra item", WithExtraItem(section), 16, 5, ulo::result::kMoreThan, "Unknown fields are found!"},
      {"extra item allowed", WithExtraItem(section), 16, 2, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    insensitive::Account record;
    // The clear record says kSystem. The success row checks that the loaded account takes this
    // type rather than anything from the section.
    record.accountType = account_type::kSystem;
    // Only the IV field's length varies per case. The section is always encrypted with the 16-byte
    // iv16, so with ivSize 16 the field equals iv16 and decryption works.
    record.encryptedSensitiveDataIv = Vec(Pattern(c.ivSize, 3));
    ByteVector iv16 = Vec(Pattern(16, 3));
    record.encryptedSensitiveData = EncryptSection(c.section, iv16);
    sensitive::Account loaded;
    auto reading = Reading(c.options);
    EXPECT_EQ(AccountSerializer::SensitiveDeserialize(reading, record, loaded), c.rc);
    // Each refusal must leave its own message in the trace, not just the expected code.
    EXPECT_NE(tracer_.Find(c.text), "");
    if (c.rc == 0) {
      EXPECT_EQ(loaded.accountType, account_type::kSystem);
    }
  }
}

// A damaged second account of a list is dropped under option 4; without it the list fails.
TEST_F(AccountSerializerTest, BrokenAccountOfAListIsDroppedUnderOptionFour) {
  insensitive::Account sound;
  SaveBoth<AccountSerializer>(SampleAccount(true), sound, 0);
  const Bytes account = Write<AccountSerializer>(sound);
  // Three accounts under "[item]", the middle one carrying an unknown item that option 1 and
  // option 5 alone do not allow.
  const Bytes list = Collection({{Name("[item]"), account},
                                 {Name("[item]"), WithExtraItem(account)},
                                 {Name("[item]"), account}});
  // Option 5 adds bit 4 to bit 1: the broken middle account is dropped and two remain. Under 1 the
  // kMoreThan from the middle account fails the whole list and no account is kept.
  for (const std::uint32_t options : {1u, 5u}) {
    AccountSerializer::ReadHolder holder(serializer::BasicContext{options, 0});
    holder.data = Vec(list);
    List<insensitive::Account> accounts;
    const ulo::ResultCode rc = serializer::InsensitiveDeserializeList<AccountSerializer>(holder, accounts);
    EXPECT_EQ(rc, options == 5 ? 0 : ulo::result::kMoreThan);
    EXPECT_EQ(accounts.size(), options == 5 ? 2u : 0u);
  }
}

}  // namespace
}  // namespace fde::auth::core::test
