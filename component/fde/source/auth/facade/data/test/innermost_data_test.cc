// Innermost data: refusals without a controller, taking its parts over, the DRBG state,
// the plain-key views and the private data; new data from the data factory.
#include "auth/facade/data/innermost_data.h"

#include "auth/facade/types/test/failing_heap.h"
#include "data_test_support.h"

namespace fde::auth::facade::test {
namespace {

class InnermostDataTest : public DataLayerTest {
 protected:
  std::shared_ptr<IInnermostData> MakeData(List<Key> keys = {}) {
    std::shared_ptr<IInnermostData> data;
    EXPECT_EQ(DefaultInnermostDataCreator::Create(std::move(keys), Controller(), Ephemeral(), clock, data), 0);
    return data;
  }
  static InnermostPrivateData PrivateOf(IInnermostData& data) {
    PrivateDataReceiver<InnermostPrivateData> receiver;
    EXPECT_EQ(data.GetPrivateData(receiver), 0);
    return receiver.Get();
  }
};

// An object from Create that has never been through Init refuses every accessor with
// kNotInitialized. The DRBG minimum sizes still answer, and a request for the insensitive view is
// kNotSupported whatever the state.
TEST_F(InnermostDataTest, WithoutControllerOnlyTheDrbgSizesAnswer) {
  std::unique_ptr<InnermostData> empty;
  ASSERT_EQ(InnermostData::Create(empty), 0);
  IInnermostData& data = *empty;
  ByteVector bytes;
  std::uint32_t value = 0;
  DiskId id{};
  Account account;
  List<Mandate> mandates;
  List<ByteVector> ids;
  MasterKey master;
  DataEncryptionKey dek;
  DeviceSecurityPolicy policy;
  bool flag = false;
  PrivateDataReceiver<SensitivePrivateData> sensitive;
  PrivateDataReceiver<InnermostPrivateData> innermost;
  streams::test::CapturingTracer tracer;
  // Each entry wraps one accessor so the loop below can run them all the same way; an entry's
  // position is its index in the failure message.
  const std::function<ulo::ResultCode()> calls[] = {
      [&] { return data.GetRawData(bytes); },
      [&] { return data.GetAuthenticationPolicy(value); },
      [&] { return data.GetDiskId(id); },
      [&] { return data.GetDeviceSecurityPolicy(policy); },
      [&] { return data.GetExternalKeys(mandates); },
      [&] { return data.GetAccount(bytes, account); },
      [&] { return data.GetAccountWithoutCredentialKeys(bytes, account); },
      [&] { return data.GetMasterKey(master); },
      [&] { return data.IsWriteSupported(flag); },
      [&] { return data.GetPrivateData(sensitive); },
      [&] { return data.GetPrivateData(innermost); },
      [&] { return data.SetDek(dek); },
      [&] { return data.AddAccount(account); },
      [&] { return data.SetMasterKey(master); },
      [&] { return data.SetExternalKeys(mandates); },
      [&] { return data.GetExternalKeysEx(mandates); },
      [&] { return data.GetInvolvedEncryptionKeyIds(ids); },
  };
  // Streaming i after the expectation labels a failing call by its index in the table.
  for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), ulo::result::kNotInitialized) << i;
  // The traced lines carry the fully qualified method name as well as the refusal text, so the
  // SetMasterKey refusal can be found by name.
  EXPECT_TRUE(tracer.Contains("fde::auth::facade::InnermostData::SetMasterKey"));
  EXPECT_TRUE(tracer.Contains("Object is not initialized"));

  // The minimal DRBG sizes come back without a controller: 64 for entropy, 16 for nonce and 4 for
  // personalization.
  std::uint32_t entropy = 0, nonce = 0, personalization = 0;
  ASSERT_EQ(data.GetMinimalDrbgParams(entropy, nonce, personalization), 0);
  EXPECT_EQ((std::array{entropy, nonce, personalization}), (std::array{64u, 16u, 4u}));
  PrivateDataReceiver<InsensitivePrivateData> insensitive;
  EXPECT_EQ(data.GetPrivateData(insensitive), ulo::result::kNotSupported);
}

// With a null clock, Init fails with kInvalidArgument and takes none of its arguments. A second
// Init with the same keys, controller and ephemeral state then succeeds.
TEST_F(InnermostDataTest, InitWithoutSystemUtilsTakesNothingOver) {
  std::unique_ptr<InnermostData> data;
  ASSERT_EQ(InnermostData::Create(data), 0);
  List<Key> keys;
  ASSERT_EQ(keys.append(Key{}), 0);
  auto controller = Controller();
  core::sensitive::DeviceEphemeral ephemeral = Ephemeral();
  streams::test::CapturingTracer tracer;
  EXPECT_EQ(data->Init(std::move(keys), std::move(controller), std::move(ephemeral), nullptr),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("System object is invalid"));
  // The key list, controller and entropy are all still populated after the failed Init, which is
  // what lets them be passed again below.
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_NE(controller, nullptr);
  EXPECT_FALSE(ephemeral.drbg.entropy.empty());
  DiskId id{};
  // The failed Init leaves the object uninitialized, so accessors still refuse.
  EXPECT_EQ(data->GetDiskId(id), ulo::result::kNotInitialized);

  ASSERT_EQ(data->Init(std::move(keys), std::move(controller), std::move(ephemeral), clock), 0);
  // A successful Init takes the controller, leaving the caller's pointer null, and keeps the one
  // key as its external keys.
  EXPECT_EQ(controller, nullptr);
  EXPECT_EQ(PrivateOf(*data).externalKeys->size(), 1u);
}

// Each derivation yields fresh entropy. Undersized parameters and allocation failures are refused
// while the held DRBG entropy stays as it was.
TEST_F(InnermostDataTest, DrbgStateAdvancesAndSurvivesFailures) {
  const auto data = MakeData();
  DrbgParams first, second;
  ASSERT_EQ(data->DeriveDrbgParams(first), 0);
  ASSERT_EQ(data->DeriveDrbgParams(second), 0);
  EXPECT_NE(Std(first.entropy), Std(second.entropy));

  // Parameters under the minimal sizes are refused and the held state stays.
  const Bytes before = Std(PrivateOf(*data).deviceEphemeral->drbg.entropy);
  // Each case sits one below a single minimum and meets the other two: entropy 63, nonce 15 and
  // personalization 3 against 64, 16 and 4.
  for (const DrbgParams& small : {Params(63), Params(64, 15), Params(64, 16, 3)}) {
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(data->SetDrbgParams(small), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("Failed to derive ephemeral data"));
    EXPECT_EQ(Std(PrivateOf(*data).deviceEphemeral->drbg.entropy), before);
  }
  ASSERT_EQ(data->DeriveDrbgParams(first), 0);
  // Default Params() meet every minimum, so this set goes through and replaces the held entropy.
  ASSERT_EQ(data->SetDrbgParams(Params()), 0);
  EXPECT_NE(Std(PrivateOf(*data).deviceEphemeral->drbg.entropy), before);

  // The allocation-failure half needs the replaceable heap; without it the test ends here with the
  // checks above already run.
  if (!FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  const Bytes held = Std(PrivateOf(*data).deviceEphemeral->drbg.entropy);
  SecureByteVector bytes;
  for (int operation = 0; operation < 2; ++operation) {
    // Arms the failing heap so the operation below hits an allocation failure while building its
    // generator.
    FailAllocation(1);  // the generator cannot be made
    // Operation 0 tries DeriveDrbgParams and operation 1 tries DeriveEntropy for 32 bytes; both
    // must report kOutOfMemory.
    const ulo::ResultCode rc = operation == 0 ? data->DeriveDrbgParams(second) : data->DeriveEntropy(32, bytes);
    // The heap is disarmed before the next expectations run, so their own allocations are
    // unaffected.
    EXPECT_TRUE(DisarmFailingHeap());
    EXPECT_EQ(rc, ulo::result::kOutOfMemory);
    // A generator that cannot be built leaves the held entropy untouched.
    EXPECT_EQ(Std(PrivateOf(*data).deviceEphemeral->drbg.entropy), held);
  }
  ByteVector blob;
  // After both failures the object is still fully usable.
  EXPECT_EQ(data->GetRawData(blob), 0);
}

// Both private views hand out pointers to the same controller and ephemeral state held inside the
// data object, not copies of them.
TEST_F(InnermostDataTest, PrivateDataPointsIntoTheObject) {
  List<Key> keys;
  Key key;
  key.id = Make<ByteVector>(Bytes{1, 2});
  ASSERT_EQ(keys.append(std::move(key)), 0);
  const auto data = MakeData(std::move(keys));
  const InnermostPrivateData inner = PrivateOf(*data);
  ASSERT_NE(inner.sensitiveDataController, nullptr);
  ASSERT_EQ(inner.externalKeys->size(), 1u);
  PrivateDataReceiver<SensitivePrivateData> sensitive;
  ASSERT_EQ(data->GetPrivateData(sensitive), 0);
  // Equal pointers show that the sensitive and innermost views share one controller and one
  // ephemeral state.
  EXPECT_EQ(sensitive.Get().sensitiveDataController, inner.sensitiveDataController);
  EXPECT_EQ(sensitive.Get().deviceEphemeral, inner.deviceEphemeral);
}

}  // namespace
}  // namespace fde::auth::facade::test
