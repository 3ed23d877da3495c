// Key encryptors of every kind through their factory: round trips, argument refusals, the
// certificate's wrap-only rule, and the token encryptor's dependence on its token.
#include <functional>

#include "auth/facade/actions/local/copy_secure_string.h"
#include "auth/facade/encryptors/key_encryptor_factory.h"
#include "auth/facade/encryptors/key_encryptors.h"
#include "auth/facade/test/facade_test_support.h"
#include "auth/facade/test/openssl_certificate.h"
#include "auth/facade/test/soft_token.h"
#include "auth/facade/token_stuff/token.h"

namespace fde::auth::facade::test {
namespace {

using fde::token::test::SoftToken;


// A test key with a 16-byte id counting from `first` and material counting from `first + 0x20`;
// FacadeKey(32, 0x10) has id 0x10…0x1F and material 0x30…0x4F.
Key FacadeKey(std::size_t materialSize, unsigned char first) {
  Key key;
  key.id = Make<ByteVector>(Counting(16, first));
  key.material = Make<SecureByteVector>(Counting(materialSize, static_cast<unsigned char>(first + 0x20)));
  return key;
}

// With `terminated` false the source has no closing NUL, for the copy test.
core::SecureText16 Text(std::u16string_view units, bool terminated = true) {
  core::SecureText16 text;
  for (char16_t unit : units) EXPECT_EQ(text.append(unit), 0);
  if (terminated) {
    EXPECT_EQ(text.append(u'\0'), 0);
  }
  return text;
}

// Takes all `size()` units, so embedded and closing NULs stay visible in the comparison.
std::u16string Units(const core::SecureText16& text) { return std::u16string(text.data(), text.size()); }

TEST(CopySecureString, CopiesUpToTheTerminatorAndEndsWithItsOwn) {
  struct Case {
    core::SecureText16 source;
    std::u16string expected;
  };
  // The cases: a non-ASCII password copied whole; an unterminated source that still gets a
  // terminator; a source cut at its embedded NUL; an empty text that is only the terminator; a
  // source with no units at all, which leaves the target empty.
  Case cases[] = {
      {Text(u"pa\u00dfword"), std::u16string(u"pa\u00dfword\0", 8)},
      {Text(u"abc", false), std::u16string(u"abc\0", 4)},
      {Text(std::u16string_view(u"ab\0cd", 5)), std::u16string(u"ab\0", 3)},
      {Text(u""), std::u16string(u"\0", 1)},
      {core::SecureText16(), std::u16string()},
  };
  for (const Case& c : cases) {
    // The target starts with other text, so each case shows it is replaced rather than appended
    // to.
    core::SecureText16 target = Text(u"previous");
    ASSERT_EQ(local::CopySecureString(c.source, target), 0);
    EXPECT_EQ(Units(target), c.expected);
  }
}

class KeyEncryptorsTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    ASSERT_EQ(DefaultKeyEncryptorFactoryCreator::Create(clock, factory_), 0);
    ASSERT_EQ(DefaultTokenCreator::Create(soft_, token_, clock), 0);
    KeyIdentifierList ids;
    ASSERT_EQ(token_->GetKeyIdentifiers(ids), 0);
    // The encryptor tests use the token's second key identifier.
    tokenKeyId_ = std::move(ids[1]);
  }

  std::shared_ptr<IKeyEncryptorFactory> factory_;
  std::shared_ptr<SoftToken> soft_ = std::make_shared<SoftToken>();
  TokenPtr token_;
  ByteVector tokenKeyId_;
  // Both keys have 32 bytes of material, which the encryptors accept, while 16 and 64 bytes are
  // refused below.
  const Key key_ = FacadeKey(32, 0x10);
  const Key externalKey_ = FacadeKey(32, 0x70);
};

TEST_F(KeyEncryptorsTest, FactoryNeedsSystemUtils) {
  std::unique_ptr<KeyEncryptorFactory> bare;
  ASSERT_EQ(KeyEncryptorFactory::Create(bare), 0);
  // Init without system utils is refused; the factory creator refuses the same and hands out
  // nothing.
  EXPECT_EQ(bare->Init(nullptr), ulo::result::kInvalidArgument);
  std::shared_ptr<IKeyEncryptorFactory> out;
  EXPECT_EQ(DefaultKeyEncryptorFactoryCreator::Create(nullptr, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(out, nullptr);
}

// Every kind that can unwrap gives back the same identifier and material, and two
// encryptors over the same secret are independent objects that agree.
TEST_F(KeyEncryptorsTest, RoundTripsOfEveryKindThatUnwraps) {
  struct Kind {
    const char* name;
    std::function<ulo::ResultCode(KeyEncryptorPtr&)> make;
    std::uint32_t wrappingType;
  };
  // The expected wrapping types: 1 for both passwords, 3 for the external key, 2 for the token.
  const Kind kinds[] = {
      {"password", [&](KeyEncryptorPtr& e) { return factory_->CreateEncryptor(Text(u"pa\u00dfword"), e); }, 1},
      {"empty password", [&](KeyEncryptorPtr& e) { return factory_->CreateEncryptor(Text(u""), e); }, 1},
      {"external key", [&](KeyEncryptorPtr& e) { return factory_->CreateEncryptor(externalKey_, e); }, 3},
      {"token", [&](KeyEncryptorPtr& e) { return factory_->CreateEncryptor(tokenKeyId_, token_, e); }, 2},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    KeyEncryptorPtr first, second;
    ASSERT_EQ(kind.make(first), 0);
    ASSERT_EQ(kind.make(second), 0);
    // Two calls give two objects, and the second unwraps what the first wrapped, so opening one
    // object's output needs no state held by that object.
    EXPECT_NE(first, second);
    EncryptedKey wrapped;
    ASSERT_EQ(first->EncryptKey(Params(), key_, wrapped), 0);
    EXPECT_EQ(wrapped.encryptedKeyWrappingType, kind.wrappingType);
    Key unwrapped;
    ASSERT_EQ(second->DecryptKey(wrapped, unwrapped), 0);
    EXPECT_EQ(ToBytes(unwrapped.id), ToBytes(key_.id));
    EXPECT_EQ(ToBytes(unwrapped.material), ToBytes(key_.material));

    // Material of 16 or 64 bytes is refused before anything is written to the output.
    for (std::size_t size : {16u, 64u}) {
      EncryptedKey untouched;
      EXPECT_EQ(first->EncryptKey(Params(), FacadeKey(size, 1), untouched), ulo::result::kInvalidArgument) << size;
      EXPECT_TRUE(untouched.encryptedKeyMaterial.empty());
    }
    EncryptedKey unusable;
    ASSERT_EQ(unusable.assign_copy(wrapped), 0);
    // Only the wrapped key's id is removed, and that alone makes the unwrap refused, with the
    // output left empty.
    unusable.encryptedKeyId.clear();
    Key untouched;
    EXPECT_EQ(first->DecryptKey(unusable, untouched), ulo::result::kInvalidArgument);
    EXPECT_TRUE(untouched.material.empty());
  }
}

TEST_F(KeyEncryptorsTest, AnotherPasswordDoesNotOpenTheKey) {
  KeyEncryptorPtr right, wrong;
  ASSERT_EQ(factory_->CreateEncryptor(Text(u"Zebra-Quartz-91"), right), 0);
  // The two passwords differ only in the case of their first letter.
  ASSERT_EQ(factory_->CreateEncryptor(Text(u"zebra-Quartz-91"), wrong), 0);
  EncryptedKey wrapped;
  ASSERT_EQ(right->EncryptKey(Params(), key_, wrapped), 0);
  Key unwrapped;
  // Any failure code passes; the check is only that the wrong password yields no material.
  EXPECT_LT(wrong->DecryptKey(wrapped, unwrapped), 0);
  EXPECT_TRUE(unwrapped.material.empty());
  EXPECT_EQ(tracer_.Find("Quartz"), "") << "passwords are never traced";
}

TEST_F(KeyEncryptorsTest, CreationRefusals) {
  KeyEncryptorPtr out;
  // 31 bytes is one below the 32-byte external key.
  EXPECT_EQ(factory_->CreateEncryptor(FacadeKey(31, 1), out), ulo::result::kInvalidArgument) << "external key of 31 bytes";
  EXPECT_EQ(factory_->CreateEncryptor(Make<ByteVector>(Counting(20, 1)), token_, out), ulo::result::kInvalidArgument)
      << "a key the token does not hold";
  EXPECT_EQ(factory_->CreateEncryptor(tokenKeyId_, TokenPtr(), out), ulo::result::kInvalidArgument);
  // 64 counting bytes do not parse as a certificate; the exact failure code is left open.
  EXPECT_LT(factory_->CreateEncryptor(Make<ByteVector>(Counting(64, 1)), out), 0) << "not a certificate";
  EXPECT_EQ(out, nullptr);
  // With the token's status set to 1, the same creation is refused as invalid state.
  soft_->status = 1;
  EXPECT_EQ(factory_->CreateEncryptor(tokenKeyId_, token_, out), ulo::result::kInvalidState) << "a locked token";

  const std::shared_ptr<ISystemUtils> none;
  // Each direct creator refuses a null system utils, as the factory does.
  EXPECT_EQ(DefaultPasswordEncryptorCreator::Create(Text(u"x"), none, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(DefaultExternalKeyEncryptorCreator::Create(externalKey_, none, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(DefaultCertificateEncryptorCreator::Create(Make<ByteVector>(OpensslCertificate::Get().der()), none, out),
            ulo::result::kInvalidArgument);
}

TEST_F(KeyEncryptorsTest, TokenEncryptorFollowsItsToken) {
  std::unique_ptr<TokenEncryptor> bare;
  ASSERT_EQ(TokenEncryptor::Create(bare), 0);
  EncryptedKey wrapped;
  Key key;
  // An encryptor made without its token refuses both directions as not initialised.
  EXPECT_EQ(bare->EncryptKey(Params(), key_, wrapped), ulo::result::kNotInitialized);
  EXPECT_EQ(bare->DecryptKey(wrapped, key), ulo::result::kNotInitialized);

  KeyEncryptorPtr encryptor;
  ASSERT_EQ(factory_->CreateEncryptor(tokenKeyId_, token_, encryptor), 0);
  ASSERT_EQ(encryptor->EncryptKey(Params(), key_, wrapped), 0);
  // The status is checked at each use, not only at creation: the encryptor made above is now
  // refused.
  soft_->status = 1;
  EXPECT_EQ(encryptor->DecryptKey(wrapped, key), ulo::result::kInvalidState);
  soft_->status = 3;
  soft_->hive.ClearKeys();
  // Once the token holds no keys, the unwrap reports the key as not found.
  EXPECT_EQ(encryptor->DecryptKey(wrapped, key), ulo::result::kNotFound);
}

TEST_F(KeyEncryptorsTest, CertificateWrapsButNeverUnwraps) {
  const OpensslCertificate& certificate = OpensslCertificate::Get();
  ASSERT_TRUE(certificate.ok()) << "openssl could not make the test certificate";
  KeyEncryptorPtr encryptor;
  ASSERT_EQ(factory_->CreateEncryptor(Make<ByteVector>(certificate.der()), encryptor), 0);
  EncryptedKey wrapped;
  ASSERT_EQ(encryptor->EncryptKey(Params(), key_, wrapped), 0);
  // The certificate wraps with type 2, the same type the token encryptor uses.
  EXPECT_EQ(wrapped.encryptedKeyWrappingType, 2u);
  EXPECT_FALSE(wrapped.encryptedKeyMaterial.empty());
  Key key;
  // Unwrapping is refused as not supported for any input, even an empty wrapped key.
  EXPECT_EQ(encryptor->DecryptKey(wrapped, key), ulo::result::kNotSupported);
  EXPECT_EQ(encryptor->DecryptKey(EncryptedKey(), key), ulo::result::kNotSupported);
  EncryptedKey untouched;
  // The certificate encryptor refuses 64-byte material too.
  EXPECT_EQ(encryptor->EncryptKey(Params(), FacadeKey(64, 1), untouched), ulo::result::kInvalidArgument);
  // PEM is not what this encryptor reads.
  EXPECT_LT(factory_->CreateEncryptor(Make<ByteVector>(certificate.pem()), encryptor), 0);
}

}  // namespace
}  // namespace fde::auth::facade::test
