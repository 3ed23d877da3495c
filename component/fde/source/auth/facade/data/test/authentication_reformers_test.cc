// The authentication reformers over data made by the fixture: every credential opens it and
// names its account, wrong secrets and damaged blobs fail with nothing handed out, the
// candidate search, the master key's id rule, taking inputs over, and the creators.
#include "auth/core/common/result_codes.h"
#include "auth/facade/data/authentication_reformers.h"

#include <functional>
#include <string>
#include <vector>

#include "auth/facade/data/reformer_factory.h"
#include "auth/facade/test/authentication_data_fixture.h"

namespace fde::auth::facade::test {
namespace {

// Each test gets the reformer factory from the fixture's data factory, so the reformers share the
// fixture's system utils.
class AuthenticationReformersTest : public AuthenticationDataFixture {
 public:
  void SetUp() override {
    AuthenticationDataFixture::SetUp();
    // ASSERT in SetUp stops the test before any test body can use a null factory.
    ASSERT_EQ(dataFactory->GetReformerFactory(reformers), 0);
  }

  // Uses the login-name overload, which turns passwordLogin into a credential id. With EXPECT
  // instead of ASSERT, a failed creation gives a null reformer and the test goes on.
  std::shared_ptr<IPasswordAuthenticationReformer> ByLogin(std::u16string_view pass) {
    std::shared_ptr<IPasswordAuthenticationReformer> reformer;
    EXPECT_EQ(reformers->CreateAuthenticationReformer(passwordLogin, SecureText(pass), reformer), 0);
    return reformer;
  }

  std::shared_ptr<IReformerFactory> reformers;
};

// One Reform call's code together with all of its outputs, so the checks can look at everything at
// once.
struct Opened {
  ulo::ResultCode rc = 0;
  std::shared_ptr<IReadonlySensitiveData> data;
  ByteVector userId;
  ByteVector credentialId;
  IntermediateKey key;
};

Opened Reform(IAuthenticationReformer& reformer, IInsensitiveData& data) {
  Opened opened;
  // userId starts as {1}, not empty, so a failed Reform can be shown to leave it untouched;
  // credentialId and key start empty.
  opened.userId = Make<ByteVector>(Bytes{1});
  opened.rc = reformer.Reform(data, &opened.userId, &opened.credentialId, &opened.key, opened.data);
  return opened;
}

TEST_F(AuthenticationReformersTest, EveryCredentialOpensTheDataAndNamesItsAccount) {
  std::shared_ptr<IInsensitiveData> data = Open();
  ASSERT_NE(data, nullptr);

  std::shared_ptr<IPasswordAuthenticationReformer> byLogin = ByLogin(u"Correct horse 1");
  Opened opened = Reform(*byLogin, *data);
  ASSERT_EQ(opened.rc, 0);
  ASSERT_NE(opened.data, nullptr);
  EXPECT_EQ(Std(opened.userId), Std(passwordUserId));
  EXPECT_EQ(Std(opened.credentialId), Std(passwordCredentialId));
  EXPECT_EQ(Std(opened.key.id), Std(passwordCredentialKey.id));
  EXPECT_EQ(Std(opened.key.material), Std(passwordCredentialKey.material));
  DiskId id{};
  ASSERT_EQ(opened.data->GetDiskId(id), 0);
  EXPECT_EQ(id, diskId);

  std::shared_ptr<ITokenAuthenticationReformer> byToken;
  // For the token, the credential id reported is the token key's id. Only the key material is
  // compared here, not its id.
  ASSERT_EQ(reformers->CreateAuthenticationReformer(token, byToken), 0);
  opened = Reform(*byToken, *data);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_EQ(Std(opened.userId), Std(tokenUserId));
  EXPECT_EQ(Std(opened.credentialId), Std(tokenKeyId));
  EXPECT_EQ(Std(opened.key.material), Std(tokenCredentialKey.material));

  std::shared_ptr<IExternalKeyAuthenticationReformer> byExternalKey;
  Key external;
  ASSERT_EQ(external.assign_copy(externalKey), 0);
  ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(external), byExternalKey), 0);
  opened = Reform(*byExternalKey, *data);
  ASSERT_EQ(opened.rc, 0);
  // The external key's own id comes back as the credential id. The returned key is the
  // intermediate key, not the external key.
  EXPECT_EQ(Std(opened.credentialId), Std(externalKey.id));
  EXPECT_EQ(Std(opened.key.id), Std(intermediateKey.id));
  EXPECT_EQ(Std(opened.key.material), Std(intermediateKey.material));

  std::shared_ptr<IMasterKeyAuthenticationReformer> byMaster;
  MasterKey master;
  ASSERT_EQ(master.assign_copy(masterKey), 0);
  ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(master), byMaster), 0);
  opened = Reform(*byMaster, *data);
  ASSERT_EQ(opened.rc, 0);
  // No candidate authenticated: the outputs come back empty.
  EXPECT_TRUE(opened.userId.empty());
  EXPECT_TRUE(opened.credentialId.empty());
  EXPECT_FALSE(opened.key.IsNotEmpty());

  // The user id lookup, and a load that asks for no optional output looks nothing up.
  std::shared_ptr<IPasswordAuthenticationReformer> byUserId;
  // Make<ByteVector>(Std(...)) builds a copy, so the fixture's passwordUserId is not moved from.
  ASSERT_EQ(reformers->CreateAuthenticationReformer(ByUserId{}, Make<ByteVector>(Std(passwordUserId)),
                                                    SecureText(u"Correct horse 1"), byUserId),
            0);
  std::shared_ptr<IReadonlySensitiveData> out;
  tracer_.Clear();
  // With every optional output null, the trace must show authentication without "PrepareResult",
  // and must not contain the password text.
  ASSERT_EQ(byUserId->Reform(*data, nullptr, nullptr, nullptr, out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(tracer_.Find("PrepareResult"), "");
  EXPECT_NE(tracer_.Find("AuthenticateOnly("), "");
  EXPECT_NE(tracer_.Find("(success)"), "");
  EXPECT_EQ(tracer_.Find("Correct horse"), "") << "no password in the trace";
}

// A secret that fails: how the reformer for it is made, and the code. A candidate that does
// not open the master key ends the search empty (0xA0221030); no candidate at all is the
// lookup's code (0xA0221005 no account with the user id, 0xA0221001 no credential).
struct Failing {
  const char* name;
  std::uint32_t code;
  // Builds the reformer into out and returns the creation code. The test requires 0, so every
  // wrong secret is accepted at creation and fails only in Reform.
  std::function<ulo::ResultCode(AuthenticationReformersTest&, std::shared_ptr<IAuthenticationReformer>&)> make;
};

// Widens the typed reformer to the base pointer even when creation failed, and returns rc
// unchanged so the caller can check it.
template <class Interface>
ulo::ResultCode Keep(ulo::ResultCode rc, std::shared_ptr<Interface>& made,
                     std::shared_ptr<IAuthenticationReformer>& out) {
  out = made;
  return rc;
}

const Failing kWrongSecrets[] = {
    {"wrong password", 0xA0221030u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       std::shared_ptr<IPasswordAuthenticationReformer> r;
       return Keep(t.reformers->CreateAuthenticationReformer(t.passwordLogin, SecureText(u"Correct horse 2"), r), r,
                   out);
     }},
    {"password under the credential id used as a user id", 0xA0221005u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       std::shared_ptr<IPasswordAuthenticationReformer> r;
       // The password credential's id is given where a user id is expected. No account has that
       // user id, so the lookup code 0xA0221005 is expected.
       return Keep(t.reformers->CreateAuthenticationReformer(ByUserId{}, Make<ByteVector>(Std(t.passwordCredentialId)),
                                                             SecureText(u"Correct horse 1"), r),
                   r, out);
     }},
    {"password under the user id used as a credential id", 0xA0221001u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       std::shared_ptr<IPasswordAuthenticationReformer> r;
       return Keep(t.reformers->CreateAuthenticationReformer(ByCredentialId{}, Make<ByteVector>(Std(t.passwordUserId)),
                                                             SecureText(u"Correct horse 1"), r),
                   r, out);
     }},
    {"token without the credential's key", 0xA0221001u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       // A separate soft token: its keys are cleared and a single other key is added, so no
       // credential on the disk matches it.
       auto other = std::make_shared<fde::token::test::SoftToken>();
       other->hive.ClearKeys();
       other->hive.AddKey("soft-key-2", 2);
       TokenPtr token;
       EXPECT_EQ(DefaultTokenCreator::Create(other, token, t.clock), 0);
       std::shared_ptr<ITokenAuthenticationReformer> r;
       return Keep(t.reformers->CreateAuthenticationReformer(token, r), r, out);
     }},
    {"external key with other material", 0xA0221030u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       Key key = CountingKey(0x71, 20);
       // Flips one bit of the material. The expected code is the empty-search one, so the reformer
       // still finds a candidate that then fails to open the master key.
       key.material[5] ^= 1;
       std::shared_ptr<IExternalKeyAuthenticationReformer> r;
       return Keep(t.reformers->CreateAuthenticationReformer(std::move(key), r), r, out);
     }},
    {"master key material of another key", 0xA0221030u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       std::shared_ptr<IMasterKeyAuthenticationReformer> r;
       // Material of the right length (32 bytes) but not the disk's key, so the tag check fails
       // and the search ends empty.
       return Keep(t.reformers->CreateAuthenticationReformer(Make<SecureByteVector>(Counting(32, 0x42)), r), r, out);
     }},
    {"master key material one byte short", 0x80000046u,
     [](AuthenticationReformersTest& t, std::shared_ptr<IAuthenticationReformer>& out) {
       std::shared_ptr<IMasterKeyAuthenticationReformer> r;
       // 31 bytes. Creation still returns 0 (asserted at 745), so the length is only checked when
       // reforming, with 0x80000046.
       return Keep(t.reformers->CreateAuthenticationReformer(
                       Make<SecureByteVector>(Counting(31, static_cast<unsigned char>(0x01 + 0x40))), r),
                   r, out);
     }},
};

TEST_F(AuthenticationReformersTest, WrongSecretsFailWithNothingHandedOut) {
  std::shared_ptr<IInsensitiveData> data = Open();
  for (const Failing& c : kWrongSecrets) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<IAuthenticationReformer> reformer;
    ASSERT_EQ(c.make(*this, reformer), 0);
    Opened opened = Reform(*reformer, *data);
    EXPECT_EQ(static_cast<std::uint32_t>(opened.rc), c.code);
    EXPECT_EQ(opened.data, nullptr);
    EXPECT_EQ(Std(opened.userId), Bytes{1}) << "outputs untouched";
    EXPECT_TRUE(opened.credentialId.empty());
    EXPECT_FALSE(opened.key.IsNotEmpty());
    // Authenticate alone must fail too (a negative code) for each wrong secret, not only the full
    // load.
    EXPECT_LT(reformer->Authenticate(*data), 0);
  }
}

// Every damaged blob fails, with any credential: a changed byte of tag or data, or a blob
// cut short.
TEST_F(AuthenticationReformersTest, DamagedBlobsNeverAuthenticate) {
  std::vector<ByteVector> damaged;
  const std::size_t size = rawData.size();
  // Flips every byte of the first 40, then every 97th byte. For a 300-byte blob the bytes flipped
  // are 0 to 40, then 137 and 234, since 331 is past the end.
  for (std::size_t at = 0; at < size; at += (at < 40 ? 1 : 97)) {
    ByteVector blob = Make<ByteVector>(Std(rawData));
    blob[at] ^= 0x01;
    damaged.push_back(std::move(blob));
  }
  // Cuts off 1 byte, 16 bytes, half the blob, or all but the last 32 bytes.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{16}, size / 2, size - 32}) {
    damaged.push_back(Make<ByteVector>(Bytes(rawData.data(), rawData.data() + size - cut)));
  }
  std::shared_ptr<IMasterKeyAuthenticationReformer> byMaterial;
  ASSERT_EQ(reformers->CreateAuthenticationReformer(Make<SecureByteVector>(Std(masterKey.material)), byMaterial), 0);
  std::shared_ptr<IPasswordAuthenticationReformer> byPassword = ByLogin(u"Correct horse 1");
  std::size_t opened = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::shared_ptr<IInsensitiveData> data;
    // Blobs that CreateInsensitiveData already rejects are skipped; only blobs that parse reach
    // the reformers.
    if (dataFactory->CreateInsensitiveData(damaged[i], data) < 0) continue;
    ++opened;
    for (IAuthenticationReformer* reformer : {static_cast<IAuthenticationReformer*>(byMaterial.get()),
                                              static_cast<IAuthenticationReformer*>(byPassword.get())}) {
      Opened result = Reform(*reformer, *data);
      EXPECT_LT(result.rc, 0) << "damaged blob " << i;
      EXPECT_EQ(result.data, nullptr);
      EXPECT_FALSE(result.key.IsNotEmpty());
    }
  }
  // At least one damaged blob has to parse, or the reform path would never be tried.
  EXPECT_GT(opened, 0u) << "some damage is only found by the tag";
}

TEST_F(AuthenticationReformersTest, TheSearchGoesOnPastACandidateThatFails) {
  // One password credential with two active keys: the first wrapped under another password.
  std::shared_ptr<IInnermostData> data;
  // Fresh innermost data for the same disk and master key; the account is added to it next.
  ASSERT_EQ(dataFactory->CreateInnermostData(diskId, masterKey, Params(64, 16, 4, 0x33), data), 0);
  Account account;
  ASSERT_NO_FATAL_FAILURE(MakePasswordAccount(account));
  KeyEncryptorPtr other;
  ASSERT_EQ(encryptors->CreateEncryptor(SecureText(u"another one"), other), 0);
  const CredentialKey firstKey = CountingKey<CredentialKey>(0x91);
  Credential& credential = account.credentials[0];
  ASSERT_NO_FATAL_FAILURE(AddKey(*other, firstKey, credential));
  // AddKey appended the key wrapped under "another one". The swap moves it to index 0, so the
  // search meets the failing key before the right one.
  std::swap(credential.encryptedCredentialKeys[0], credential.encryptedCredentialKeys[1]);
  ASSERT_EQ(data->AddAccount(account), 0);
  ByteVector blob;
  ASSERT_EQ(data->GetRawData(blob), 0);

  std::shared_ptr<IInsensitiveData> stored = Open(blob);
  tracer_.Clear();
  Opened opened = Reform(*ByLogin(u"Correct horse 1"), *stored);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_EQ(Std(opened.key.id), Std(passwordCredentialKey.id)) << "the second key opened";
  EXPECT_EQ(Std(opened.key.material), Std(passwordCredentialKey.material));
  const std::string decryptFailure = tracer_.Find("Failed to decrypt master key item!");
  // The failed first candidate must be traced with its result code, and the whole call must still
  // end in success.
  EXPECT_NE(decryptFailure.find("), result code is 0x"), std::string::npos) << decryptFailure;
  EXPECT_NE(tracer_.Find("END: 0x00000000(success)"), "");

  // Without candidates the search ends at once.
  PrivateDataReceiver<InsensitivePrivateData> receiver;
  ASSERT_EQ(stored->GetPrivateData(receiver), 0);
  std::unique_ptr<AuthenticatorHelper> helper;
  // Built straight from the insensitive private data, bypassing any reformer. AuthenticateOnly
  // with no argument has no material to try.
  ASSERT_EQ(AuthenticatorHelper::Create(receiver.Get(), helper), 0);
  EXPECT_EQ(helper->AuthenticateOnly(), fde::auth::core::result::kIncorrectAuthenticationTag);
  EXPECT_TRUE(helper->Result().masterKeyMaterial.empty());
  // A material that does not validate the tag leaves the result empty.
  EXPECT_EQ(helper->AuthenticateOnly(Make<SecureByteVector>(Counting(32, 9))),
            fde::auth::core::result::kIncorrectAuthenticationTag);
  EXPECT_TRUE(helper->Result().masterKeyMaterial.empty());
}

TEST_F(AuthenticationReformersTest, AuthenticatorNeedsAllThreeReferences) {
  PrivateDataReceiver<InsensitivePrivateData> receiver;
  ASSERT_EQ(Open()->GetPrivateData(receiver), 0);
  const InsensitivePrivateData full = receiver.Get();
  struct Case {
    InsensitivePrivateData data;
    const char* message;
  } cases[] = {
      {{nullptr, nullptr, nullptr}, "Insensitive data controller is invalid"},
      {{full.authTag, nullptr, full.insensitiveDataController}, "authentication data is invalid"},
      {{nullptr, full.authData, full.insensitiveDataController}, "authentication tag is invalid"},
  };
  for (const Case& c : cases) {
    tracer_.Clear();
    std::unique_ptr<AuthenticatorHelper> helper;
    // Create must fail with kUnexpected, leave helper null, and put the named reason into the
    // trace.
    EXPECT_EQ(AuthenticatorHelper::Create(c.data, helper), ulo::result::kUnexpected) << c.message;
    EXPECT_EQ(helper, nullptr);
    EXPECT_NE(tracer_.Find(c.message), "") << c.message;
  }
}

TEST_F(AuthenticationReformersTest, MasterKeyIdIsComparedOnlyWhenLoading) {
  std::shared_ptr<IInsensitiveData> data = Open();
  std::shared_ptr<IMasterKeyAuthenticationReformer> right;
  MasterKey copy;
  ASSERT_EQ(copy.assign_copy(masterKey), 0);
  ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(copy), right), 0);
  std::shared_ptr<IReadonlySensitiveData> previous;
  // A load with the right key fills previous; the wrong-id loads below must leave it as it is.
  ASSERT_EQ(right->Reform(*data, nullptr, nullptr, nullptr, previous), 0);
  for (const std::size_t idSize : {std::size_t{16}, std::size_t{0}}) {
    // Two wrong ids: 16 bytes with the first byte inverted, and an empty id (size 0). Both expect
    // kKeyIdMismatch.
    MasterKey other = CountingKey<MasterKey>(0x01, idSize);
    if (idSize != 0) other.id[0] ^= 0xFF;
    std::shared_ptr<IMasterKeyAuthenticationReformer> reformer;
    ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(other), reformer), 0);
    // out starts as previous, so the test shows that a refused load does not overwrite it.
    std::shared_ptr<IReadonlySensitiveData> out = previous;
    tracer_.Clear();
    EXPECT_EQ(reformer->Reform(*data, nullptr, nullptr, nullptr, out), fde::auth::core::result::kKeyIdMismatch);
    EXPECT_EQ(out, previous);
    EXPECT_NE(tracer_.Find("Master Key identifier does not match"), "");
    // Authenticate still succeeds, so the material opens the data; only the id comparison made on
    // loading refuses it.
    EXPECT_EQ(reformer->Authenticate(*data), 0);
  }
}

}  // namespace
}  // namespace fde::auth::facade::test
