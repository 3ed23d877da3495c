// The data factory: the two loading types over one blob, new innermost data that opens
// again, and what a failure leaves behind. A load whose last step fails hands out no
// intermediate key.
#include "auth/facade/data/data_factory.h"

#include "auth/core/controllers/insensitive_data_controller.h"
#include "auth/facade/data/authenticator_helper.h"
#include "auth/facade/data/insensitive_data.h"
#include "auth/facade/test/authentication_data_fixture.h"
#include "auth/facade/types/test/failing_heap.h"

namespace fde::auth::facade::test {
namespace {

using DataFactoryTest = AuthenticationDataFixture;

RequiredData ContextOf(IInsensitiveData& data) {
  PrivateDataReceiver<InsensitivePrivateData> receiver;
  EXPECT_EQ(data.GetPrivateData(receiver), 0);
  return receiver.Get().insensitiveDataController->context;
}

TEST_F(DataFactoryTest, BothLoadingTypesAnswerAlikeWithTheirOwnRequiredData) {
  std::shared_ptr<IInsensitiveData> normal, recovery;
  ASSERT_EQ(dataFactory->CreateInsensitiveData(rawData, normal), 0);
  ASSERT_EQ(dataFactory->CreateInsensitiveDataForRecovery(rawData, recovery), 0);
  for (IInsensitiveData* data : {normal.get(), recovery.get()}) {
    DiskId id{};
    ASSERT_EQ(data->GetDiskId(id), 0);
    EXPECT_EQ(id, diskId);
    std::uint32_t mask = 0;
    ASSERT_EQ(data->GetAvailableForAuthenticationCredentialTypes(mask), 0);
    EXPECT_EQ(mask, 3u) << "a password and a token can authenticate";
    ByteVector blob;
    ASSERT_EQ(data->GetRawData(blob), 0);
    EXPECT_EQ(Std(blob), Std(rawData));
  }
  EXPECT_EQ(ContextOf(*normal).options, 1u);
  EXPECT_EQ(ContextOf(*normal).second, 31u);
  EXPECT_EQ(ContextOf(*recovery).options, 7u);
  EXPECT_EQ(ContextOf(*recovery).second, 2u);
}

TEST_F(DataFactoryTest, NewDataHoldsItsDiskMasterKeyAndSystemAccount) {
  MasterKey stored;
  ASSERT_EQ(innermost->GetMasterKey(stored), 0);
  EXPECT_EQ(Std(stored.id), Std(masterKey.id));
  List<Mandate> mandates;
  ASSERT_EQ(innermost->GetExternalKeys(mandates), 0);
  ASSERT_EQ(mandates.size(), 1u);
  EXPECT_TRUE(mandates[0].encryptedIntermediateKey.unencryptedKeyMaterial.empty());
  ASSERT_EQ(innermost->GetExternalKeysEx(mandates), 0);
  EXPECT_EQ(Std(mandates[0].encryptedIntermediateKey.unencryptedKeyMaterial), Std(intermediateKey.material));
  Account account;
  ASSERT_EQ(innermost->GetAccount(passwordUserId, account), 0);
  EXPECT_EQ(Std(account.credentials[0].encryptedCredentialKeys[0].unencryptedKeyMaterial),
            Std(passwordCredentialKey.material));

  // DRBG parameters under the minimal sizes: nothing is made.
  std::shared_ptr<IInnermostData> refused = innermost;
  EXPECT_EQ(dataFactory->CreateInnermostData(diskId, masterKey, Params(63), refused), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Failed to derive ephemeral data!"), "");
  // An invalid master key: refused too.
  EXPECT_LT(dataFactory->CreateInnermostData(diskId, CountingKey<MasterKey>(1, 16, 31), Params(), refused), 0);
  EXPECT_NE(tracer_.Find("Failed to set master key!"), "");
  EXPECT_EQ(refused, innermost) << "a failure before the creator leaves the output";
}

// Innermost data reformed without the external keys cannot hand out plain keys.
TEST_F(DataFactoryTest, AccountsNeedTheirPlainKeysOnlyWithThem) {
  std::shared_ptr<IReformerFactory> reformers;
  ASSERT_EQ(dataFactory->GetReformerFactory(reformers), 0);
  std::shared_ptr<IInnermostDataReformer> reformer;
  ASSERT_EQ(reformers->CreateInnermostDataReformer(List<Key>(), reformer), 0);
  std::shared_ptr<IInnermostData> bare;
  ASSERT_EQ(reformer->Reform(static_cast<ISensitiveData&>(*innermost), bare), 0);
  Account account;
  EXPECT_EQ(bare->GetAccount(passwordUserId, account), ulo::result::kNotFound);
  ASSERT_EQ(bare->GetAccountWithoutCredentialKeys(passwordUserId, account), 0);
  EXPECT_TRUE(account.credentials[0].encryptedCredentialKeys[0].unencryptedKeyMaterial.empty());
  // From the innermost data itself the keys come along.
  std::shared_ptr<IInnermostData> full;
  ASSERT_EQ(reformer->Reform(*innermost, full), 0);
  EXPECT_EQ(full->GetAccount(passwordUserId, account), 0);
}

// Every refused allocation during an authentication and load ends it with a negative code,
// with no data and no intermediate key handed out.
TEST_F(DataFactoryTest, ExhaustedHeapLeavesNoKeyBehind) {
  if (!FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  std::shared_ptr<IInsensitiveData> data = Open();
  std::shared_ptr<IReformerFactory> reformers;
  ASSERT_EQ(dataFactory->GetReformerFactory(reformers), 0);
  Key external;
  ASSERT_EQ(external.assign_copy(externalKey), 0);
  std::shared_ptr<IExternalKeyAuthenticationReformer> reformer;
  ASSERT_EQ(reformers->CreateAuthenticationReformer(std::move(external), reformer), 0);
  ulo::test::SetGlobalTracer(nullptr);
  bool succeeded = false;
  for (std::size_t n = 1; n < 5000 && !succeeded; ++n) {
    IntermediateKey key;
    ByteVector userId;
    std::shared_ptr<IReadonlySensitiveData> out;
    FailAllocation(n);
    const ulo::ResultCode rc = reformer->Reform(*data, &userId, nullptr, &key, out);
    const bool refused = DisarmFailingHeap();
    if (!refused) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Std(key.material), Std(intermediateKey.material));
      succeeded = true;
      continue;
    }
    if (rc == 0) continue;  // a refusal the code could live with
    EXPECT_LT(rc, 0) << n;
    EXPECT_EQ(out, nullptr) << n;
    EXPECT_TRUE(key.material.empty() && key.id.empty()) << "allocation " << n;
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace fde::auth::facade::test
