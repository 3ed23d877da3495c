/*
 * Tests read-only sensitive data built by DefaultReadonlySensitiveDataCreator from a controller,
 * ephemeral state and clock. Before Init, every accessor refuses. The test at 499 checks the
 * device policy, user accounts, keys and write support, and the test at 549 checks that empty keys
 * and wrong-size disk ids are refused. The test at 576 covers external-key mandates and involved
 * key ids, each id listed once. The last test reopens the raw form as insensitive data and finds
 * that RawBlob33 data loads as read-only.
 */
#include "auth/facade/data/readonly_sensitive_data.h"

#include "auth/core/common/result_codes.h"
#include "auth/facade/data/insensitive_data.h"
#include "data_test_support.h"

namespace fde::auth::facade::test {
namespace {

using core::sensitive::DevicePersistent;

class ReadonlySensitiveDataTest : public DataLayerTest {
 protected:
  // Uses EXPECT rather than ASSERT because the helper returns a value; the fixture's ephemeral
  // state and clock are passed alongside the given controller.
  std::shared_ptr<IReadonlySensitiveData> Make(std::unique_ptr<core::SensitiveDataController> controller) {
    std::shared_ptr<IReadonlySensitiveData> data;
    EXPECT_EQ(DefaultReadonlySensitiveDataCreator::Create(std::move(controller), Ephemeral(), clock, data), 0);
    return data;
  }
  // Account identifiers are 28-byte patterns; the fixture's user accounts use seeds 0x60 and 0x70.
  static Bytes Sid(unsigned char seed) { return core::test::Pattern(28, seed); }
  // Converts to plain byte vectors so whole lists can be compared in one expectation.
  static std::vector<Bytes> Ids(const List<ByteVector>& ids) {
    std::vector<Bytes> out;
    for (const ByteVector& id : ids) out.push_back(Std(id));
    return out;
  }
};

TEST_F(ReadonlySensitiveDataTest, EveryOperationWantsAController) {
  std::unique_ptr<ReadonlySensitiveData> data;
  ASSERT_EQ(ReadonlySensitiveData::Create(data), 0);
  streams::test::CapturingTracer tracer;
  constexpr ulo::ResultCode kNot = ulo::result::kNotInitialized;
  ByteVector bytes;
  std::uint32_t value = 0;
  DiskId id{};
  DeviceSecurityPolicy policy;
  List<Mandate> mandates;
  List<ByteVector> ids;
  Account account;
  DataEncryptionKey dek;
  MasterKey master;
  bool supported = false;
  PrivateDataReceiver<SensitivePrivateData> sensitive;
  PrivateDataReceiver<InsensitivePrivateData> insensitive;
  EXPECT_EQ(data->GetRawData(bytes), kNot);
  EXPECT_EQ(data->GetAuthenticationPolicy(value), kNot);
  EXPECT_EQ(data->GetAccessRecoveryData(bytes), kNot);
  EXPECT_EQ(data->GetCustomData(bytes), kNot);
  EXPECT_EQ(data->GetAvailableForAuthenticationCredentialTypes(value), kNot);
  EXPECT_EQ(data->GetDiskId(id), kNot);
  // The insensitive view is refused with kNotSupported even before Init, unlike every other
  // accessor.
  EXPECT_EQ(data->GetPrivateData(insensitive), ulo::result::kNotSupported);
  EXPECT_EQ(data->GetDeviceSecurityPolicy(policy), kNot);
  EXPECT_EQ(data->GetExternalKeys(mandates), kNot);
  EXPECT_EQ(data->GetAccountIdentifiers(ids), kNot);
  EXPECT_EQ(data->GetAccount(bytes, account), kNot);
  EXPECT_EQ(data->GetDek(dek), kNot);
  EXPECT_EQ(data->GetMasterKey(master), kNot);
  EXPECT_EQ(data->GetKeyRedepositionCreationData(bytes), kNot);
  EXPECT_EQ(data->GetInvolvedEncryptionKeyIds(ids), kNot);
  EXPECT_EQ(data->IsWriteSupported(supported), kNot);
  EXPECT_EQ(data->GetPrivateData(sensitive), kNot);
  // A refused request leaves the receiver's controller pointer null.
  EXPECT_EQ(sensitive.Get().sensitiveDataController, nullptr);
  EXPECT_TRUE(tracer.Contains("fde::auth::facade::ReadonlySensitiveData::GetDek"));
  // Count matches substrings, so the 16 lines include the 7 ending in "!". 17 calls are made, and
  // one of them, the insensitive view, is kNotSupported, so 16 refusals each trace once.
  EXPECT_EQ(tracer.Count("Object is not initialized!"), 7u);
  EXPECT_EQ(tracer.Count("Object is not initialized"), 16u);

  ASSERT_EQ(data->Init(Controller(), Ephemeral(), clock), 0);
  // Init does not change the refusal of the insensitive view, and its tag pointer stays null.
  EXPECT_EQ(data->GetPrivateData(insensitive), ulo::result::kNotSupported);
  EXPECT_EQ(insensitive.Get().authTag, nullptr);
  ASSERT_EQ(data->GetPrivateData(sensitive), 0);
  EXPECT_NE(sensitive.Get().sensitiveDataController, nullptr);
  EXPECT_NE(sensitive.Get().deviceEphemeral, nullptr);
}

TEST_F(ReadonlySensitiveDataTest, ReadsTheDeviceAndItsUserAccounts) {
  auto controller = Controller([](DevicePersistent& d) {
    // The four values land in the policy in order: minLength takes 9 and minPunctuationSymbolCount
    // takes 3.
    d.policy.passwordStrengthPolicies = {9, 1, 2, 3};
    d.redepositionData = core::test::Vec(Bytes{4, 4});
  });
  // Adds a system account whose only mandate uses seed 0x90.
  AddSystemAccount(*controller, {0x90});
  const auto data = Make(std::move(controller));

  DeviceSecurityPolicy policy;
  ASSERT_EQ(data->GetDeviceSecurityPolicy(policy), 0);
  EXPECT_EQ(policy.authenticationPolicy, 5u);
  EXPECT_EQ(policy.ssoPolicy, 1);
  EXPECT_EQ(policy.passwordStrengthPolicies.minLength, 9u);
  EXPECT_EQ(policy.passwordStrengthPolicies.minPunctuationSymbolCount, 3u);
  ByteVector bytes;
  ASSERT_EQ(data->GetKeyRedepositionCreationData(bytes), 0);
  EXPECT_EQ(Std(bytes), (Bytes{4, 4}));
  std::uint32_t mask = 0;
  ASSERT_EQ(data->GetAvailableForAuthenticationCredentialTypes(mask), 0);
  EXPECT_EQ(mask, 3u);  // the system account's mandates never count

  List<ByteVector> ids;
  ASSERT_EQ(data->GetAccountIdentifiers(ids), 0);
  // Only user accounts are listed, in stored order; the system account's identifier is left out.
  EXPECT_EQ(Ids(ids), (std::vector<Bytes>{Sid(0x60), Sid(0x70)}));

  Account account;
  ASSERT_EQ(data->GetAccount(core::test::Vec(Sid(0x70)), account), 0);
  EXPECT_EQ(account.userLoginName.size(), 3u);  // "bob"
  ASSERT_EQ(account.credentials.size(), 2u);
  EXPECT_EQ(account.credentials[1].credentialType, credential_type::kToken);
  // Reading an account returns its credential keys without unencrypted material.
  EXPECT_TRUE(account.credentials[0].encryptedCredentialKeys[0].unencryptedKeyMaterial.empty());

  streams::test::CapturingTracer tracer;
  // An unknown identifier gives kNoActiveKeyForUser, while the system account's identifier gives
  // kUnexpected, each with its own trace.
  EXPECT_EQ(data->GetAccount(core::test::Vec(Sid(0x61)), account), core::result::kNoActiveKeyForUser);
  EXPECT_TRUE(tracer.Contains("User does not exist"));
  const Bytes systemSid(core::SensitiveDataController::kSystemSidSize, core::SensitiveDataController::kSystemSidByte);
  EXPECT_EQ(data->GetAccount(core::test::Vec(systemSid), account), ulo::result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("Invalid object"));

  DataEncryptionKey dek;
  ASSERT_EQ(data->GetDek(dek), 0);
  // The data encryption key read back is 64 bytes long.
  EXPECT_EQ(dek.material.size(), 64u);
  MasterKey master;
  ASSERT_EQ(data->GetMasterKey(master), 0);
  EXPECT_EQ(Std(master.material), kMasterKey);
  bool supported = false;
  ASSERT_EQ(data->IsWriteSupported(supported), 0);
  EXPECT_TRUE(supported);
}

TEST_F(ReadonlySensitiveDataTest, EmptyKeysAndBadDiskIdsAreRefused) {
  struct Case {
    const char* name;
    Edit edit;
  } cases[] = {
      {"no material", [](DevicePersistent& d) { d.keyStorage.dataEncryptionKey.material.clear(); }},
      {"no id", [](DevicePersistent& d) { d.keyStorage.dataEncryptionKey.id.clear(); }},
  };
  for (const Case& c : cases) {
    const auto data = Make(Controller(c.edit));
    streams::test::CapturingTracer tracer;
    DataEncryptionKey dek;
    // An empty DEK, whether it lacks material or lacks an id, is refused with kSystemUserNotFound
    // and traced as empty.
    EXPECT_EQ(data->GetDek(dek), core::result::kSystemUserNotFound) << c.name;
    EXPECT_TRUE(tracer.Contains("Disk Encryption Key is empty!")) << c.name;
  }
  // A master key without an id is refused with the same code.
  const auto noMaster = Make(Controller([](DevicePersistent& d) { d.keyStorage.masterKey.id.clear(); }));
  MasterKey master;
  EXPECT_EQ(noMaster->GetMasterKey(master), core::result::kSystemUserNotFound);

  // Disk ids of 15 or 17 bytes against the 16-byte DiskId give kInvalidArgument.
  for (const std::size_t size : {15u, 17u}) {
    const auto data =
        Make(Controller([size](DevicePersistent& d) { d.diskId = core::test::Vec(core::test::Pattern(size, 1)); }));
    DiskId id{};
    EXPECT_EQ(data->GetDiskId(id), ulo::result::kInvalidArgument) << size;
  }
}

TEST_F(ReadonlySensitiveDataTest, MandatesAndInvolvedKeyIdsOncePerId) {
  // Without a system account: no mandates, only the accounts' ids.
  const auto plain = Make(Controller());
  List<Mandate> mandates;
  // The list is filled beforehand so the empty result shows that GetExternalKeys replaces, not
  // appends.
  ASSERT_EQ(mandates.append(Mandate{}), 0);
  ASSERT_EQ(plain->GetExternalKeys(mandates), 0);
  EXPECT_TRUE(mandates.empty());
  List<ByteVector> ids;
  ASSERT_EQ(plain->GetInvolvedEncryptionKeyIds(ids), 0);
  // Each credential's key id is Pattern(16, seed + 10 * type + 1).
  const std::vector<Bytes> accountIds = {core::test::Pattern(16, 0x60 + 10 + 1), core::test::Pattern(16, 0x60 + 30 + 1),
                                         core::test::Pattern(16, 0x70 + 10 + 1), core::test::Pattern(16, 0x70 + 30 + 1)};
  EXPECT_EQ(Ids(ids), accountIds);

  // Bob's password key shares Alice's id; one mandate repeats an account's id.
  auto controller = Controller([](DevicePersistent& d) {
    d.accounts[1].authenticationItems[0].encryptedKeys[0].encryptedKeyId =
        core::test::Vec(core::test::Pattern(16, 0x60 + 10 + 1));
  });
  // The mandate with seed 0x90 brings key id Pattern(16, 0x91). The mandate with seed 0x60 + 10
  // brings 0x6B, which is already Alice's password key id.
  AddSystemAccount(*controller, {0x90, 0x60 + 10});
  const auto data = Make(std::move(controller));
  ASSERT_EQ(data->GetExternalKeys(mandates), 0);
  ASSERT_EQ(mandates.size(), 2u);
  // A mandate's external key id is a 20-byte pattern of its seed.
  EXPECT_EQ(Std(mandates[0].externalKeyId), core::test::Pattern(20, 0x90));
  EXPECT_EQ(mandates[0].encryptedIntermediateKey.encryptedKeyWrappingType, 3u);

  List<ByteVector> involved;
  ASSERT_EQ(involved.append(core::test::Vec(core::test::Pattern(16, 0x70 + 30 + 1))), 0);  // already listed
  // Ids are appended after those already in the list and each id appears once. The pre-listed 0x8F
  // stays first; then come 0x6B and 0x7F, while Bob's 0x6B and 0x8F are skipped. The mandates add
  // 0x91 and skip 0x6B, giving four ids.
  ASSERT_EQ(data->GetInvolvedEncryptionKeyIds(involved), 0);
  EXPECT_EQ(Ids(involved), (std::vector<Bytes>{core::test::Pattern(16, 0x70 + 30 + 1),
                                               core::test::Pattern(16, 0x60 + 10 + 1),
                                               core::test::Pattern(16, 0x60 + 30 + 1),
                                               core::test::Pattern(16, 0x90 + 1)}));
}

TEST_F(ReadonlySensitiveDataTest, RawDataOpensAsInsensitiveDataAnd33IsReadOnly) {
  const auto data = Make(Controller());
  ByteVector blob;
  ASSERT_EQ(data->GetRawData(blob), 0);
  std::shared_ptr<IInsensitiveData> insensitive;
  // The raw form from the sensitive data opens as insensitive data under loading type 1 and gives
  // the same mask of 3.
  ASSERT_EQ(DefaultInsensitiveDataCreator::Create(1, blob, insensitive), 0);
  std::uint32_t mask = 0;
  ASSERT_EQ(insensitive->GetAvailableForAuthenticationCredentialTypes(mask), 0);
  EXPECT_EQ(mask, 3u);

  core::InsensitiveDataController stored(kNormalContext);
  const Bytes blob33 = RawBlob33();
  // Skips the 32-byte tag and loads only the authenticated data into the insensitive controller.
  ASSERT_EQ(stored.Load(core::BlobView{blob33.data() + 32, blob33.data() + blob33.size()}), 0);
  auto controller = std::make_unique<core::SensitiveDataController>(kNormalContext);
  core::sensitive::DeviceEphemeral ephemeral;
  // The sensitive controller is loaded from the stored insensitive data with the fixture's master
  // key, which fills the ephemeral state handed to the creator.
  ASSERT_EQ(controller->Load(masterKey, stored, ephemeral), 0);
  std::shared_ptr<IReadonlySensitiveData> old;
  ASSERT_EQ(DefaultReadonlySensitiveDataCreator::Create(std::move(controller), std::move(ephemeral), clock, old), 0);
  bool supported = true;
  ASSERT_EQ(old->IsWriteSupported(supported), 0);
  // Data loaded from a RawBlob33 blob reports that writing is not supported.
  EXPECT_FALSE(supported);
}

}  // namespace
}  // namespace fde::auth::facade::test
