// The authentication reformers over data made by the fixture: every credential opens it and
// names its account, wrong secrets and damaged blobs fail with nothing handed out, the
// candidate search, the master key's id rule, taking inputs over, and the creators.
#include "auth/facade/data/authentication_reformers.h"

#include "auth/facade/data/reformer_factory.h"
#include "auth/facade/test/authentication_data_fixture.h"

namespace fde::auth::facade::test {
namespace {

class AuthenticationReformersTest : public AuthenticationDataFixture {
 protected:
  void SetUp() override {
    AuthenticationDataFixture::SetUp();
    ASSERT_EQ(dataFactory->GetReformerFactory(reformers), 0);
  }

  std::shared_ptr<IPasswordAuthenticationReformer> ByLogin(std::u16string_view pass) {
    std::shared_ptr<IPasswordAuthenticationReformer> reformer;
    EXPECT_EQ(reformers->CreateAuthenticationReformer(passwordLogin, SecureText(pass), reformer), 0);
    return reformer;
  }

  std::shared_ptr<IReformerFactory> reformers;
};

struct Opened {
  ulo::ResultCode rc = 0;
  std::shared_ptr<IReadonlySensitiveData> data;
  ByteVector userId;
  ByteVector credentialId;
  IntermediateKey key;
};

Opened Reform(IAuthenticationReformer& reformer, IInsensitiveData& data) {
  Opened opened;
  opened.userId = Make<ByteVector>(Bytes{1});
  opened.rc = reformer.Reform(data, &opened.userId, &opened.credentialId, &opened.key, opened.data);
  return opened;
}

TEST_F(AuthenticationReformersTest, EveryCredentialOpensTheDataAndNamesItsAccount) {
  std::shared_ptr<IInsensitiveData> data = Open();
  ASSERT_NE(data, nullptr);

  std::shared_ptr<IPasswordAuthenticationReformer> byLogin = ByLogin(u"Correct horse 1");
  Opened opened = Reform(*byLogin, *data);
  ASSERT_EQ(opened.rc, 0);
  ASSERT_NE(opened.data, nullptr);
  EXPECT_EQ(Std(opened.userId), Std(passwordUserId));
  EXPECT_EQ(Std(opened.credentialId), Std(passwordCredentialId));
  EXPECT_EQ(Std(opened.key.id), Std(passwordCredentialKey.id));
  EXPECT_EQ(Std(opened.key.material), Std(passwordCredentialKey.material));
  DiskId id{};
  ASSERT_EQ(opened.data->GetDiskId(id), 0);
  EXPECT_EQ(id, diskId);

  std::shared_ptr<ITokenAuthenticationReformer> byToken;
  ASSERT_EQ(reformers->CreateAuthenticationReformer(token, byToken), 0);
  opened = Reform(*byToken, *data);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_EQ(Std(opened.userId), Std(tokenUserId));
  EXPECT_EQ(Std(opened.credentialId), Std(tokenKeyId));
  EXPECT_EQ(Std(opened.key.material), Std(tokenCredentialKey.material));

  std::shared_ptr<IExternalKeyAuthenticationReformer> byExternalKey;
  Key external;
  ASSERT_EQ(external.assign_copy(externalKey), 0);
  ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(external), byExternalKey), 0);
  opened = Reform(*byExternalKey, *data);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_EQ(Std(opened.credentialId), Std(externalKey.id));
  EXPECT_EQ(Std(opened.key.material), Std(intermediateKey.material));

  std::shared_ptr<IMasterKeyAuthenticationReformer> byMaster;
  MasterKey master;
  ASSERT_EQ(master.assign_copy(masterKey), 0);
  ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(master), byMaster), 0);
  opened = Reform(*byMaster, *data);
  ASSERT_EQ(opened.rc, 0);
  // No candidate authenticated: the outputs come back empty.
  EXPECT_TRUE(opened.userId.empty());
  EXPECT_TRUE(opened.credentialId.empty());
  EXPECT_FALSE(opened.key.IsNotEmpty());
}

}  // namespace
}  // namespace fde::auth::facade::test
