// The authentication factory and the utilities factory: which products are cached and which
// are new per call, the token manager hand-over, and the refusals while a dependency is
// missing.
#include <functional>

#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "auth/facade/data/data_factory_interface.h"

#include "auth/facade/drbg/drbg_deriver.h"
#include "auth/facade/factories/authentication_factory.h"
#include "auth/facade/factories/utils_factory.h"
#include "auth/facade/keys/key_generator.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "auth/facade/raw_data/raw_data_helper.h"
#include "auth/facade/subsystem/factory_interfaces.h"
#include "auth/facade/test/facade_test_support.h"
#include "auth/facade/test/soft_token.h"

namespace fde::auth::facade::test {
namespace {

using fde::token::test::SoftTokenManager;


// Builds the authentication factory over manager A; manager B is kept aside for the hand-over
// test.
class FactoriesTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    // Each manager gets one token, numbered 1 and 2; the hand-over test reads their ids back as
    // 01000000 and 02000000.
    managerA_->AddToken(1);
    managerB_->AddToken(2);
    ASSERT_EQ(DefaultAuthenticationFactoryCreator::Create(managerA_, clock, factory_), 0);
  }

  // Two calls of one operation: the same object, or two different ones.
  template <class Interface>
  void ExpectCached(const char* name, const std::function<ulo::ResultCode(std::shared_ptr<Interface>&)>& get,
                    bool cached) {
    // SCOPED_TRACE labels any failure inside with the product's name.
    SCOPED_TRACE(name);
    std::shared_ptr<Interface> first, second;
    ASSERT_EQ(get(first), 0);
    ASSERT_EQ(get(second), 0);
    ASSERT_NE(first, nullptr);
    // `cached` true means both calls returned the very same object, and false means two distinct
    // ones; only the first result is checked for null.
    EXPECT_EQ(first == second, cached);
  }

  std::shared_ptr<SoftTokenManager> managerA_ = std::make_shared<SoftTokenManager>();
  std::shared_ptr<SoftTokenManager> managerB_ = std::make_shared<SoftTokenManager>();
  std::shared_ptr<IAuthenticationFactory> factory_;
};

TEST_F(FactoriesTest, GettersCacheAndCreatorsMakeNewObjects) {
  IAuthenticationFactory& f = *factory_;
  // The Get operations hand out one object per factory, so every caller shares it.
  ExpectCached<IKeyMaterialSerializer>("key material serializer", [&](auto& o) { return f.GetKeyMaterialSerializer(o); },
                                       true);
  ExpectCached<ICertificateAssistant>("certificate assistant", [&](auto& o) { return f.GetCertificateAssistant(o); },
                                      true);
  ExpectCached<IEncryptedKeySigner>("signer", [&](auto& o) { return f.GetEncryptedKeySigner(o); }, true);
  ExpectCached<ITokenAssistant>("token assistant", [&](auto& o) { return f.GetTokenAssistant(o); }, true);
  ExpectCached<IKeyEncryptorFactory>("key encryptor factory", [&](auto& o) { return f.GetKeyEncryptorFactory(o); },
                                     true);
  ExpectCached<IRawDataHelper>("raw data helper", [&](auto& o) { return f.GetRawDataHelper(o); }, true);
  ExpectCached<IDataFactory>("data factory", [&](auto& o) { return f.GetAuthenticationDataFactory(o); }, true);
  // The Create operations take DRBG parameters and make a new object on each call.
  ExpectCached<IKeyGenerator>("key generator", [&](auto& o) { return f.CreateKeyGenerator(Params(), o); }, false);
  ExpectCached<IPasswordAssistant>("password assistant",
                                   [&](auto& o) { return f.CreatePasswordAssistant(Params(), o); }, false);
  ExpectCached<IDrbgDeriver>("DRBG deriver", [&](auto& o) { return f.CreateDrbgDeriver(Params(), o); }, false);

  // The factory's system utils reach the products that need them: bad DRBG input is refused.
  std::shared_ptr<IKeyGenerator> generator;
  // Params(63) is one entropy byte below the 64 minimum, so the generator is refused and the
  // output stays null.
  EXPECT_EQ(f.CreateKeyGenerator(Params(63), generator), ulo::result::kInvalidArgument);
  EXPECT_EQ(generator, nullptr);
}

// The access-recovery objects are made anew on every call; the DRBG parameters the
// creators take over are the factory's copy, so the caller's stay as they were.
TEST_F(FactoriesTest, AccessRecoveryObjectsAreNewOnEveryCall) {
  const DrbgParams params = Params();
  const std::size_t entropy = params.entropy.size();
  std::shared_ptr<IAccessRecoveryDataGenerator> generator1, generator2;
  ASSERT_EQ(factory_->CreateAccessRecoveryDataGenerator(params, generator1), 0);
  ASSERT_EQ(factory_->CreateAccessRecoveryDataGenerator(params, generator2), 0);
  EXPECT_TRUE(generator1 != nullptr && generator2 != nullptr && generator1 != generator2);
  EXPECT_EQ(params.entropy.size(), entropy);

  std::shared_ptr<IAccessRecoveryServer> server1, server2;
  // The server and converter take no parameters; they too are distinct per call.
  ASSERT_EQ(factory_->CreateAccessRecoveryServer(server1), 0);
  ASSERT_EQ(factory_->CreateAccessRecoveryServer(server2), 0);
  EXPECT_TRUE(server1 != nullptr && server1 != server2);

  std::shared_ptr<IAccessRecoveryMessageConverter> converter1, converter2;
  ASSERT_EQ(factory_->CreateAccessRecoveryMessageConverter(converter1), 0);
  ASSERT_EQ(factory_->CreateAccessRecoveryMessageConverter(converter2), 0);
  EXPECT_TRUE(converter1 != nullptr && converter1 != converter2);
}

TEST_F(FactoriesTest, TokenManagerHandOver) {
  std::shared_ptr<ITokenAssistant> assistantA;
  // Taken before the hand-over, so it can be checked afterwards against the old manager.
  ASSERT_EQ(factory_->GetTokenAssistant(assistantA), 0);

  // Replacing the manager also replaces the cached token assistant: the next Get returns a
  // different object.
  ASSERT_EQ(factory_->SetTokenManager(managerB_), 0);
  std::shared_ptr<fde::token::ITokenManager> held;
  ASSERT_EQ(factory_->GetTokenManager(held), 0);
  // GetTokenManager returns exactly the manager that was set.
  EXPECT_EQ(held, managerB_);
  std::shared_ptr<ITokenAssistant> assistantB;
  ASSERT_EQ(factory_->GetTokenAssistant(assistantB), 0);
  EXPECT_NE(assistantA, assistantB);
  KeyIdentifierList ids;
  ASSERT_EQ(assistantB->GetUnlockedTokenIds(ids), 0);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ToHex(ids[0]), "02000000") << "the new assistant lists the new manager's tokens";
  // The old assistant still lists token 1, so an assistant keeps the manager it was made with
  // rather than looking it up from the factory.
  ASSERT_EQ(assistantA->GetUnlockedTokenIds(ids), 0);
  EXPECT_EQ(ToHex(ids[0]), "01000000") << "a holder of the old assistant keeps the old manager";

  // Without a token manager there is no token assistant.
  ASSERT_EQ(factory_->SetTokenManager(nullptr), 0);
  std::shared_ptr<ITokenAssistant> none;
  // With a null manager the getter refuses and leaves the output null, while GetTokenManager
  // itself succeeds and reports null.
  EXPECT_EQ(factory_->GetTokenAssistant(none), ulo::result::kInvalidArgument);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(factory_->GetTokenManager(held), 0);
  EXPECT_EQ(held, nullptr);
}

TEST_F(FactoriesTest, UtilsFactoryRefusesWhileADependencyIsMissing) {
  std::shared_ptr<IUtilsFactory> utils;
  // The creator refuses a null authentication factory and hands out nothing.
  EXPECT_EQ(DefaultUtilsFactoryCreator::Create(nullptr, clock, utils), ulo::result::kInvalidArgument);
  EXPECT_EQ(utils, nullptr);

  std::unique_ptr<UtilsFactory> bare;
  // Create alone gives an uninitialised factory; the refused Init below leaves it that way.
  ASSERT_EQ(UtilsFactory::Create(bare), 0);
  EXPECT_EQ(bare->Init(nullptr, clock), ulo::result::kInvalidArgument);
  std::shared_ptr<IAuthenticationFactory> held = factory_;
  // `held` starts as the real factory, so its being null afterwards shows the getter overwrote it
  // with the empty value the bare factory holds.
  ASSERT_EQ(bare->GetAuthenticationFactory(held), 0);
  EXPECT_EQ(held, nullptr);

  std::shared_ptr<ISystemServiceActions> system;
  std::shared_ptr<IInteractiveUserActions> interactive;
  std::shared_ptr<IRecoveryActions> recovery;
  std::shared_ptr<IAuthenticationDataManagementActions> management;
  std::shared_ptr<IMandateHelper> mandate;
  std::shared_ptr<ICredentialHelper> credential;
  std::shared_ptr<IAccountHelper> account;
  // `needsSystemUtils` marks the products that stay refused until Init also supplies the system
  // utils.
  struct Case {
    const char* name;
    std::function<ulo::ResultCode()> call;
    bool needsSystemUtils;
  };
  const Case cases[] = {
      {"system service actions", [&] { return bare->GetSystemServiceActions(system); }, true},
      {"interactive user actions", [&] { return bare->GetInteractiveUserActions(interactive); }, false},
      {"recovery actions", [&] { return bare->GetRecoveryActions(recovery); }, false},
      {"management actions", [&] { return bare->GetAuthenticationDataManagementActions(management); }, false},
      {"mandate helper", [&] { return bare->GetMandateHelper(mandate); }, false},
      {"credential helper", [&] { return bare->GetCredentialHelper(credential); }, true},
      {"account helper", [&] { return bare->GetAccountHelper(account); }, true},
  };
  // With neither dependency set, every product is refused as not initialised.
  for (const Case& c : cases) EXPECT_EQ(c.call(), ulo::result::kNotInitialized) << c.name;

  // An authentication factory but no system utils: only the products that need them refuse;
  // the others are made.
  ASSERT_EQ(bare->SetAuthenticationFactory(factory_), 0);
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.needsSystemUtils ? ulo::result::kNotInitialized : 0) << c.name;

  // Init with both dependencies lets every product be made, and each output is non-null.
  ASSERT_EQ(bare->Init(factory_, clock), 0);
  for (const Case& c : cases) EXPECT_EQ(c.call(), 0) << c.name;
  EXPECT_NE(system, nullptr);
  EXPECT_NE(interactive, nullptr);
  EXPECT_NE(recovery, nullptr);
  EXPECT_NE(management, nullptr);
  EXPECT_NE(mandate, nullptr);
  EXPECT_NE(credential, nullptr);
  EXPECT_NE(account, nullptr);
}

}  // namespace
}  // namespace fde::auth::facade::test
