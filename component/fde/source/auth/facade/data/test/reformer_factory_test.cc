// The reformer factory: what each operation takes over from its caller, the refusals of a
// factory without system utils, the login form, and the creators' replacement of an output.
#include "auth/facade/data/reformer_factory.h"

#include "auth/facade/data/authentication_reformers.h"
#include "auth/facade/test/authentication_data_fixture.h"

namespace fde::auth::facade::test {
namespace {

// Fixture for the factory tests; clock, token, passwordLogin, tracer_ and Open() come from
// AuthenticationDataFixture.
class ReformerFactoryTest : public AuthenticationDataFixture {
 protected:
  // Builds a factory through DefaultReformerFactoryCreator and expects success even when
  // systemUtils is null, since the second test needs a factory without system utils.
  std::shared_ptr<IReformerFactory> Factory(const std::shared_ptr<ISystemUtils>& systemUtils) {
    std::shared_ptr<IReformerFactory> factory;
    EXPECT_EQ(DefaultReformerFactoryCreator::Create(systemUtils, factory), 0);
    return factory;
  }
  // Gives a CountingKey non-empty custom and redeposition data so the take-over check can tell
  // that the metadata was moved out too, not only id and material.
  template <class K>
  static K KeyWithMetadata(unsigned char seed) {
    K key = CountingKey<K>(seed);
    key.metadata.customData = Make<ByteVector>(Bytes{1, 2});
    key.metadata.redepositionData = Make<ByteVector>(Bytes{3});
    return key;
  }
};

// Each successful creation empties the inputs passed by rvalue, shares the token, and leaves the
// inputs passed by reference in place.
TEST_F(ReformerFactoryTest, InputsAreTakenOverOrShared) {
  const auto factory = Factory(clock);
  ByteVector userId = Make<ByteVector>(Bytes{1, 2, 3});
  core::SecureText16 password = SecureText(u"pw");
  std::shared_ptr<IPasswordAuthenticationReformer> passwordReformer;
  ASSERT_EQ(factory->CreateAuthenticationReformer(ByUserId{}, std::move(userId), std::move(password), passwordReformer),
            0);
  // Both moved inputs come back empty, so the reformer now holds the user id and password.
  EXPECT_TRUE(userId.empty() && password.empty());

  ByteVector credentialId = Make<ByteVector>(Bytes{4});
  password = SecureText(u"pw");
  ASSERT_EQ(factory->CreateAuthenticationReformer(ByCredentialId{}, std::move(credentialId), std::move(password),
                                                  passwordReformer),
            0);
  EXPECT_TRUE(credentialId.empty() && password.empty());

  password = SecureText(u"pw");
  ASSERT_EQ(factory->CreateAuthenticationReformer(passwordLogin, std::move(password), passwordReformer), 0);
  EXPECT_TRUE(password.empty());
  // The login is passed as an lvalue, so only the password is taken and the login keeps its text.
  EXPECT_FALSE(passwordLogin.empty());

  MasterKey master = KeyWithMetadata<MasterKey>(0x01);
  std::shared_ptr<IMasterKeyAuthenticationReformer> masterReformer;
  ASSERT_EQ(factory->CreateAuthenticationReformer(std::move(master), masterReformer), 0);
  EXPECT_TRUE(master.id.empty() && master.material.empty());

  SecureByteVector material = Make<SecureByteVector>(Counting(32, 1));
  ASSERT_EQ(factory->CreateAuthenticationReformer(std::move(material), masterReformer), 0);
  EXPECT_TRUE(material.empty());

  Key external = KeyWithMetadata<Key>(0x71);
  std::shared_ptr<IExternalKeyAuthenticationReformer> externalReformer;
  ASSERT_EQ(factory->CreateAuthenticationReformer(std::move(external), externalReformer), 0);
  // All four parts of the external key are emptied, metadata included, which is why it was built
  // with KeyWithMetadata.
  EXPECT_TRUE(external.id.empty() && external.material.empty() && external.metadata.customData.empty() &&
              external.metadata.redepositionData.empty());

  SecureByteVector transform = Make<SecureByteVector>(Bytes{5});
  std::shared_ptr<ISensitiveDataReformer> sensitiveReformer;
  ASSERT_EQ(factory->CreateSensitiveDataReformer(std::move(transform), sensitiveReformer), 0);
  EXPECT_TRUE(transform.empty());

  // The use count is read first so the check below does not depend on how many holders the fixture
  // already has.
  const long uses = token.use_count();
  std::shared_ptr<ITokenAuthenticationReformer> tokenReformer;
  ASSERT_EQ(factory->CreateAuthenticationReformer(token, tokenReformer), 0);
  EXPECT_EQ(token.use_count(), uses + 1) << "the token is shared";
  List<Key> keys;
  ASSERT_EQ(keys.append(CountingKey(0x10)), 0);
  std::shared_ptr<IInnermostDataReformer> innermostReformer;
  // The key list is passed by reference: after creation it still holds its one key with 32 bytes
  // of material.
  ASSERT_EQ(factory->CreateInnermostDataReformer(keys, innermostReformer), 0);
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].material.size(), 32u);
}

// With null system utils, each reformer that needs them fails with kInvalidArgument, returns no
// object and keeps its inputs; the sensitive data reformer needs none and is still made.
TEST_F(ReformerFactoryTest, WithoutSystemUtilsOnlyTheSensitiveDataReformerIsMade) {
  const auto factory = Factory(nullptr);
  ByteVector userId = Make<ByteVector>(Bytes{1, 2, 3});
  core::SecureText16 password = SecureText(u"pw");
  std::shared_ptr<IPasswordAuthenticationReformer> passwordReformer;
  EXPECT_EQ(factory->CreateAuthenticationReformer(ByUserId{}, std::move(userId), std::move(password), passwordReformer),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(passwordReformer, nullptr);
  // A refusal comes before any move, so the user id keeps its three bytes and the password its
  // text.
  EXPECT_EQ(userId.size(), 3u) << "a failed creation takes nothing over";
  EXPECT_FALSE(password.empty());
  EXPECT_NE(tracer_.Find("System utils object is not valid"), "");
  EXPECT_NE(tracer_.Find("Failed to create object"), "");

  Key external = CountingKey(0x71);
  std::shared_ptr<IExternalKeyAuthenticationReformer> externalReformer;
  EXPECT_EQ(factory->CreateAuthenticationReformer(std::move(external), externalReformer),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(external.material.size(), 32u);
  std::shared_ptr<IMasterKeyAuthenticationReformer> masterReformer;
  EXPECT_EQ(factory->CreateAuthenticationReformer(Make<SecureByteVector>(Counting(32, 1)), masterReformer),
            ulo::result::kInvalidArgument);
  std::shared_ptr<IInnermostDataReformer> innermostReformer;
  EXPECT_EQ(factory->CreateInnermostDataReformer(List<Key>(), innermostReformer), ulo::result::kInvalidArgument);
  // The innermost data reformer traces its own message, which differs from the system utils
  // message above.
  EXPECT_NE(tracer_.Find("System object is invalid"), "");
  std::shared_ptr<ISensitiveDataReformer> sensitiveReformer;
  EXPECT_EQ(factory->CreateSensitiveDataReformer(SecureByteVector(), sensitiveReformer), 0);

  // The token is checked before the system utils.
  tracer_.Clear();
  std::shared_ptr<ITokenAuthenticationReformer> tokenReformer;
  // A null TokenPtr fails on the token check, and the empty search below confirms that the system
  // utils check never ran.
  EXPECT_EQ(factory->CreateAuthenticationReformer(TokenPtr(), tokenReformer), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Token object is not valid"), "");
  EXPECT_EQ(tracer_.Find("System utils object is not valid"), "");
}

// A reformer made from the login and one made from the password credential's id both authenticate
// against the same opened data.
TEST_F(ReformerFactoryTest, LoginFormEqualsTheCredentialIdForm) {
  const auto factory = Factory(clock);
  std::shared_ptr<IInsensitiveData> data = Open();
  std::shared_ptr<IPasswordAuthenticationReformer> byLogin, byCredentialId;
  // The login is upper case; the message at the first check relies on logins being case-folded
  // before lookup.
  ASSERT_EQ(factory->CreateAuthenticationReformer(Text16(u"ALICE"), SecureText(u"Correct horse 1"), byLogin), 0);
  ASSERT_EQ(factory->CreateAuthenticationReformer(ByCredentialId{}, Make<ByteVector>(Std(passwordCredentialId)),
                                                  SecureText(u"Correct horse 1"), byCredentialId),
            0);
  EXPECT_EQ(byLogin->Authenticate(*data), 0) << "logins are case-folded";
  EXPECT_EQ(byCredentialId->Authenticate(*data), 0);
}

// A creator handed an output that already holds an object replaces it with a new one and traces a
// note; a reformer made without the creator refuses work until Init.
TEST_F(ReformerFactoryTest, CreatorsReplaceTheOutputAndTokenReformerNeedsInit) {
  std::shared_ptr<ITokenAuthenticationReformer> out;
  ASSERT_EQ(DefaultTokenAuthenticationReformerCreator::Create(clock, token, out), 0);
  const auto first = out;
  tracer_.Clear();
  ASSERT_EQ(DefaultTokenAuthenticationReformerCreator::Create(clock, token, out), 0);
  EXPECT_NE(out, first);
  // The tracer was cleared after the first Create, so this message can only come from the second
  // call.
  EXPECT_NE(tracer_.Find("Output pointer is not empty!"), "");

  std::unique_ptr<TokenAuthenticationReformer> bare;
  ASSERT_EQ(TokenAuthenticationReformer::Create(bare), 0);
  std::shared_ptr<IInsensitiveData> data = Open();
  std::shared_ptr<IReadonlySensitiveData> loaded;
  // An uninitialised reformer refuses with kNotInitialized and leaves the output null.
  EXPECT_EQ(bare->Reform(*data, nullptr, nullptr, nullptr, loaded), ulo::result::kNotInitialized);
  EXPECT_EQ(loaded, nullptr);
  // Init refuses null arguments with kInvalidArgument.
  EXPECT_EQ(bare->Init(nullptr, nullptr), ulo::result::kInvalidArgument);
}

}  // namespace
}  // namespace fde::auth::facade::test
