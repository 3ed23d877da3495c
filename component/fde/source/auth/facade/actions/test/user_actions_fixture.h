// The user, service and management actions over real factories, a fixed clock and the
// software token: one disk's data
// made through the management actions with a DEK and an external key, and two accounts,
// "alice" with a password (single sign-on on) and "bob" with a token key.
#pragma once

#include <memory>
#include <string_view>

#include "actions_test_support.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/common/unicode_util.h"
#include "auth/facade/actions/action_creators.h"
#include "auth/facade/data/innermost_data_interface.h"
#include "auth/facade/interfaces/user_actions.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "auth/facade/subsystem/factory_interfaces.h"
#include "auth/facade/token_stuff/token.h"

namespace fde::auth::facade::test {


// A key with `idSize` bytes of id and `materialSize` bytes of material.
template <class K = Key>
K CountedKey(std::size_t idSize, std::size_t materialSize, unsigned char first) {
  // The id is counted from first and the material from first + 0x40, so id and material bytes
  // differ. For first 0x01, the id starts at 0x01 and the material at 0x41. The material start
  // wraps modulo 256 through the cast.
  K key;
  key.id = Make<ByteVector>(Counting(idSize, first));
  key.material = Make<SecureByteVector>(Counting(materialSize, static_cast<unsigned char>(first + 0x40)));
  return key;
}

inline DiskId TestDiskId() {
  DiskId id{};
  // Byte i is 0xD0 + i, so byte 0 is 0xD0 and byte 3 is 0xD3. The cast wraps any byte past index
  // 47.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(0xD0 + i);
  return id;
}

class UserActionsTest : public FacadeTest {
 protected:
  // Logins are normalised through the Unicode library, open while a test runs.
  void SetUp() override {
    // Order matters. Unicode is opened before any login is built. The factory needs the token
    // manager and clock, the utils need the factory, and every action object comes from the utils.
    FacadeTest::SetUp();
    ASSERT_EQ(core::UnicodeUtil::Initialize(), 0);
    // Set only after Initialize succeeded, so TearDown does not uninitialize a library that a
    // failed assert left closed.
    unicodeOpen_ = true;
    softToken = tokenManager->AddToken(7);
    ASSERT_EQ(DefaultAuthenticationFactoryCreator::Create(tokenManager, clock, factory), 0);
    ASSERT_EQ(DefaultUtilsFactoryCreator::Create(factory, clock, utils), 0);
    ASSERT_EQ(utils->GetAuthenticationDataManagementActions(management), 0);
    ASSERT_EQ(utils->GetInteractiveUserActions(interactive), 0);
    ASSERT_EQ(utils->GetSystemServiceActions(service), 0);
    ASSERT_EQ(utils->GetAccountHelper(accountHelper), 0);
    // Wraps the soft token for the facade; its first key identifier is kept for token accounts.
    ASSERT_EQ(DefaultTokenCreator::Create(softToken, facadeToken, clock), 0);
    KeyIdentifierList keyIds;
    ASSERT_EQ(facadeToken->GetKeyIdentifiers(keyIds), 0);
    ASSERT_FALSE(keyIds.empty());
    tokenKeyId = Make<ByteVector>(Std(keyIds[0]));
  }

  // Uninitializes Unicode before the base teardown, mirroring SetUp.
  void TearDown() override {
    if (unicodeOpen_) {
      EXPECT_EQ(core::UnicodeUtil::Uninitialize(), 0);
    }
    FacadeTest::TearDown();
  }

  // The seed varies the DRBG params, so keys made with different seeds differ.
  CredentialKey NewCredentialKey(unsigned char seed) {
    CredentialKey key;
    EXPECT_EQ(interactive->CreateCredentialKey(Params(64, 16, 4, seed), key), 0);
    return key;
  }

  // The account id is counted from idSeed, and the DRBG seed is idSeed + 1, kept apart from the
  // credential key's seed idSeed. The single sign-on flag is overwritten after creation, on by
  // default.
  Account PasswordAccount(unsigned char idSeed, std::u16string_view login, std::u16string_view password,
                          bool sso = true) {
    Account account;
    DrbgParams params = Params(64, 16, 4, static_cast<unsigned char>(idSeed + 1));
    EXPECT_EQ(accountHelper->CreateAccountByPassword(Make<ByteVector>(Counting(16, idSeed)), Text16(login),
                                                     SecureText(password), NewCredentialKey(idSeed), params, account),
              0);
    account.isSsoEnabled = sso ? 1 : 0;
    return account;
  }

  // Built like PasswordAccount, but its credential is bound to the soft token's first key.
  Account TokenAccount(unsigned char idSeed, std::u16string_view login, bool sso = true) {
    Account account;
    DrbgParams params = Params(64, 16, 4, static_cast<unsigned char>(idSeed + 1));
    EXPECT_EQ(accountHelper->CreateAccountByToken(Make<ByteVector>(Counting(16, idSeed)), Text16(login), facadeToken,
                                                  tokenKeyId, NewCredentialKey(idSeed), params, account),
              0);
    account.isSsoEnabled = sso ? 1 : 0;
    return account;
  }

  // New data with the DEK and the external key, the given accounts and device single
  // sign-on policy, sealed into a blob.
  std::shared_ptr<IInnermostData> NewData(const List<Account>& accounts, std::uint8_t deviceSso = 1) {
    // Every call uses the same disk id, default params and the fixture's three keys. On failure it
    // returns null before touching accounts. The device single sign-on policy is read, changed in
    // place and written back.
    std::shared_ptr<IInnermostData> data;
    EXPECT_EQ(management->CreateNew(TestDiskId(), Params(), masterKey, externalKey, dek, data), 0);
    if (data == nullptr) return data;
    EXPECT_EQ(management->SetAccounts(accounts, *data), 0);
    DeviceSecurityPolicy policy;
    EXPECT_EQ(data->GetDeviceSecurityPolicy(policy), 0);
    policy.ssoPolicy = deviceSso;
    EXPECT_EQ(data->SetDeviceSecurityPolicy(policy), 0);
    return data;
  }

  // Moves the serialized bytes out of the result, so the returned vector owns them.
  ByteVector Blob(IReadonlySensitiveData& data) {
    RawAuthenticationDataEx raw;
    EXPECT_EQ(management->GetRawAuthenticationData(data, raw), 0);
    return std::move(raw.rawData);
  }

  List<Account> AliceAndBob() {
    List<Account> accounts;
    EXPECT_EQ(accounts.append(PasswordAccount(0x10, u"alice", u"old secret")), 0);
    EXPECT_EQ(accounts.append(TokenAccount(0x20, u"bob")), 0);
    return accounts;
  }

  // Parses the blob without any key; the result must still be authenticated before accounts can be
  // read.
  std::shared_ptr<IInsensitiveData> Open(const ByteVector& blob) {
    std::shared_ptr<IInsensitiveData> data;
    EXPECT_EQ(management->Prepare(blob, data), 0);
    return data;
  }

  // The result of a password authentication through the interactive actions.
  ulo::ResultCode LogOn(const ByteVector& blob, std::u16string_view login, std::u16string_view password) {
    std::shared_ptr<IInsensitiveData> data = Open(blob);
    if (data == nullptr) return ulo::result::kUnexpected;
    Account account;
    Credential credential;
    IntermediateKey intermediateKey;
    std::shared_ptr<IReadonlySensitiveData> sensitive;
    return interactive->AuthenticateByPassword(*data, Text16(login), SecureText(password), account, credential,
                                               intermediateKey, sensitive);
  }

  // The serialized form of key material, as a managing component keeps it.
  Bytes Serialized(const SecureByteVector& material) {
    std::shared_ptr<IKeyMaterialSerializer> serializer;
    EXPECT_EQ(factory->GetKeyMaterialSerializer(serializer), 0);
    SecureByteVector serialized;
    EXPECT_EQ(serializer->SerializeMasterKeyMaterial(material, serialized), 0);
    return Std(serialized);
  }

  // Created with the fixture so SetUp can add the soft token before the factory is made.
  std::shared_ptr<fde::token::test::SoftTokenManager> tokenManager =
      std::make_shared<fde::token::test::SoftTokenManager>();
  std::shared_ptr<fde::token::test::SoftToken> softToken;
  TokenPtr facadeToken;
  ByteVector tokenKeyId;
  std::shared_ptr<IAuthenticationFactory> factory;
  std::shared_ptr<IUtilsFactory> utils;
  std::shared_ptr<IAuthenticationDataManagementActions> management;
  std::shared_ptr<IInteractiveUserActions> interactive;
  std::shared_ptr<ISystemServiceActions> service;
  std::shared_ptr<IAccountHelper> accountHelper;

  // Fixed keys with distinct starting bytes (0x01, 0x61, 0x81), so no two ids collide; the DEK
  // carries 64 bytes of material.
  MasterKey masterKey = CountedKey<MasterKey>(16, 32, 0x01);
  Key externalKey = CountedKey(16, 32, 0x61);
  DataEncryptionKey dek = CountedKey<DataEncryptionKey>(16, 64, 0x81);

 private:
  bool unicodeOpen_ = false;
};

}  // namespace fde::auth::facade::test
