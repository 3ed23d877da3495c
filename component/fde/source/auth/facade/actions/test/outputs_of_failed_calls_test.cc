// What a call that fails after the authentication leaves in the caller's outputs: the data
// and the account stay as the caller may rely on them, key material does not. Real data
// cannot fail there, so the data layers follow a script.
#include <functional>
#include <utility>
#include <vector>

#include "auth/facade/actions/interactive_user_actions.h"
#include "auth/facade/actions/system_service_actions.h"
#include "scripted_layers.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::facade::test {
namespace {

using testing::_;
using testing::Invoke;
using testing::Return;


// Builds a credential whose 20-byte id counts up from seed and whose expirationPeriod is set to
// seed. This lets a test tell which account entry was copied out; for example, seed 0xC2 gives
// expirationPeriod 0xC2.
Credential CredentialWithId(unsigned char seed, std::uint32_t type) {
  Credential credential;
  credential.credentialId = Make<ByteVector>(Counting(20, seed));
  credential.credentialType = type;
  credential.credentialPolicy.expirationPeriod = seed;
  return credential;
}

class OutputsOfFailedCallsTest : public testing::Test {
 protected:
  void SetUp() override {
    // These are the ids the scripted reformer hands out. Seed 0xC2 matches CredentialWithId(0xC2,
    // ...), so the account lookup can find it.
    script.userId = Make<ByteVector>(Counting(16, 0x10));
    script.credentialId = Make<ByteVector>(Counting(20, 0xC2));
    script.intermediateKey.id = Make<ByteVector>(Counting(16, 0x30));
    script.intermediateKey.material = Make<SecureByteVector>(Counting(32, 0x50));
    // Both action sets are built on the same scripted factory and FixedClock, so they share one
    // Script.
    ASSERT_EQ(DefaultInteractiveUserActionsCreator::Create(factory, clock, interactive), 0);
    ASSERT_EQ(DefaultSystemServiceActionsCreator::Create(factory, clock, service), 0);
  }

  // The account the scripted data answers for the authenticated user: one credential per
  // {id seed, type}.
  void AccountHolds(std::vector<std::pair<unsigned char, std::uint32_t>> credentials) {
    // WillRepeatedly lets every logon in a LogOns loop get the same account. The lambda captures
    // the list by value so that it outlives the call to AccountHolds.
    EXPECT_CALL(*script.data, GetAccount(_, _)).WillRepeatedly(Invoke([credentials](const ByteVector&, Account& out) {
      Account account;
      account.userId = Make<ByteVector>(Counting(16, 0x10));
      for (const auto& [seed, type] : credentials)
        EXPECT_EQ(account.credentials.append(CredentialWithId(seed, type)), 0);
      out = std::move(account);
      return 0;
    }));
  }

  using LogOn =
      std::function<ulo::ResultCode(Account&, Credential&, IntermediateKey&, std::shared_ptr<IReadonlySensitiveData>&)>;
  // Two logon paths behind one signature. The lambdas capture the fixture by reference, so they
  // may only run after SetUp has set interactive.
  std::vector<std::pair<const char*, LogOn>> LogOns() {
    return {
        {"password",
         [&](Account& account, Credential& credential, IntermediateKey& key, auto& out) {
           // The login is empty and the password is a single u'\0' unit. The scripted reformer
           // accepts any secret, so only the steps after authentication decide the result.
           core::SecureText16 password;
           EXPECT_EQ(password.append(u'\0'), 0);
           return interactive->AuthenticateByPassword(*script.data, ulo_px::string16_t{}, password, account, credential,
                                                      key, out);
         }},
        {"token",
         [&](Account& account, Credential& credential, IntermediateKey& key, auto& out) {
           // A null token, which the scripted reformer never looks at.
           return interactive->AuthenticateByToken(*script.data, TokenPtr{}, account, credential, key, out);
         }},
    };
  }

  // Declared before factory, because the factory and every reformer it makes keep a const
  // reference to this Script.
  Script script;
  std::shared_ptr<IAuthenticationFactory> factory = std::make_shared<ScriptedAuthenticationFactory>(script);
  std::shared_ptr<ISystemUtils> clock = std::make_shared<FixedClock>();
  std::shared_ptr<IInteractiveUserActions> interactive;
  std::shared_ptr<ISystemServiceActions> service;
};

TEST_F(OutputsOfFailedCallsTest, TheCredentialThatOpenedIsFoundByItsIdAmongSeveral) {
  // Two of the three credentials share the id seed 0xC2 that the script reports: the token comes
  // first, then a password.
  AccountHolds(
      {{0xC1, credential_type::kPassword}, {0xC2, credential_type::kToken}, {0xC2, credential_type::kPassword}});
  for (const auto& [how, logOn] : LogOns()) {
    SCOPED_TRACE(how);
    Account account;
    Credential credential;
    IntermediateKey key;
    std::shared_ptr<IReadonlySensitiveData> out;
    ASSERT_EQ(logOn(account, credential, key, out), 0);
    EXPECT_EQ(Std(credential.credentialId), Std(script.credentialId));
    EXPECT_EQ(credential.credentialType, credential_type::kToken);  // the first with that id
    // An expirationPeriod of 0xC2 shows that the credential was copied from the account entry
    // rather than left default.
    EXPECT_EQ(credential.credentialPolicy.expirationPeriod, 0xC2u);
    EXPECT_EQ(Std(key.material), Std(script.intermediateKey.material));
  }
}

TEST_F(OutputsOfFailedCallsTest, AFailureAfterTheAuthenticationWipesTheIntermediateKeyOnly) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ulo::ResultCode code;
    const char* message;
    bool accountSet;
  };
  // In the first case GetAccount fails, so the account is never filled. In the second case the
  // account lists only seed 0xC1, so the scripted id 0xC2 is not found (kUnexpected) after the
  // account has already been written.
  const Case cases[] = {
      {"account not readable", [&] { EXPECT_CALL(*script.data, GetAccount(_, _)).WillRepeatedly(Return(ulo::result::kNotFound)); },
       ulo::result::kNotFound, "Failed to get account by id", false},
      {"credential not listed",
       [&] {
         AccountHolds({{0xC1, credential_type::kPassword}});
       },
       ulo::result::kUnexpected, "Failed to find credential block by id", true},
  };
  for (const Case& c : cases) {
    // Sets up expectations before both logons. A later EXPECT_CALL on GetAccount takes precedence
    // over the one set up for the earlier case.
    c.arrange();
    for (const auto& [how, logOn] : LogOns()) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      // A fresh tracer for each logon, so that Contains checks this call's messages.
      streams::test::CapturingTracer tracer;
      Account account;
      Credential credential;
      credential.credentialType = 9;
      IntermediateKey key;
      std::shared_ptr<IReadonlySensitiveData> out;
      EXPECT_EQ(logOn(account, credential, key, out), c.code);
      EXPECT_TRUE(tracer.Contains(c.message));
      // Even after the failure, the read-only data output still holds the scripted mock.
      EXPECT_EQ(out, script.data);
      EXPECT_EQ(!account.userId.empty(), c.accountSet);
      EXPECT_EQ(credential.credentialType, 9u);
      // The key material is wiped while the key id stays, which is the line the failure draws
      // between key material and the rest.
      EXPECT_TRUE(key.material.empty());
      EXPECT_EQ(Std(key.id), Std(script.intermediateKey.id));
    }
  }
}

TEST_F(OutputsOfFailedCallsTest, ADekReadBeforeTheMasterKeyFailedIsWiped) {
  // WillOnce on GetDek and GetMasterKey: each is expected exactly once. The DEK read succeeds with
  // 64 bytes of material before the master key read fails with kNotFound.
  EXPECT_CALL(*script.data, GetDek(_)).WillOnce(Invoke([](DataEncryptionKey& dek) {
    dek.id = Make<ByteVector>(Counting(16, 0x81));
    dek.material = Make<SecureByteVector>(Counting(64, 0x91));
    return 0;
  }));
  EXPECT_CALL(*script.data, GetMasterKey(_)).WillOnce(Return(ulo::result::kNotFound));
  streams::test::CapturingTracer tracer;
  Key externalKey;
  externalKey.material = Make<SecureByteVector>(Counting(32, 1));
  DataEncryptionKey dek;
  MasterKey masterKey;
  // A one-byte master key id set in advance, which the failure must leave as it is.
  masterKey.id = Make<ByteVector>(Bytes{7});
  EXPECT_EQ(service->GetDekAndMkByExternalKey(Make<ByteVector>(Bytes(40, 1)), externalKey, dek, masterKey), ulo::result::kNotFound);
  EXPECT_TRUE(tracer.Contains("Failed to get MK"));
  // The DEK id stays as it was read, while its material is wiped.
  EXPECT_EQ(Std(dek.id), Std(Make<ByteVector>(Counting(16, 0x81))));
  EXPECT_TRUE(dek.material.empty());
  EXPECT_EQ(Std(masterKey.id), Bytes{7});
}

}  // namespace
}  // namespace fde::auth::facade::test
