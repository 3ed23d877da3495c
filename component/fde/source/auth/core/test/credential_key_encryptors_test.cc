// The entry layer of credential key wrapping: creation and its refusals, round trips
// through every kind, the key id check of DecryptKeyId, and the token checks.
#include "auth/core/credentials/credential_key_encryptor.h"
#include "auth/core/credentials/token_helper.h"
#include "auth/facade/test/soft_token.h"
#include "credentials_test_support.h"

namespace fde::auth::core::test {
namespace {

using fde::token::test::SoftKeyHive;
using fde::token::test::SoftToken;

class CredentialKeyEncryptors : public CredentialsTest {
 protected:
  // A shared_ptr so it converts to TokenPtr, and so later tests can change its status and hive
  // while an encryptor holds it.
  std::shared_ptr<SoftToken> token_ = std::make_shared<SoftToken>();
  ByteVector tokenKeyId_ = SoftKeyHive::Handle("soft-key-1");
};

// Each kind wraps and unwraps through the free functions and through a decryptor.
TEST_F(CredentialKeyEncryptors, RoundTripsOfEveryKind) {
  // A copy that shares ownership with token_, captured by reference in the lambdas below.
  const TokenPtr token = token_;
  // One row per credential kind, giving its encrypt, decrypt and decryptor-factory calls bound to
  // one secret, plus the wrapping type expected in the blob: password 1, external key 3, token 2.
  struct Kind {
    const char* name;
    std::function<ulo::ResultCode(DrbgContextStruct&, EncryptedKey&)> encrypt;
    std::function<ulo::ResultCode(const EncryptedKey&, UserKey&)> decrypt;
    std::function<ulo::ResultCode(CredentialKeyDecryptorPtr&)> makeDecryptor;
    std::uint32_t wrappingType;
  };
  const Kind kinds[] = {
      {"password",
       [&](DrbgContextStruct& p, EncryptedKey& e) {
         // The password holds U+00DF, which is outside ASCII, so the round trip also covers a
         // non-ASCII UTF-16 unit.
         return CredentialKeyEncryptor::Encrypt(clock_, Password(u"pa\u00dfword"), p, userKey_, e);
       },
       [&](const EncryptedKey& e, UserKey& k) {
         return CredentialKeyDecryptor::Decrypt(Password(u"pa\u00dfword"), e, k);
       },
       [&](CredentialKeyDecryptorPtr& d) {
         return CredentialKeyDecryptorFactory::Create(Password(u"pa\u00dfword"), d);
       },
       1},
      {"external key",
       [&](DrbgContextStruct& p, EncryptedKey& e) {
         return CredentialKeyEncryptor::Encrypt(clock_, externalKey_, p, userKey_, e);
       },
       [&](const EncryptedKey& e, UserKey& k) { return CredentialKeyDecryptor::Decrypt(externalKey_, e, k); },
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(externalKey_, d); }, 3},
      {"token",
       [&](DrbgContextStruct& p, EncryptedKey& e) {
         return CredentialKeyEncryptor::Encrypt(clock_, token, tokenKeyId_, p, userKey_, e);
       },
       [&](const EncryptedKey& e, UserKey& k) { return CredentialKeyDecryptor::Decrypt(token, tokenKeyId_, e, k); },
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(token, tokenKeyId_, d); }, 2},
  };
  for (const Kind& kind : kinds) {
    // Labels every failure in this iteration with the kind's name.
    SCOPED_TRACE(kind.name);
    // Fresh parameters each time, because Encrypt empties the entropy, nonce and personalization
    // it is given (checked below).
    DrbgContextStruct params = DrbgParams();
    EncryptedKey encrypted;
    ASSERT_EQ(kind.encrypt(params, encrypted), 0);
    EXPECT_EQ(encrypted.encryptedKeyWrappingType, kind.wrappingType);
    EXPECT_TRUE(params.entropy.empty() && params.nonce.empty() && params.personalization.empty());
    UserKey key;
    ASSERT_EQ(kind.decrypt(encrypted, key), 0);
    EXPECT_EQ(ToBytes(key.id), ToBytes(userKey_.id));
    EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));

    CredentialKeyDecryptorPtr decryptor;
    ASSERT_EQ(kind.makeDecryptor(decryptor), 0);
    SecureByteVector material;
    ASSERT_EQ(decryptor->DecryptKeyMaterial(encrypted.encryptedKeyMaterial, material), 0);
    EXPECT_EQ(ToBytes(material), ToBytes(userKey_.material));
    // DecryptKeyId unwraps the id from the blob and compares it with the expected id given; 0
    // means they match.
    ASSERT_EQ(decryptor->DecryptKeyId(encrypted.encryptedKeyMaterial, Make(ToBytes(userKey_.id))), 0)
        << "the expected id matches";
    SecureByteVector both;
    ByteVector bothId;
    ASSERT_EQ(decryptor->DecryptKeyMaterialAndId(encrypted.encryptedKeyMaterial, both, bothId), 0);
    EXPECT_EQ(ToBytes(both), ToBytes(userKey_.material));
    EXPECT_EQ(ToBytes(bothId), ToBytes(userKey_.id));
  }
}

// A wrong password or external key: DecryptKey and DecryptKeyId refuse with 0xA022100D, and
// DecryptKeyId without an expected id refuses before it unwraps anything.
TEST_F(CredentialKeyEncryptors, WrongSecretFailsDecryptKeyAndDecryptKeyId) {
  DrbgContextStruct params = DrbgParams();
  EncryptedKey byPassword, byExternalKey;
  ASSERT_EQ(CredentialKeyEncryptor::Encrypt(clock_, Password(u"right"), params, userKey_, byPassword), 0);
  // New parameters, since the previous call consumed them.
  params = DrbgParams(0x12);
  ASSERT_EQ(CredentialKeyEncryptor::Encrypt(clock_, externalKey_, params, userKey_, byExternalKey), 0);

  // Same id, material 0x01..0x20: a correctly sized external key that differs from the fixture's.
  const ExternalKey wrongKey = MakeKey<ExternalKey>(ToBytes(externalKey_.id), Counting(32, 0x01));
  CredentialKeyDecryptorPtr wrongPassword, wrongExternal;
  ASSERT_EQ(CredentialKeyDecryptorFactory::Create(Password(u"wrong"), wrongPassword), 0);
  ASSERT_EQ(CredentialKeyDecryptorFactory::Create(wrongKey, wrongExternal), 0);
  const struct {
    ICredentialKeyDecryptor* decryptor;
    const EncryptedKey* encrypted;
  } cases[] = {{wrongPassword.get(), &byPassword}, {wrongExternal.get(), &byExternalKey}};
  for (const auto& c : cases) {
    // Preset so the check below can show a failed DecryptKey leaves the output untouched.
    UserKey key = MakeKey<UserKey>(Hex("01"), Hex("02"));
    EXPECT_EQ(c.decryptor->DecryptKey(*c.encrypted, key), fde::auth::core::result::kKeyIdMismatch);
    EXPECT_EQ(ToBytes(key.id), Hex("01"));
    EXPECT_EQ(c.decryptor->DecryptKeyId(c.encrypted->encryptedKeyMaterial, Make(ToBytes(userKey_.id))),
              fde::auth::core::result::kKeyIdMismatch);
    // An empty expected id is refused with kInvalidArgument before any unwrapping is tried.
    EXPECT_EQ(c.decryptor->DecryptKeyId(c.encrypted->encryptedKeyMaterial, ByteVector{}), ulo::result::kInvalidArgument)
        << "no expected id, no answer";
  }
  EXPECT_NE(tracer_.Find("Different key id"), "");
  // A password decryptor given an external-key blob has no salt to derive with.
  UserKey key;
  // The external-key blob gives the password decryptor no salt, so it fails with kInvalidArgument
  // rather than with a key id mismatch.
  EXPECT_EQ(wrongPassword->DecryptKey(byExternalKey, key), ulo::result::kInvalidArgument);
}

// What Init refuses, for every class, and that a refused object never leaves.
TEST_F(CredentialKeyEncryptors, CreationRefusals) {
  // A token built with 2, which the "locked token" rows expect to be refused with "Invalid token
  // state".
  std::shared_ptr<SoftToken> locked = std::make_shared<SoftToken>(2);
  const ExternalKey noId = MakeKey<ExternalKey>({}, Counting(32));
  const ExternalKey key31 = MakeKey<ExternalKey>(Hex("01"), Counting(31));
  const ExternalKey key33 = MakeKey<ExternalKey>(Hex("01"), Counting(33));
  // A handle the soft token does not list.
  const ByteVector unknownKey = SoftKeyHive::Handle("soft-key-3");
  DrbgContextStruct shortEntropy = DrbgParams();
  // 63 bytes, one short of the 64 that DrbgParams gives (see the size check in the loop), which is
  // enough to make the DRBG refuse to start.
  shortEntropy.entropy = Make<SecureByteVector>(Bytes(63, 1));

  const struct {
    const char* name;
    std::function<ulo::ResultCode(DrbgContextStruct&, CredentialKeyEncryptorPtr&)> create;
    const char* trace;
  } encryptors[] = {
      {"password without utils",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(nullptr, Password(u"x"), p, e);
       },
       "System utils object is not valid"},
      {"external key without utils",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(nullptr, noId, p, e);
       },
       "System utils object is not valid"},
      {"token without utils",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         // A null token given with a null utils object: the trace shows the utils check comes
         // first.
         return CredentialKeyEncryptorFactory::Create(nullptr, TokenPtr(), tokenKeyId_, p, e);
       },
       "System utils object is not valid"},
      {"certificate without utils",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(nullptr, ByteVector(), p, e);
       },
       "System utils object is not valid"},
      {"external key without id",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, noId, p, e);
       },
       "Invalid external key"},
      {"external key of 31 bytes",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, key31, p, e);
       },
       "Invalid external key"},
      {"external key of 33 bytes",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, key33, p, e);
       },
       "Invalid external key"},
      {"no token",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, TokenPtr(), tokenKeyId_, p, e);
       },
       "Invalid token object"},
      {"locked token",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, locked, tokenKeyId_, p, e);
       },
       "Invalid token state"},
      {"unknown token key",
       [&](DrbgContextStruct& p, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, token_, unknownKey, p, e);
       },
       "Invalid key id"},
      {"short entropy",
       [&](DrbgContextStruct&, CredentialKeyEncryptorPtr& e) {
         return CredentialKeyEncryptorFactory::Create(clock_, Password(u"x"), shortEntropy, e);
       },
       "Failed to initialize DRBG object"},
  };
  // For every row: kInvalidArgument, no object in the output, the specific trace plus the generic
  // "Failed to initialize object!", and parameters still holding 64 bytes of entropy. The
  // validation therefore runs before anything is drawn from the parameters.
  for (const auto& row : encryptors) {
    // Cleared per row so the traces found belong to this row alone.
    tracer_.Clear();
    // The "short entropy" row ignores these parameters and passes its own 63-byte set, so for that
    // row the 64-byte check holds trivially.
    DrbgContextStruct params = DrbgParams();
    CredentialKeyEncryptorPtr encryptor;
    EXPECT_EQ(row.create(params, encryptor), ulo::result::kInvalidArgument) << row.name;
    EXPECT_EQ(encryptor, nullptr) << row.name;
    EXPECT_EQ(params.entropy.size(), 64u) << row.name << ": parameters untouched";
    EXPECT_NE(tracer_.Find(row.trace), "") << row.name;
    EXPECT_NE(tracer_.Find("Failed to initialize object!"), "") << row.name;
  }
  // No refused creation made the token encrypt anything.
  EXPECT_EQ(token_->hive.encryptCalls, 0);

  const struct {
    const char* name;
    std::function<ulo::ResultCode(CredentialKeyDecryptorPtr&)> create;
    const char* trace;
  } decryptors[] = {
      {"external key without id",
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(noId, d); },
       "Invalid external key"},
      {"external key of 33 bytes",
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(key33, d); },
       "Invalid external key"},
      {"no token",
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(TokenPtr(), tokenKeyId_, d); },
       "Invalid token object"},
      {"locked token",
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(locked, tokenKeyId_, d); },
       "Invalid token state"},
      {"unknown token key",
       [&](CredentialKeyDecryptorPtr& d) { return CredentialKeyDecryptorFactory::Create(token_, unknownKey, d); },
       "Invalid key id"},
  };
  for (const auto& row : decryptors) {
    tracer_.Clear();
    // A creation that fails still releases what the output held.
    CredentialKeyDecryptorPtr decryptor;
    // Fills the output with a valid decryptor first. The failing Create must still empty it,
    // tracing "Output pointer is not empty!" on the way.
    ASSERT_EQ(CredentialKeyDecryptorFactory::Create(Password(u""), decryptor), 0);
    EXPECT_EQ(row.create(decryptor), ulo::result::kInvalidArgument) << row.name;
    EXPECT_EQ(decryptor, nullptr) << row.name;
    EXPECT_NE(tracer_.Find(row.trace), "") << row.name;
    EXPECT_NE(tracer_.Find("Output pointer is not empty!"), "") << row.name;
  }
}

TEST_F(CredentialKeyEncryptors, CreationReplacesAHeldObject) {
  CredentialKeyEncryptorPtr encryptor;
  DrbgContextStruct params = DrbgParams();
  ASSERT_EQ(CreateExternalKeyBasedCredentialKeyEncryptor(clock_, externalKey_, params, encryptor), 0);
  // A weak_ptr observes the first encryptor without keeping it alive.
  std::weak_ptr<ICredentialKeyEncryptor> first = encryptor;
  params = DrbgParams(0x13);
  ASSERT_EQ(CreatePasswordBasedCredentialKeyEncryptor(clock_, Password(u""), params, encryptor), 0);
  // Expired means the second creation released the only strong reference to the first encryptor
  // when it replaced it.
  EXPECT_TRUE(first.expired());
  EXPECT_NE(tracer_.Find("): Output pointer is not empty!"), "");
  // An empty password wraps like any other.
  EncryptedKey encrypted;
  // The empty password is accepted at creation and wraps normally; Decrypt with the same empty
  // password opens it.
  ASSERT_EQ(encryptor->EncryptKey(userKey_, encrypted), 0);
  UserKey key;
  ASSERT_EQ(CredentialKeyDecryptor::Decrypt(Password(u""), encrypted, key), 0);
  EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));
  // The utils object lives as long as the encryptor holds it.
  EXPECT_GT(clock_.use_count(), 1);
}

TEST_F(CredentialKeyEncryptors, TokenChecks) {
  // Of the statuses tried in this test only 3 is accepted; 0, 1, 2 and 4 are each refused with
  // kInvalidArgument.
  EXPECT_EQ(TokenHelper::ValidateToken(token_), 0);
  for (std::uint32_t status : {0u, 1u, 2u, 4u}) {
    token_->status = status;
    EXPECT_EQ(TokenHelper::ValidateToken(token_), ulo::result::kInvalidArgument) << status;
  }
  // Restored to the one accepted status, so the key checks below are not refused because of the
  // token's state.
  token_->status = 3;
  // Any listed handle matches, the last one too; the comparison is by length and bytes.
  token_->hive.AddKey("soft-key-10", 1);
  // soft-key-10 was just appended, so it is the last handle in the list; "soft-key-" is its
  // prefix, and an empty handle matches nothing.
  EXPECT_EQ(TokenHelper::ValidateTokenAndKey(token_, SoftKeyHive::Handle("soft-key-10")), 0);
  EXPECT_EQ(TokenHelper::ValidateTokenAndKey(token_, SoftKeyHive::Handle("soft-key-")), ulo::result::kInvalidArgument);
  EXPECT_EQ(TokenHelper::ValidateTokenAndKey(token_, ByteVector()), ulo::result::kInvalidArgument);
  token_->hive.getKeyListFailure = ulo::result::kMediaError;
  // A failing key list returns the hive's own code, not kInvalidArgument.
  EXPECT_EQ(TokenHelper::ValidateTokenAndKey(token_, tokenKeyId_), token_->hive.getKeyListFailure);
  EXPECT_NE(tracer_.Find("Failed to get key identifiers"), "");
}

// A token decryptor made for one key does not open a key wrapped under another: the
// token's own refusal, or the key id.
TEST_F(CredentialKeyEncryptors, TokenKeyMismatch) {
  DrbgContextStruct params = DrbgParams();
  EncryptedKey encrypted;
  // The key is wrapped under soft-key-1, the fixture's handle.
  ASSERT_EQ(CredentialKeyEncryptor::Encrypt(clock_, TokenPtr(token_), tokenKeyId_, params, userKey_, encrypted), 0);
  UserKey key;
  // Opening with soft-key-2 fails in the token, and the output key id stays empty.
  EXPECT_LT(CredentialKeyDecryptor::Decrypt(TokenPtr(token_), SoftKeyHive::Handle("soft-key-2"), encrypted, key), 0);
  EXPECT_TRUE(key.id.empty());
  // With two handles on one key pair either handle opens it.
  token_->hive.ShareOnePublicKey();
  // After the sharing the two handles refer to the same key pair, so the same blob now opens with
  // soft-key-2.
  ASSERT_EQ(CredentialKeyDecryptor::Decrypt(TokenPtr(token_), SoftKeyHive::Handle("soft-key-2"), encrypted, key), 0);
  EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));
}

// The software token itself, as the facade tests use it: handles in insertion order, the
// failure switches, and an exported key that is the key pair's own public key.
TEST_F(CredentialKeyEncryptors, SoftTokenDouble) {
  // Handles come back in the order the tokens were added: 7 first, then 3.
  fde::token::test::SoftTokenManager manager;
  manager.AddToken(7);
  manager.AddToken(3, 1);
  ulo_px::vector_t<std::uint32_t> handles;
  ASSERT_EQ(manager.GetConnectedTokenHandles(handles), 0);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0], 7u);
  EXPECT_EQ(handles[1], 3u);
  std::shared_ptr<fde::token::IToken> token;
  ASSERT_EQ(manager.GetTokenByHandle(3, token), 0);
  std::uint32_t status = 0;
  // GetStatus fills the argument and returns a reference to that same variable, not to a copy.
  std::uint32_t& returned = token->GetStatus(status);
  EXPECT_EQ(&returned, &status);
  EXPECT_EQ(status, 1u);
  manager.getTokenByHandleFailure = ulo::result::kMediaError;
  // With the failure switch set, GetTokenByHandle returns the configured code even for the handle
  // added first.
  EXPECT_EQ(manager.GetTokenByHandle(7, token), manager.getTokenByHandleFailure);

  // The public part of the pair as the module exports it: RSAPublicKey DER, whose modulus
  // (after its sign byte) and exponent are what ExportKey gives.
  fde::crypto::AsymmeticContext pair;
  // The private DER of key pair 2 gives the context its public key. That public key is compared
  // with what the key hive exports for soft-key-2.
  const fde::token::test::SoftKeyPair key = fde::token::test::SoftTokenKeyPair(2);
  ASSERT_EQ(pair.Create(2, fde::crypto::ByteRange(key.privateDer, key.privateDerSize)), 0);
  ByteVector publicDer;
  ASSERT_EQ(pair.GetKey(publicDer), 0);
  ByteVector exponent, modulus;
  ASSERT_EQ(token_->hive.ExportKey(SoftKeyHive::Handle("soft-key-2"), exponent, modulus), 0);
  ASSERT_EQ(modulus.size(), 256u);
  // The expected DER is 9 header bytes, then the 256-byte modulus, then 5 exponent bytes: 270
  // bytes in all.
  Bytes expected = Hex("3082010a0282010100");
  const Bytes n = ToBytes(modulus);
  expected.insert(expected.end(), n.begin(), n.end());
  const Bytes e = Hex("0203010001");
  expected.insert(expected.end(), e.begin(), e.end());
  EXPECT_EQ(ToBytes(publicDer), expected);
  EXPECT_EQ(ToBytes(exponent), Hex("010001"));

  token_->hive.ShareOnePublicKey();
  ByteVector firstModulus;
  ASSERT_EQ(token_->hive.ExportKey(SoftKeyHive::Handle("soft-key-1"), exponent, firstModulus), 0);
  ASSERT_EQ(token_->hive.ExportKey(SoftKeyHive::Handle("soft-key-2"), exponent, modulus), 0);
  // After ShareOnePublicKey both handles export the same modulus.
  EXPECT_EQ(ToBytes(modulus), ToBytes(firstModulus));
  std::uint32_t word = 1;
  SecureByteVector output;
  // A parameter word of 1 is refused with kNotSupported. The token wraps earlier in this file and
  // in the handler tests pass 2.
  EXPECT_EQ(token_->hive.Encrypt(tokenKeyId_, word, userKey_.material, output), ulo::result::kNotSupported);
}

}  // namespace
}  // namespace fde::auth::core::test
