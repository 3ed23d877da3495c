// The authentication helper over a device made as the facade makes one: credential keys
// wrapped by the real encryptors, the master key wrapped by the sensitive converter, the
// device saved by the sensitive controller. Which keys each secret finds, and that only the
// right secret gives the master key.

#include "auth/core/auth_info/authentication_helper.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/common/test/system_utils_double.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/core/converter/sensitive_converter.h"
#include "auth/core/keys/auth_tag_helper.h"
#include "auth/facade/test/soft_token.h"
#include "credentials_test_support.h"
#include "crypto/public_key_assistant.h"

namespace fde::auth::core::test {
namespace {

using fde::token::test::SoftKeyHive;
using fde::token::test::SoftToken;


const Bytes kSidAlice = Counting(28, 0x10);
const Bytes kSidBob = Counting(28, 0x30);
const Bytes kSystemSid = Bytes(16, 0x73);
const Bytes kAlice = Text("alice");
const Bytes kBob = Text("bob");

class AuthenticationHelperTest : public CredentialsTest {
 protected:
  void SetUp() override {
    CredentialsTest::SetUp();
    masterKey_ = MakeKey<MasterKey>(Counting(16, 0x01), Counting(32, 0x50));
    auto& accounts = controller_.device.accounts;
    // alice: a password credential with an active key, a token credential on the token's
    // second key. bob: a password credential whose only key is deleted, and the external
    // key stored (wrongly) as a user's type-5 credential. The system account: the
    // external key as its type-5 credential.
    ASSERT_EQ(accounts.append(Account(kSidAlice, 1, Credential(1, kAlice, ByPassword(u"right", 1)),
                                      Credential(3, TokenKeyId("soft-key-2"), ByToken("soft-key-2")))),
              0);
    ASSERT_EQ(accounts.append(Account(kSidBob, 1, Credential(1, kBob, ByPassword(u"right", 2)),
                                      Credential(5, ToBytes(externalKey_.id), ByExternalKey()))),
              0);
    ASSERT_EQ(accounts.append(Account(kSystemSid, 2, Credential(5, ToBytes(externalKey_.id), ByExternalKey()))), 0);
    ASSERT_EQ(controller_.device.keyStorage.masterKey.assign_copy(masterKey_), 0);
    controller_.device.keyStorage.dataEncryptionKey = MakeKey<DataEncryptionKey>(Counting(16, 3), Counting(64, 4));
    ephemeral_.serviceDataKey = MakeKey<ServiceDataKey>(Counting(16, 5), Counting(32, 0x60));
    ephemeral_.drbg = DrbgParams(0x44);
    ASSERT_EQ(controller_.Save(ephemeral_, stored_, clock_), 0);
    ASSERT_EQ(stored_.Save(blob_), 0);
    ASSERT_EQ(AuthTagHelper::Calculate(masterKey_.material, blob_.data(), static_cast<std::uint32_t>(blob_.size()),
                                       tag_),
              0);
  }

  Bytes TokenKeyId(const std::string& handle) {
    ByteVector exponent, modulus, id;
    EXPECT_EQ(token_->hive.ExportKey(SoftKeyHive::Handle(handle), exponent, modulus), 0);
    EXPECT_EQ(PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(exponent, modulus, id), 0);
    return ToBytes(id);
  }

  // A credential key wrapped for a secret, then the master key wrapped under it.
  sensitive::EncryptedKey Wrapped(EncryptedKey plain, std::uint32_t status) {
    plain.status = status;
    sensitive::EncryptedKey key;
    EXPECT_EQ(SensitiveConverter::Convert(plain, masterKey_, key), 0);
    return key;
  }
  sensitive::EncryptedKey ByPassword(std::u16string_view password, std::uint32_t status) {
    DrbgContextStruct params = DrbgParams();
    EncryptedKey plain;
    EXPECT_EQ(CredentialKeyEncryptor::Encrypt(clock_, Password(password), params, userKey_, plain), 0);
    return Wrapped(std::move(plain), status);
  }
  sensitive::EncryptedKey ByExternalKey() {
    DrbgContextStruct params = DrbgParams();
    EncryptedKey plain;
    EXPECT_EQ(CredentialKeyEncryptor::Encrypt(clock_, externalKey_, params, userKey_, plain), 0);
    return Wrapped(std::move(plain), 1);
  }
  sensitive::EncryptedKey ByToken(const std::string& handle) {
    DrbgContextStruct params = DrbgParams();
    EncryptedKey plain;
    EXPECT_EQ(CredentialKeyEncryptor::Encrypt(clock_, token_, SoftKeyHive::Handle(handle), params, userKey_, plain), 0);
    return Wrapped(std::move(plain), 1);
  }
  static sensitive::Credential Credential(std::uint32_t type, const Bytes& id, sensitive::EncryptedKey key) {
    sensitive::Credential credential;
    credential.credentialType = type;
    credential.credentialId = Make(id);
    EXPECT_EQ(credential.encryptedKeys.append(std::move(key)), 0);
    return credential;
  }
  template <class... Credentials>
  static sensitive::Account Account(const Bytes& sid, std::uint32_t type, Credentials&&... credentials) {
    sensitive::Account account;
    account.sid = Make(sid);
    account.accountType = type;
    ([&] { EXPECT_EQ(account.authenticationItems.append(std::move(credentials)), 0); }(), ...);
    return account;
  }

  const List<insensitive::Account>& accounts() const { return stored_.device.accounts; }

  // The master key from the entry's first match, or the failure.
  ulo::ResultCode Unwrap(const AuthInfo& entry, SecureByteVector& master) {
    SecureByteVector credentialKey;
    return AuthenticationHelper::GetMasterKeyMaterial(*entry.decryptor, *entry.matches[0].key, credentialKey, master);
  }

  MasterKey masterKey_;
  std::shared_ptr<SoftToken> token_ = std::make_shared<SoftToken>();
  SensitiveDataController controller_{serializer::BasicContext{1, 31}};
  sensitive::DeviceEphemeral ephemeral_;
  InsensitiveDataController stored_{serializer::BasicContext{1, 31}};
  ByteVector blob_;
  ByteVector tag_;
};

TEST_F(AuthenticationHelperTest, RightPasswordOpensTheMasterKeyAndWrongOneIsRefused) {
  const ByteVector alice = Make(kAlice);
  AuthInfoList list;
  ASSERT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), CredentialIdAndPassword{alice, Password(u"right")}, list),
            0);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].matches.size(), 1u);
  EXPECT_EQ(list[0].matches[0].credential, &accounts()[0].credentials[0]);
  SecureByteVector master;
  ASSERT_EQ(Unwrap(list[0], master), 0);
  EXPECT_EQ(ToBytes(master), ToBytes(masterKey_.material));
  EXPECT_EQ(AuthTagHelper::Validate(master, blob_.data(), static_cast<std::uint32_t>(blob_.size()), tag_), 0);

  // The same through the user id.
  const ByteVector sid = Make(kSidAlice);
  ASSERT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), UserIdAndPassword{sid, Password(u"right")}, list), 0);
  ASSERT_EQ(list[0].matches.size(), 1u);
  ASSERT_EQ(Unwrap(list[0], master), 0);

  // A wrong password finds the same keys (nothing is proved before unwrapping), but its
  // unwrapped key id does not hash to the stored one: no master key, outputs untouched.
  ASSERT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), CredentialIdAndPassword{alice, Password(u"wrong")}, list),
            0);
  SecureByteVector credentialKey = Make<SecureByteVector>(Bytes{1});
  master = Make<SecureByteVector>(Bytes{2});
  tracer_.Clear();
  EXPECT_EQ(AuthenticationHelper::GetMasterKeyMaterial(*list[0].decryptor, *list[0].matches[0].key, credentialKey,
                                                       master),
            fde::auth::core::result::kKeyIdMismatch);
  EXPECT_NE(tracer_.Find("Different key id"), "");
  EXPECT_EQ(ToBytes(credentialKey), Bytes{1});
  EXPECT_EQ(ToBytes(master), Bytes{2});
}

TEST_F(AuthenticationHelperTest, WhatEachSecretFinds) {
  const ByteVector bob = Make(kBob);
  const ByteVector bobSid = Make(kSidBob);
  const ExternalKey wrongIdKey = MakeKey<ExternalKey>(Counting(16, 0x99), ToBytes(externalKey_.material));
  const auto locked = std::make_shared<SoftToken>(2);
  const auto noKeys = std::make_shared<SoftToken>();
  noKeys->hive.ClearKeys();
  const struct {
    const char* what;
    std::function<ulo::ResultCode(AuthInfoList&)> get;
    ulo::ResultCode code;
  } refusals[] = {
      {"credential id whose only key is deleted",
       [&](AuthInfoList& l) {
         return AuthenticationHelper::GetAuthInfo(accounts(), CredentialIdAndPassword{bob, Password(u"right")}, l);
       },
       fde::auth::core::result::kNoActiveKeyForCredential},
      {"user id whose only password key is deleted",
       [&](AuthInfoList& l) {
         return AuthenticationHelper::GetAuthInfo(accounts(), UserIdAndPassword{bobSid, Password(u"right")}, l);
       },
       fde::auth::core::result::kNoActiveKeyForUser},
      {"external key of another id",
       [&](AuthInfoList& l) { return AuthenticationHelper::GetAuthInfo(accounts(), wrongIdKey, l); },
       fde::auth::core::result::kNoActiveKeyForExternalKey},
      {"locked token", [&](AuthInfoList& l) { return AuthenticationHelper::GetAuthInfo(accounts(), locked, l); },
       ulo::result::kInvalidArgument},
      {"token without stored keys",
       [&](AuthInfoList& l) { return AuthenticationHelper::GetAuthInfo(accounts(), noKeys, l); }, fde::auth::core::result::kNoActiveKeyForCredential},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    AuthInfoList list;
    ASSERT_EQ(list.append(AuthInfo{}), 0);
    EXPECT_EQ(c.get(list), c.code);
    EXPECT_EQ(list.size(), 1u) << "the output list is untouched on failure";
  }
  EXPECT_EQ(locked->hive.getKeyListCalls, 0) << "a locked token fails before any key is listed";

  // The external key opens only the system account's credential, not bob's type-5 one.
  AuthInfoList list;
  ASSERT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), externalKey_, list), 0);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].matches.size(), 1u);
  EXPECT_EQ(list[0].matches[0].account, &accounts()[2]);
  SecureByteVector master;
  ASSERT_EQ(Unwrap(list[0], master), 0);
  EXPECT_EQ(ToBytes(master), ToBytes(masterKey_.material));
  // Stored only in user accounts (the system account turned into a user's), it is not found.
  stored_.device.accounts[2].accountType = 1;
  EXPECT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), externalKey_, list), fde::auth::core::result::kNoActiveKeyForExternalKey);
  stored_.device.accounts[2].accountType = 2;
  const ExternalKey wrongMaterial = MakeKey<ExternalKey>(ToBytes(externalKey_.id), Counting(32, 0x01));
  ASSERT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), wrongMaterial, list), 0);
  EXPECT_EQ(Unwrap(list[0], master), fde::auth::core::result::kKeyIdMismatch);

  // A token with two keys of which only the second is stored: one entry, for that key.
  ASSERT_EQ(AuthenticationHelper::GetAuthInfo(accounts(), TokenPtr(token_), list), 0);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].matches.size(), 1u);
  EXPECT_EQ(list[0].matches[0].credential, &accounts()[0].credentials[1]);
  ASSERT_EQ(Unwrap(list[0], master), 0);
  EXPECT_EQ(ToBytes(master), ToBytes(masterKey_.material));
}

}  // namespace
}  // namespace fde::auth::core::test
