// Password, external-key and token wrapping: the password derivation against an
// independent PBKDF2, round trips, and a wrong secret caught by the key id.
#include "auth/core/credentials/external_key_handler.h"
#include "auth/core/credentials/handler.h"
#include "auth/core/credentials/key_based_encryptor.h"
#include "auth/core/credentials/password_handler.h"
#include "auth/core/credentials/token_encryptor.h"
#include "auth/facade/test/soft_token.h"
#include "credentials_test_support.h"

namespace fde::auth::core::test {
namespace {

using credentials::BinaryPasswordHandler;
using credentials::ExternalKeyHandler;
using credentials::Handler;
using credentials::PasswordHandler;
using credentials::TokenHandler;

using CredentialHandlers = CredentialsTest;

// The key derived from a password and a salt equals Python's
// hashlib.pbkdf2_hmac('sha256', password.encode('utf-16-be'), bytes(range(32)), 10000, 32),
// seen through the user key it wraps (openssl enc -aes-256-ecb -nopad under that key).
TEST_F(CredentialHandlers, PasswordKeyIsPbkdf2OfUtf16BigEndianBytes) {
  // Each row gives a password, its expected UTF-16BE bytes and the key derived from them. The
  // empty password maps to no bytes and still derives a full 32-byte key.
  const struct {
    std::u16string password;
    Bytes bytes;
    const char* pythonKey;
  } cases[] = {
      {u"abc", Hex("006100620063"), "4fd54eab32abbf493e586b7f25d9cadb01b3238b7122126567512d7e1048bf99"},
      {u"", {}, "d99da204620af5f0f3ed4be9f79e17398ab08e0550830d9d34f1df3b6378eb65"},
  };
  for (const auto& c : cases) {
    SecureByteVector passwordBytes;
    // Each UTF-16 unit becomes two bytes, high byte first: u"abc" gives 00 61 00 62 00 63, and u""
    // gives an empty vector.
    ASSERT_EQ(Str16ToBin(Password(c.password), passwordBytes), 0);
    EXPECT_EQ(ToBytes(passwordBytes), c.bytes);
    credentials::PasswordBasedEncryptor encryptor;
    // The salt is bytes 0x00..0x1f, the same bytes as Python's bytes(range(32)) in the reference
    // derivation.
    ASSERT_EQ(encryptor.Init(passwordBytes, Make(Counting(32))), 0);
    EXPECT_TRUE(encryptor.IsValid());
    EXPECT_EQ(encryptor.GetWrappingType(), 1u);
    ByteVector wrapped;
    ASSERT_EQ(encryptor.EncryptUserKey(userKey_.material, wrapped), 0);
    // The wrap is plain AES-256-ECB without padding under the derived key, so 32 bytes of material
    // give 32 bytes out. Matching openssl proves the derived key byte for byte.
    EXPECT_EQ(ToBytes(wrapped), OpenSslEcb(Hex(c.pythonKey), ToBytes(userKey_.material)));
  }
}

TEST_F(CredentialHandlers, WrongSizedKeysAndEmptySaltAreRefused) {
  credentials::ExternalKeyBasedEncryptor encryptor;
  ASSERT_EQ(encryptor.Init(externalKey_), 0);
  // The size 0 case shows an empty key is refused just like a near-miss length; only exactly 32
  // bytes are accepted.
  for (std::size_t size : {31u, 33u, 0u}) {
    // The raw-bytes Init overload is reached through the base class reference, since the derived
    // class's own Init, which takes an ExternalKey, would hide it in a direct call.
    credentials::KeyBasedEncryptor& base = encryptor;
    EXPECT_EQ(base.Init(Make<SecureByteVector>(Bytes(size, 1))), ulo::result::kInvalidArgument) << size;
    EXPECT_NE(tracer_.Find("Invalid External Key!"), "");
  }
  // Still the first key.
  ByteVector wrapped;
  // The three refused Init calls left the first external key in place, so its ECB wrap still
  // matches.
  ASSERT_EQ(encryptor.EncryptUserKey(userKey_.material, wrapped), 0);
  EXPECT_EQ(ToBytes(wrapped), OpenSslEcb(ToBytes(externalKey_.material), ToBytes(userKey_.material)));

  credentials::PasswordBasedEncryptor password;
  // A non-empty password with an empty salt is refused, and the encryptor stays invalid.
  EXPECT_EQ(password.Init(Make<SecureByteVector>(Text("pw")), ByteVector()), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Salt is empty!"), "");
  EXPECT_FALSE(password.IsValid());

  // A 31- or 33-byte external key: refused when wrapping and when unwrapping.
  EncryptedKey encrypted;
  // A valid blob made first, so the loop can test unwrapping with bad keys as well as wrapping.
  ASSERT_EQ(ExternalKeyHandler::EncryptKey(userKey_, externalKey_, random_, clock_.get(), encrypted), 0);
  for (std::size_t size : {31u, 33u}) {
    // The id is kept and only the material length differs, so any refusal comes from the 31 or 33
    // bytes.
    const ExternalKey bad = MakeKey<ExternalKey>(ToBytes(externalKey_.id), Bytes(size, 7));
    EncryptedKey out;
    EXPECT_EQ(ExternalKeyHandler::EncryptKey(userKey_, bad, random_, clock_.get(), out), ulo::result::kInvalidArgument);
    EXPECT_NE(tracer_.Find("External Key ID is invalid!"), "");
    UserKey key;
    EXPECT_EQ(ExternalKeyHandler::DecryptKey(encrypted, bad, key), ulo::result::kInvalidArgument);
  }
}

// Round trips, a second wrap with a fresh salt, and the wrong secret.
TEST_F(CredentialHandlers, PasswordAndExternalKeyRoundTrips) {
  EncryptedKey first, second;
  ASSERT_EQ(PasswordHandler::EncryptKey(userKey_, Password(u"secret"), random_, clock_.get(), first), 0);
  ASSERT_EQ(PasswordHandler::EncryptKey(userKey_, Password(u"secret"), random_, clock_.get(), second), 0);
  // Bytes 32..63 of the blob are where the two wraps of the same password and key differ, showing
  // that a new salt is drawn every time.
  EXPECT_NE(Slice(ToBytes(first.encryptedKeyMaterial), 32, 32), Slice(ToBytes(second.encryptedKeyMaterial), 32, 32))
      << "a fresh salt for every wrap";
  userKey_.metadata.customData = Make(Hex("c0ffee"));
  EncryptedKey external;
  ASSERT_EQ(ExternalKeyHandler::EncryptKey(userKey_, externalKey_, random_, clock_.get(), external), 0);

  for (const EncryptedKey* encrypted : {&first, &second}) {
    UserKey key;
    ASSERT_EQ(PasswordHandler::DecryptKey(*encrypted, Password(u"secret"), key), 0);
    EXPECT_EQ(ToBytes(key.id), ToBytes(userKey_.id));
    EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));
    SecureByteVector material;
    // DecryptMaterial opens the material alone from the raw blob, without the key id check that
    // DecryptKey makes.
    ASSERT_EQ(PasswordHandler::DecryptMaterial(encrypted->encryptedKeyMaterial, Password(u"secret"), material), 0);
    EXPECT_EQ(ToBytes(material), ToBytes(userKey_.material));
  }
  UserKey key;
  ASSERT_EQ(ExternalKeyHandler::DecryptKey(external, externalKey_, key), 0);
  EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));
  EXPECT_EQ(ToBytes(key.metadata.customData), Hex("c0ffee"));

  // A wrong secret unwraps to a wrong Sscd key, hence a wrong id; the output stays.
  UserKey untouched = MakeKey<UserKey>(Hex("01"), Hex("02"));
  // "Secret" differs from "secret" only in case, yet it derives a different key. The mismatch is
  // caught by comparing the unwrapped key id, not by any padding or MAC.
  EXPECT_EQ(PasswordHandler::DecryptKey(first, Password(u"Secret"), untouched), fde::auth::core::result::kKeyIdMismatch);
  EXPECT_NE(tracer_.Find("Different key id"), "");
  // Same id, material 0xC1..0xE0: a correctly sized key that is simply the wrong one.
  const ExternalKey otherKey = MakeKey<ExternalKey>(ToBytes(externalKey_.id), Counting(32, 0xC1));
  EXPECT_EQ(ExternalKeyHandler::DecryptKey(external, otherKey, untouched), fde::auth::core::result::kKeyIdMismatch);
  EXPECT_EQ(ToBytes(untouched.id), Hex("01"));
  EXPECT_EQ(ToBytes(untouched.material), Hex("02"));
  // Without the key id nothing verifies: a wrong secret gives wrong material, no error.
  SecureByteVector material;
  // Returns 0: with no id to compare, the wrong key is not noticed and the caller receives garbage
  // material.
  ASSERT_EQ(ExternalKeyHandler::DecryptMaterial(external.encryptedKeyMaterial, otherKey, material), 0);
  EXPECT_NE(ToBytes(material), ToBytes(userKey_.material));

  // A blob without custom data has no salt for a password.
  EXPECT_EQ(PasswordHandler::DecryptKey(external, Password(u"secret"), untouched), ulo::result::kInvalidArgument);
  // The password path stops while preparing its decryptor, so no unwrap is attempted on this blob.
  EXPECT_NE(tracer_.Find("Salt is empty!"), "");
  EXPECT_NE(tracer_.Find("Failed to prepare decryptor!"), "");
}

TEST_F(CredentialHandlers, EmptyPasswordWrapsAndUnwraps) {
  // A default-constructed SecureText16 and Password(u"") both wrap, and Password(u"") opens both
  // blobs, so the two are treated as the same password.
  for (const SecureText16& empty : {SecureText16(), Password(u"")}) {
    EncryptedKey encrypted;
    ASSERT_EQ(PasswordHandler::EncryptKey(userKey_, empty, random_, clock_.get(), encrypted), 0);
    UserKey key;
    ASSERT_EQ(PasswordHandler::DecryptKey(encrypted, Password(u""), key), 0);
    EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));
  }
}

// Refusals of the handler before anything is drawn or wrapped.
TEST_F(CredentialHandlers, InvalidArgumentsAreRefusedInOrder) {
  // Order of refusals: first the key, then the encryptor, then the DRBG. Each call below passes a
  // bad value for one check while all later checks would also fail, which proves the earlier check
  // runs first.
  credentials::ExternalKeyBasedEncryptor notReady;
  RandomGenerator noDrbg;
  EncryptedKey out;
  out.status = 9;
  const UserKey shortKey = MakeKey<UserKey>(ToBytes(userKey_.id), Counting(31));
  const UserKey noId = MakeKey<UserKey>({}, Counting(32));
  // A 31-byte key is refused even though the encryptor is not ready, so key checks come before the
  // encryptor check.
  EXPECT_EQ(Handler::EncryptKey(shortKey, ByteVector(), random_, notReady, clock_.get(), out), ulo::result::kInvalidArgument);
  EXPECT_EQ(Handler::EncryptKey(noId, ByteVector(), random_, notReady, clock_.get(), out), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Key is invalid!"), "");
  // With a valid key, the not-ready encryptor is reported even though noDrbg is also unseeded.
  EXPECT_EQ(Handler::EncryptKey(userKey_, ByteVector(), noDrbg, notReady, clock_.get(), out), ulo::result::kInvalidState);
  EXPECT_NE(tracer_.Find("Encryptor is not valid!"), "");
  credentials::ExternalKeyBasedEncryptor ready;
  ASSERT_EQ(ready.Init(externalKey_), 0);
  // Only with a ready encryptor does the unseeded generator get reported. Handler reports both of
  // these as kInvalidState.
  EXPECT_EQ(Handler::EncryptKey(userKey_, ByteVector(), noDrbg, ready, clock_.get(), out), ulo::result::kInvalidState);
  EXPECT_NE(tracer_.Find("Drbg is not valid!"), "");
  EXPECT_NE(tracer_.Find("Invalid input args"), "");

  EXPECT_EQ(PasswordHandler::EncryptKey(shortKey, Password(u"x"), random_, clock_.get(), out), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Credential Key is invalid!"), "");
  // PasswordHandler answers an unseeded generator with kInvalidArgument, unlike Handler's
  // kInvalidState on the same condition.
  EXPECT_EQ(PasswordHandler::EncryptKey(userKey_, Password(u"x"), noDrbg, clock_.get(), out), ulo::result::kInvalidArgument);

  // Without a clock the wrap is refused rather than followed through a null pointer.
  EXPECT_EQ(Handler::EncryptKey(userKey_, ByteVector(), random_, ready, nullptr, out), ulo::result::kInvalidArgument);
  // A failing clock stops the wrap before the id is drawn.
  clock_->failure = ulo::result::kUnexpected;
  // The clock's own result code is passed back unchanged rather than mapped to a generic error.
  EXPECT_EQ(Handler::EncryptKey(userKey_, ByteVector(), random_, ready, clock_.get(), out), clock_->failure);
  EXPECT_NE(tracer_.Find("Failed to invoke GetCurrentDateTime!"), "");
  EXPECT_EQ(out.status, 9u) << "output untouched";
}

// Each test gets a fresh software token, so call counters start at zero. The key id is the handle
// for soft-key-2.
class TokenHandlers : public CredentialsTest {
 protected:
  fde::token::test::SoftToken token_;
  ByteVector keyId_ = fde::token::test::SoftKeyHive::Handle("soft-key-2");
};

TEST_F(TokenHandlers, SoftTokenRoundTripWithParameterWordTwo) {
  EncryptedKey encrypted;
  ASSERT_EQ(TokenHandler::EncryptKey(userKey_, token_.GetKeyHive(), keyId_, random_, clock_.get(), encrypted), 0);
  EXPECT_EQ(encrypted.encryptedKeyWrappingType, 2u);
  // One key hive encrypt call per wrapped key: the Sscd key and the user key.
  EXPECT_EQ(token_.hive.encryptCalls, 2) << "Sscd key and user key";
  EXPECT_EQ(token_.hive.lastParameter, 2u);
  const Bytes blob = ToBytes(encrypted.encryptedKeyMaterial);
  EXPECT_EQ(blob.size(), 32u + 256 + 256 + 16 + 16);
  // Byte 15 of the header is zero when the user key carries no custom data.
  EXPECT_EQ(blob[15], 0u) << "no custom data";

  UserKey key;
  ASSERT_EQ(TokenHandler::DecryptKey(encrypted, token_.GetKeyHive(), keyId_, key), 0);
  EXPECT_EQ(ToBytes(key.material), ToBytes(userKey_.material));
  EXPECT_EQ(ToBytes(key.id), ToBytes(userKey_.id));

  // The other key of the token cannot open it: the key hive's own failure comes back.
  const ByteVector otherKey = fde::token::test::SoftKeyHive::Handle("soft-key-1");
  UserKey other;
  // Only the sign is checked, because the code comes from the key hive's own decrypt failure. The
  // output key's id stays empty.
  EXPECT_LT(TokenHandler::DecryptKey(encrypted, token_.GetKeyHive(), otherKey, other), 0);
  EXPECT_NE(tracer_.Find("Failed to decrypt data!"), "");
  EXPECT_TRUE(other.id.empty());
}

TEST_F(TokenHandlers, EmptyKeyIdNeverReachesTheToken) {
  const ByteVector empty;
  EncryptedKey encrypted;
  // The empty key id makes the token encryptor invalid, so the handler reports kInvalidState
  // before any wrapping starts.
  EXPECT_EQ(TokenHandler::EncryptKey(userKey_, token_.GetKeyHive(), empty, random_, clock_.get(), encrypted),
            ulo::result::kInvalidState);
  EXPECT_NE(tracer_.Find("Encryptor is not valid!"), "");
  credentials::TokenEncryptor encryptor(token_.GetKeyHive(), &empty);
  SecureByteVector plain;
  // Called directly, the encryptor checks the key id itself and refuses with kInvalidArgument
  // instead.
  EXPECT_EQ(encryptor.Decrypt(Make(Bytes(256, 1)), plain), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Key Id is invalid!"), "");
  // Neither refusal reached the soft token's key hive.
  EXPECT_EQ(token_.hive.encryptCalls + token_.hive.decryptCalls, 0);
}

}  // namespace
}  // namespace fde::auth::core::test
