// Authentication data of one disk made through the real code, for the tests of the layers
// and actions above it: new innermost data from the data factory with a password account,
// a token account (software token) and a mandate, taken as a raw blob. The secrets that
// open it are members, so a test can authenticate with each credential or with a wrong one.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "auth/core/common/unicode_util.h"
#include "auth/facade/assistants/password_assistant.h"
#include "auth/facade/data/data_factory.h"
#include "auth/facade/data/data_factory_interface.h"
#include "auth/facade/encryptors/key_encryptor_factory.h"
#include "auth/facade/test/facade_test_support.h"
#include "auth/facade/test/soft_token.h"
#include "auth/facade/token_stuff/token.h"

namespace fde::auth::facade::test {

// A NUL-terminated secure UTF-16 text.
inline core::SecureText16 SecureText(std::u16string_view units) {
  core::SecureText16 text;
  for (const char16_t unit : units) EXPECT_EQ(text.append(unit), 0);
  EXPECT_EQ(text.append(u'\0'), 0);
  return text;
}

inline ulo_px::string16_t Text16(std::u16string_view units) {
  ulo_px::string16_t text;
  for (const char16_t unit : units) EXPECT_EQ(text.append(unit), 0);
  return text;
}

// A key with `idSize` bytes of id and `materialSize` bytes of material, counting from `first`.
template <class K = Key>
K CountingKey(unsigned char first, std::size_t idSize = 16, std::size_t materialSize = 32) {
  K key;
  key.id = Make<ByteVector>(Counting(idSize, first));
  key.material = Make<SecureByteVector>(Counting(materialSize, static_cast<unsigned char>(first + 0x40)));
  return key;
}

class AuthenticationDataFixture : public FacadeTest {
 public:
  using FacadeTest::clock;

 protected:
  // Logins are normalised through the Unicode library, which is open while a test runs.
  void SetUp() override {
    FacadeTest::SetUp();
    ASSERT_EQ(core::UnicodeUtil::Initialize(), 0);
    unicodeOpen_ = true;
    ASSERT_EQ(DefaultDataFactoryCreator::Create(clock, dataFactory), 0);
    ASSERT_EQ(DefaultKeyEncryptorFactoryCreator::Create(clock, encryptors), 0);
    ASSERT_EQ(DefaultTokenCreator::Create(softToken, token, clock), 0);
    KeyIdentifierList ids;
    ASSERT_EQ(token->GetKeyIdentifiers(ids), 0);
    ASSERT_FALSE(ids.empty());
    tokenKeyId = std::move(ids[0]);
    ASSERT_EQ(helpers::Login::ConvertLoginToCredentialId(passwordLogin, passwordCredentialId), 0);
    ASSERT_NO_FATAL_FAILURE(MakeData());
  }

  void TearDown() override {
    if (unicodeOpen_) {
      EXPECT_EQ(core::UnicodeUtil::Uninitialize(), 0);
    }
    FacadeTest::TearDown();
  }

  // New innermost data with the three credentials, and its raw blob.
  void MakeData() {
    ASSERT_EQ(dataFactory->CreateInnermostData(diskId, masterKey, Params(64, 16, 4, 0x31), innermost), 0);
    Account password, tokenAccount;
    ASSERT_NO_FATAL_FAILURE(MakePasswordAccount(password));
    ASSERT_NO_FATAL_FAILURE(MakeTokenAccount(tokenAccount));
    ASSERT_EQ(innermost->AddAccount(password), 0);
    ASSERT_EQ(innermost->AddAccount(tokenAccount), 0);
    List<Mandate> mandates;
    Mandate mandate;
    ASSERT_NO_FATAL_FAILURE(MakeMandate(mandate));
    ASSERT_EQ(mandates.append(std::move(mandate)), 0);
    ASSERT_EQ(innermost->SetExternalKeys(mandates), 0);
    ASSERT_EQ(innermost->GetRawData(rawData), 0);
  }

  // The password account: login and password, one active credential key.
  void MakePasswordAccount(Account& account) {
    ASSERT_EQ(core::CopyBytes(passwordUserId, account.userId), 0);
    account.userLoginName = Text16(passwordLogin16);
    KeyEncryptorPtr encryptor;
    ASSERT_EQ(encryptors->CreateEncryptor(password, encryptor), 0);
    Credential credential;
    credential.credentialType = credential_type::kPassword;
    ASSERT_EQ(core::CopyBytes(passwordCredentialId, credential.credentialId), 0);
    ASSERT_NO_FATAL_FAILURE(AddKey(*encryptor, passwordCredentialKey, credential));
    ASSERT_EQ(account.credentials.append(std::move(credential)), 0);
  }

  // The token account: one credential named by the token's key id.
  void MakeTokenAccount(Account& account) {
    ASSERT_EQ(core::CopyBytes(tokenUserId, account.userId), 0);
    account.userLoginName = Text16(u"bob");
    KeyEncryptorPtr encryptor;
    ASSERT_EQ(encryptors->CreateEncryptor(tokenKeyId, token, encryptor), 0);
    Credential credential;
    credential.credentialType = credential_type::kToken;
    ASSERT_EQ(helpers::Token::ConvertTokenKeyIdToCredentialId(tokenKeyId, credential.credentialId), 0);
    ASSERT_NO_FATAL_FAILURE(AddKey(*encryptor, tokenCredentialKey, credential));
    ASSERT_EQ(account.credentials.append(std::move(credential)), 0);
  }

  // The mandate: the intermediate key wrapped under the external key.
  void MakeMandate(Mandate& mandate) {
    KeyEncryptorPtr encryptor;
    ASSERT_EQ(encryptors->CreateEncryptor(externalKey, encryptor), 0);
    ASSERT_EQ(core::CopyBytes(externalKey.id, mandate.externalKeyId), 0);
    ASSERT_EQ(encryptor->EncryptKey(Params(64, 16, 4, 0x61), intermediateKey, mandate.encryptedIntermediateKey), 0);
    ASSERT_EQ(core::CopyBytes(intermediateKey.material, mandate.encryptedIntermediateKey.unencryptedKeyMaterial), 0);
  }

  // `key` wrapped by `encryptor` as an active credential key that carries its plain form.
  static void AddKey(IKeyEncryptor& encryptor, const Key& key, Credential& credential) {
    EncryptedKey wrapped;
    ASSERT_EQ(encryptor.EncryptKey(Params(64, 16, 4, 0x51), key, wrapped), 0);
    EncryptedCredentialKey stored;
    static_cast<EncryptedKey&>(stored) = std::move(wrapped);
    ASSERT_EQ(core::CopyBytes(key.material, stored.unencryptedKeyMaterial), 0);
    stored.status = 1;
    ASSERT_EQ(credential.encryptedCredentialKeys.append(std::move(stored)), 0);
  }

  // The blob opened as insensitive data (normal loading).
  std::shared_ptr<IInsensitiveData> Open(const ByteVector& blob) {
    std::shared_ptr<IInsensitiveData> data;
    EXPECT_EQ(dataFactory->CreateInsensitiveData(blob, data), 0);
    return data;
  }
  std::shared_ptr<IInsensitiveData> Open() { return Open(rawData); }

  // Tables of cases outside a test body read these.
 public:
  static constexpr std::u16string_view passwordLogin16 = u"alice";

  const DiskId diskId{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const MasterKey masterKey = CountingKey<MasterKey>(0x01);
  const ulo_px::string16_t passwordLogin = Text16(passwordLogin16);
  const ByteVector passwordUserId = Make<ByteVector>(Counting(28, 0xA0));
  const ByteVector tokenUserId = Make<ByteVector>(Counting(28, 0xB0));
  const core::SecureText16 password = SecureText(u"Correct horse 1");
  const CredentialKey passwordCredentialKey = CountingKey<CredentialKey>(0x11);
  const CredentialKey tokenCredentialKey = CountingKey<CredentialKey>(0x21);
  // An external key as the mandate names it: a 20-byte id and 32 bytes of material.
  const Key externalKey = CountingKey(0x71, 20);
  const IntermediateKey intermediateKey = CountingKey<IntermediateKey>(0x81);

  std::shared_ptr<fde::token::test::SoftToken> softToken = std::make_shared<fde::token::test::SoftToken>();
  TokenPtr token;
  ByteVector tokenKeyId;
  ByteVector passwordCredentialId;

  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IKeyEncryptorFactory> encryptors;
  std::shared_ptr<IInnermostData> innermost;
  ByteVector rawData;

 private:
  bool unicodeOpen_ = false;
};

}  // namespace fde::auth::facade::test
