// Credential blocks of every kind with the real key encryptors: ids, types, policy, the one
// active key stamped after its wrapping, the DRBG parameters spent only on success, the
// text copy helper, and no password in the trace.
#include <functional>

#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/local/copy_string.h"
#include "auth/facade/actions/test/actions_test_support.h"
#include "auth/facade/test/openssl_certificate.h"

namespace fde::auth::facade::test {
namespace {

// Each case copies into a target that already held longer text, so this checks that the old text
// is replaced and not just that an empty string gets filled. Whatever the source holds (text, a
// bare terminator, or no storage at all), the target must end in a terminator unit.
TEST(CopyString, CopiesTheTextWithATerminatorOfItsOwn) {
  struct Case {
    const char* name;
    ulo_px::string16_t source;
    std::u16string expected;
  };
  ulo_px::string16_t terminatorOnly;
  // Appending zero units gives the case labelled terminator only. It is set against the
  // default-constructed string of the no storage case, and both must copy as empty text.
  ASSERT_EQ(terminatorOnly.append(0, u'\0'), 0);
  Case cases[] = {
      {"text", Text16(u"Login \u00c4"), u"Login \u00c4"},
      {"terminator only", std::move(terminatorOnly), u""},
      {"no storage", ulo_px::string16_t(), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ulo_px::string16_t target = Text16(u"previous text");
    ASSERT_EQ(local::CopyString(c.source, target), 0);
    EXPECT_EQ(Units(target), c.expected);
    // Emptiness is asserted first because the next line indexes size() - 1, which would underflow
    // on an empty vector.
    ASSERT_FALSE(target.units().empty());
    EXPECT_EQ(target.units()[target.units().size() - 1], u'\0');
  }
}

class CredentialHelperTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The helper is built on the fixture's factory and its ticking clock, so each block's
    // creationTime can be compared with the clock's last reading. The token and its key id come
    // from the fixture as well.
    ASSERT_EQ(DefaultCredentialHelperCreator::Create(factory_, ticking_, helper_), 0);
    TakeToken(token_, tokenKeyId_);
  }

  // The block's single key, checked for what every block has in common.
  const EncryptedCredentialKey& OnlyKey(const Credential& credential, std::uint32_t type) {
    EXPECT_EQ(credential.credentialType, type);
    EXPECT_EQ(credential.credentialPolicy.canChangeCredential, 1);
    EXPECT_EQ(credential.credentialPolicy.allowSameCredential, 1);
    EXPECT_EQ(credential.credentialPolicy.mustChangeNextLogon, 0);
    EXPECT_EQ(credential.credentialPolicy.expirationPeriod, 0u);
    // A fresh block carries exactly one wrapped key: the active one (status 1), wrapped by the
    // same type as the credential itself.
    EXPECT_EQ(credential.encryptedCredentialKeys.size(), 1u);
    const EncryptedCredentialKey& key = credential.encryptedCredentialKeys[0];
    EXPECT_EQ(key.status, 1u);
    EXPECT_EQ(key.encryptedKeyWrappingType, type);
    // Read once the key was wrapped: the latest reading of the clock.
    EXPECT_EQ(key.creationTime, ticking_->last);
    // The reference points into the caller's credential, which must outlive its use. The password
    // test does this when it decrypts the key it got here.
    return key;
  }

  std::shared_ptr<ICredentialHelper> helper_;
  TokenPtr token_;
  ByteVector tokenKeyId_;
  // The material is 32 bytes. The failure test shows that 16-byte and 8-byte keys are refused by
  // the encryptors.
  const Key key_ = MakeKey(32, 0x10);
  // The leak test searches the trace for the start of this text in both byte forms, so changing
  // the password means changing those searches too.
  const core::SecureText16 password_ = SecureText(u"Sesame-0pen-Wide");
};

TEST_F(CredentialHelperTest, PasswordBlockFromALoginName) {
  DrbgParams params = Params();
  Credential credential;
  ASSERT_EQ(helper_->CreateByPassword(key_, Text16(u"Alice.Smith"), password_, params, credential), 0);
  const EncryptedCredentialKey& wrapped = OnlyKey(credential, credential_type::kPassword);
  // A successful creation spends the DRBG parameters. The failure test shows that a refusal leaves
  // them intact.
  EXPECT_TRUE(ParamsEmpty(params));

  ByteVector loginId;
  // Asking for the id of the lower-cased login gives the same bytes as the block made from
  // "Alice.Smith", so the login name is case folded before it becomes an id.
  ASSERT_EQ(helper_->SetCredentialId(Text16(u"alice.smith"), loginId), 0);
  EXPECT_EQ(ToBytes(credential.credentialId), ToBytes(loginId)) << "the login's id, case folded";

  // The password opens the wrapped key.
  std::shared_ptr<IKeyEncryptorFactory> encryptors;
  ASSERT_EQ(factory_->GetKeyEncryptorFactory(encryptors), 0);
  KeyEncryptorPtr encryptor;
  // An encryptor built from the same password by the factory's key encryptor factory unwraps the
  // stored key back to key_. This proves the block holds key_ under that password.
  ASSERT_EQ(encryptors->CreateEncryptor(password_, encryptor), 0);
  Key opened;
  ASSERT_EQ(encryptor->DecryptKey(wrapped, opened), 0);
  EXPECT_EQ(ToBytes(opened.material), ToBytes(key_.material));

  // The id form takes the id as given.
  Credential byId;
  // The parameters are reset because the previous successful call emptied them.
  params = Params();
  // The ByteVector overload stores the bytes 01 02 as the credential id as given, with no folding
  // or conversion.
  ASSERT_EQ(helper_->CreateByPassword(key_, Make<ByteVector>(Hex("0102")), password_, params, byId), 0);
  EXPECT_EQ(ToHex(byId.credentialId), "0102");
  OnlyKey(byId, credential_type::kPassword);
}

TEST_F(CredentialHelperTest, TokenAndCertificateBlocksTakeTheirIdsFromTheirKeys) {
  const OpensslCertificate& certificate = OpensslCertificate::Get();
  // If OpenSSL cannot produce a certificate, the test is skipped rather than failed.
  if (!certificate.ok()) GTEST_SKIP() << "openssl could not make a certificate";
  const ByteVector der = Make<ByteVector>(certificate.der());

  DrbgParams params = Params();
  Credential tokenCredential;
  ASSERT_EQ(helper_->CreateByToken(key_, token_, tokenKeyId_, params, tokenCredential), 0);
  OnlyKey(tokenCredential, credential_type::kToken);
  EXPECT_TRUE(ParamsEmpty(params));
  std::shared_ptr<ITokenAssistant> tokenAssistant;
  ASSERT_EQ(factory_->GetTokenAssistant(tokenAssistant), 0);
  ByteVector tokenId;
  // The expected id is derived from the token key id by the token assistant. The raw key id is not
  // used as the credential id.
  ASSERT_EQ(tokenAssistant->ConvertTokenKeyIdToCredentialId(tokenKeyId_, tokenId), 0);
  EXPECT_EQ(ToBytes(tokenCredential.credentialId), ToBytes(tokenId));

  params = Params();
  Credential certificateCredential;
  ASSERT_EQ(helper_->CreateByCertificate(key_, der, params, certificateCredential), 0);
  // Certificate blocks are typed credential_type::kToken too, so only their ids tell them apart
  // from token blocks.
  OnlyKey(certificateCredential, credential_type::kToken);
  EXPECT_TRUE(ParamsEmpty(params));
  std::shared_ptr<ICertificateAssistant> certificateAssistant;
  ASSERT_EQ(factory_->GetCertificateAssistant(certificateAssistant), 0);
  ByteVector certificateId;
  ASSERT_EQ(certificateAssistant->ConvertCertificateToCredentialId(der, certificateId), 0);
  EXPECT_EQ(ToBytes(certificateCredential.credentialId), ToBytes(certificateId));
  // The certificate-derived id and the token-derived id must differ.
  EXPECT_NE(ToBytes(certificateCredential.credentialId), ToBytes(tokenCredential.credentialId));
}

// A refused block leaves the output as it was and the DRBG parameters for another try.
TEST_F(CredentialHelperTest, FailuresKeepOutputAndParameters) {
  const Key shortKey = MakeKey(16, 0x10);
  // These are 20 counting bytes starting at 9: a key id the fixture's token does not hold.
  const ByteVector unknownKeyId = Make<ByteVector>(Counting(20, 9));
  const ByteVector notACertificate = Make<ByteVector>(Counting(40, 1));
  struct Case {
    const char* name;
    std::function<ulo::ResultCode(DrbgParams&, Credential&)> create;
    std::function<void()> arrange;
    ulo::ResultCode code;
    const char* message;
  };
  // Where a case's code is 0, the loop below only demands a negative result and not a particular
  // code.
  const Case cases[] = {
      {"password, key of 16 bytes",
       [&](DrbgParams& p, Credential& c) { return helper_->CreateByPassword(shortKey, Text16(u"bob"), password_, p, c); },
       [] {}, ulo::result::kInvalidArgument, "Failed to encrypt key"},
      {"token, key of 16 bytes",
       [&](DrbgParams& p, Credential& c) { return helper_->CreateByToken(shortKey, token_, tokenKeyId_, p, c); },
       [] {}, ulo::result::kInvalidArgument, "Failed to encrypt key"},
      {"token key the token does not hold",
       [&](DrbgParams& p, Credential& c) { return helper_->CreateByToken(key_, token_, unknownKeyId, p, c); },
       [] {}, ulo::result::kInvalidArgument, "Failed to get key encryptor"},
      {"not a certificate",
       [&](DrbgParams& p, Credential& c) { return helper_->CreateByCertificate(key_, notACertificate, p, c); },
       [] {}, 0, "Failed to get key encryptor"},
      {"clock failing after the wrapping",
       [&](DrbgParams& p, Credential& c) { return helper_->CreateByToken(key_, token_, tokenKeyId_, p, c); },
       [&] {
         // The wrapping reads the clock too; only the reading after it fails.
         DrbgParams p = Params();
         Credential c;
         // A complete successful run is made first to count its clock reads. If that run takes n =
         // reads - before reads, then failFrom = reads + n - 1 marks the last read of the next
         // identical run. For example, with before 4 and reads 7 (n 3), failFrom is 9: the next
         // run's reads 7 and 8 succeed and read 9, the one after the wrapping, fails.
         const int before = ticking_->reads;
         ASSERT_EQ(helper_->CreateByToken(key_, token_, tokenKeyId_, p, c), 0);
         ticking_->failFrom = ticking_->reads + (ticking_->reads - before) - 1;
         ticking_->failure = ulo::result::kMethodNotFound;
       },
       ulo::result::kMethodNotFound, "Failed to get current time"},
      {"login that cannot be converted",
       [&](DrbgParams& p, Credential& c) { return helper_->CreateByPassword(key_, Text16(u"bob"), password_, p, c); },
       [] { ASSERT_EQ(core::UnicodeUtil::Uninitialize(), 0); }, ulo::result::kNotInitialized,
       "Failed to convert login name to credential id!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tracer is cleared for each case so that Traced sees only the messages of this case.
    tracer_.Clear();
    // The arrange step runs before readsBefore is taken, so its own clock reads are not counted
    // against the case.
    c.arrange();
    const int readsBefore = ticking_->reads;
    DrbgParams params = Params();
    Credential credential;
    // The output is pre-set to id AA (printed in lower case by ToHex). A refused call must leave
    // it and add no keys.
    credential.credentialId = Make<ByteVector>(Hex("AA"));
    const ulo::ResultCode rc = c.create(params, credential);
    if (c.code != 0) {
      EXPECT_EQ(rc, c.code);
    } else {
      EXPECT_LT(rc, 0);
    }
    EXPECT_TRUE(Traced(c.message));
    EXPECT_EQ(ToHex(credential.credentialId), "aa");
    EXPECT_TRUE(credential.encryptedCredentialKeys.empty());
    // The parameters are compared with a fresh Params(), the bytes the case started with, so a
    // refusal must not spend them.
    EXPECT_EQ(ToBytes(params.entropy), ToBytes(Params().entropy));
    EXPECT_EQ(ToBytes(params.nonce), ToBytes(Params().nonce));
    // A login that cannot be converted stops the call before any wrapping, so the clock is never
    // read. Unicode support is then re-initialized so later cases and tests can convert again.
    if (c.code == ulo::result::kNotInitialized) {
      EXPECT_EQ(ticking_->reads, readsBefore) << "nothing wrapped";
      ASSERT_EQ(core::UnicodeUtil::Initialize(), 0);
    }
    // Clock failures are reset after every case, whichever one armed them, so the next arrange and
    // create run with a working clock.
    ticking_->failure = 0;
    ticking_->failFrom = -1;
  }
}

// The password, in any form the trace could show it, appears on no line, whichever way the
// block ends.
TEST_F(CredentialHelperTest, PasswordsStayOutOfTheTrace) {
  DrbgParams params = Params();
  Credential credential;
  ASSERT_EQ(helper_->CreateByPassword(key_, Text16(u"carol"), password_, params, credential), 0);
  params = Params();
  // After one block that succeeds and one refused for its 8-byte key, the trace holds lines from
  // both endings.
  EXPECT_LT(helper_->CreateByPassword(MakeKey(8, 1), Text16(u"carol"), password_, params, credential), 0);
  ASSERT_FALSE(tracer_.Lines().empty());
  for (const std::string& line : tracer_.Lines()) {
    EXPECT_EQ(line.find("Sesame"), std::string::npos) << line;
    // This searches for the first four letters in UTF-16LE byte form. The length 7 is passed
    // explicitly because the literal contains embedded zero bytes, which would otherwise end the
    // string early.
    EXPECT_EQ(line.find("S\0e\0s\0a", 0, 7), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace fde::auth::facade::test
