// The trial logon that decides whether a new password differs from the stored one: only
// the authentication failure means "different"; any other failure of the trial is the
// check's own failure, returned with its code and leaving the caller's flag alone.
#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/facade/actions/password_changing_helper.h"
#include "scripted_layers.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::facade::test {
namespace {

using testing::_;
using testing::Invoke;


// The scripted factory, except that its data factory is refused with `failure` from call
// number `failFromCall` on (counting from 0): the authentications made from then on fail
// with that code before any secret is looked at.
class FailingLogonFactory final : public IAuthenticationFactory {
 public:
  explicit FailingLogonFactory(const Script& script) : inner_(script) {}

  ulo::ResultCode GetAuthenticationDataFactory(std::shared_ptr<IDataFactory>& out) noexcept override {
    if (calls++ >= failFromCall && ulo::Failed(failure)) return failure;
    return inner_.GetAuthenticationDataFactory(out);
  }
  ulo::ResultCode CreateAccessRecoveryDataGenerator(
      const DrbgParams& p, std::shared_ptr<IAccessRecoveryDataGenerator>& o) noexcept override {
    return inner_.CreateAccessRecoveryDataGenerator(p, o);
  }
  ulo::ResultCode CreateAccessRecoveryServer(std::shared_ptr<IAccessRecoveryServer>& o) noexcept override {
    return inner_.CreateAccessRecoveryServer(o);
  }
  ulo::ResultCode CreateAccessRecoveryClient(const DiskId& d, const ByteVector& c, const DrbgParams& p,
                                             std::shared_ptr<IAccessRecoveryClient>& o) noexcept override {
    return inner_.CreateAccessRecoveryClient(d, c, p, o);
  }
  ulo::ResultCode CreateAccessRecoveryMessageConverter(
      std::shared_ptr<IAccessRecoveryMessageConverter>& o) noexcept override {
    return inner_.CreateAccessRecoveryMessageConverter(o);
  }
  ulo::ResultCode CreateKeyGenerator(const DrbgParams& p, std::shared_ptr<IKeyGenerator>& o) noexcept override {
    return inner_.CreateKeyGenerator(p, o);
  }
  ulo::ResultCode CreatePasswordAssistant(const DrbgParams& p,
                                          std::shared_ptr<IPasswordAssistant>& o) noexcept override {
    return inner_.CreatePasswordAssistant(p, o);
  }
  ulo::ResultCode GetCertificateAssistant(std::shared_ptr<ICertificateAssistant>& o) noexcept override {
    return inner_.GetCertificateAssistant(o);
  }
  ulo::ResultCode GetEncryptedKeySigner(std::shared_ptr<IEncryptedKeySigner>& o) noexcept override {
    return inner_.GetEncryptedKeySigner(o);
  }
  ulo::ResultCode GetTokenAssistant(std::shared_ptr<ITokenAssistant>& o) noexcept override {
    return inner_.GetTokenAssistant(o);
  }
  ulo::ResultCode GetKeyMaterialSerializer(std::shared_ptr<IKeyMaterialSerializer>& o) noexcept override {
    return inner_.GetKeyMaterialSerializer(o);
  }
  ulo::ResultCode CreateDrbgDeriver(const DrbgParams& p, std::shared_ptr<IDrbgDeriver>& o) noexcept override {
    return inner_.CreateDrbgDeriver(p, o);
  }
  ulo::ResultCode GetKeyEncryptorFactory(std::shared_ptr<IKeyEncryptorFactory>& o) noexcept override {
    return inner_.GetKeyEncryptorFactory(o);
  }
  ulo::ResultCode GetRawDataHelper(std::shared_ptr<IRawDataHelper>& o) noexcept override {
    return inner_.GetRawDataHelper(o);
  }
  ulo::ResultCode GetTokenManager(std::shared_ptr<fde::token::ITokenManager>& o) noexcept override {
    return inner_.GetTokenManager(o);
  }
  ulo::ResultCode SetTokenManager(const std::shared_ptr<fde::token::ITokenManager>& m) noexcept override {
    return inner_.SetTokenManager(m);
  }

  ulo::ResultCode failure = 0;
  int failFromCall = 0;
  int calls = 0;

 private:
  ScriptedAuthenticationFactory inner_;
};

class PasswordTrialLogonTest : public testing::Test {
 protected:
  void SetUp() override {
    script.userId = Make<ByteVector>(Counting(16, 0x10));
    // Single sign-on on for the device and the account, which has a password credential:
    // the change is possible, so the trial logon decides.
    ON_CALL(*script.data, GetDeviceSecurityPolicy(_)).WillByDefault(Invoke([](DeviceSecurityPolicy& out) {
      out.ssoPolicy = 1;
      return 0;
    }));
    ON_CALL(*script.data, GetAccount(_, _)).WillByDefault(Invoke([](const ByteVector&, Account& out) {
      Account account;
      account.userId = Make<ByteVector>(Counting(16, 0x10));
      account.isSsoEnabled = 1;
      Credential password;
      password.credentialId = Make<ByteVector>(Counting(20, 0xC1));
      password.credentialType = credential_type::kPassword;
      EXPECT_EQ(account.credentials.append(std::move(password)), 0);
      out = std::move(account);
      return 0;
    }));
  }

  PasswordChangingHelper NewHelper() {
    SecureText16 password;
    EXPECT_EQ(password.append(u'x'), 0);
    MasterKey key;
    key.material = Make<SecureByteVector>(Counting(32, 0x01));
    std::shared_ptr<IInsensitiveData> insensitive = script.data;
    return PasswordChangingHelper(Make<ByteVector>(Std(script.userId)), std::move(password), std::move(key), nullptr,
                                  std::move(insensitive), nullptr, factory);
  }

  Script script;
  std::shared_ptr<FailingLogonFactory> factory = std::make_shared<FailingLogonFactory>(script);
};

TEST_F(PasswordTrialLogonTest, OnlyTheAuthenticationFailureMeansDifferent) {
  const struct {
    const char* name;
    ulo::ResultCode trial;
    ulo::ResultCode rc;
    bool flagWritten;
    bool different;
  } cases[] = {
      {"password opens the data", 0, 0, true, false},
      {"authentication failure", fde::auth::core::result::kIncorrectAuthenticationTag, 0, true, true},
      {"refused", ulo::result::kNotImplemented, ulo::result::kNotImplemented, false, false},
      {"out of memory", static_cast<ulo::ResultCode>(0x8007000Eu), static_cast<ulo::ResultCode>(0x8007000Eu), false,
       false},
      {"a neighbouring authentication code", static_cast<ulo::ResultCode>(0xA0221031u),
       static_cast<ulo::ResultCode>(0xA0221031u), false, false},
  };
  for (const auto& c : cases) {
    for (const bool preset : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", flag preset " << preset);
      factory->failure = c.trial;
      PasswordChangingHelper helper = NewHelper();
      streams::test::CapturingTracer tracer;
      bool different = preset;
      SecureText16 password;
      ASSERT_EQ(password.append(u'y'), 0);
      EXPECT_EQ(helper.IsPasswordDifferent(script.userId, password, different), c.rc);
      EXPECT_EQ(different, c.flagWritten ? c.different : preset);
      EXPECT_EQ(tracer.Contains("Failed to authenticate by password"), !c.flagWritten);
      EXPECT_EQ(tracer.Contains("Password is different: "), c.flagWritten);
    }
  }
}

// Through the whole change: the master key opens the data, the change is possible, and the
// trial logon fails otherwise than by authentication. The change stops with that code; the
// flag and the caller's data stay as they were.
TEST_F(PasswordTrialLogonTest, AFailedTrialStopsTheChangeWithItsOwnCode) {
  const ulo::ResultCode failure = static_cast<ulo::ResultCode>(0x8007000Eu);
  factory->failure = failure;
  factory->failFromCall = 1;  // call 0 is the master key's authentication
  streams::test::CapturingTracer tracer;
  for (const bool preset : {false, true}) {
    factory->calls = 0;
    PasswordChangingHelper helper = NewHelper();
    bool changed = preset;
    ByteVector rawData = Make<ByteVector>(Bytes(12, 0x5A));
    EXPECT_EQ(helper.ResetUserPasswordIfSsoEnabledAndPasswordDifferentAndTraceError(changed, rawData), failure);
    EXPECT_EQ(changed, preset);
    EXPECT_EQ(Std(rawData), Bytes(12, 0x5A));
  }
  EXPECT_TRUE(tracer.Contains("Password change is possible: 1"));
  EXPECT_TRUE(tracer.Contains("Failed to authenticate by password"));
  EXPECT_TRUE(tracer.Contains("Failed to check password"));
  EXPECT_FALSE(tracer.Contains("Failed to reset password"));
}

}  // namespace
}  // namespace fde::auth::facade::test
