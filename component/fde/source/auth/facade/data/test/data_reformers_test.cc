// The sensitive-data and innermost-data reformers: refusal of data that cannot be written,
// fresh versus copied ephemeral data, the key-merge rule, and the reformers' Init.
#include "auth/facade/data/data_reformers.h"

#include "auth/facade/data/innermost_data.h"
#include "auth/facade/data/readonly_sensitive_data.h"
#include "auth/facade/data/sensitive_data.h"
#include "data_test_support.h"

namespace fde::auth::facade::test {
namespace {

// Id (16 bytes) and material (32 bytes) both come from seed, the material from seed + 0x40. Custom
// data is set only for a nonzero customByte, so TestKey(0x10) and TestKey(0x10, 0xCC) share id and
// material and differ only in custom data.
Key TestKey(unsigned char seed, unsigned char customByte = 0) {
  Key key;
  key.id = Make<ByteVector>(Counting(16, seed));
  key.material = Make<SecureByteVector>(Counting(32, static_cast<unsigned char>(seed + 0x40)));
  if (customByte != 0) key.metadata.customData = Make<ByteVector>(Bytes{customByte});
  return key;
}

// Copies each argument with assign_copy in argument order, keeping duplicates: Keys(k1, k2, k1)
// holds three entries. A failed copy or append only fails the test; the list is still returned.
template <class... K>
List<Key> Keys(const K&... keys) {
  List<Key> list;
  for (const Key* key : {&keys...}) {
    Key copy;
    EXPECT_EQ(copy.assign_copy(*key), 0);
    EXPECT_EQ(list.append(std::move(copy)), 0);
  }
  return list;
}

// The ids and custom data of a key list, for comparing lists.
std::vector<Bytes> Summary(const List<Key>& keys) {
  // Material is left out, so two lists compare equal exactly when their ids, custom data and order
  // match.
  std::vector<Bytes> summary;
  for (const Key& key : keys) {
    Bytes entry = Std(key.id);
    entry.insert(entry.end(), key.metadata.customData.begin(), key.metadata.customData.end());
    summary.push_back(entry);
  }
  return summary;
}

class DataReformersTest : public DataLayerTest {
 protected:
  // Readonly(false) clears isWriteSupported, giving data the sensitive reformer has to refuse.
  std::shared_ptr<IReadonlySensitiveData> Readonly(bool writeSupported = true) {
    auto controller = Controller();
    controller->isWriteSupported = writeSupported ? 1 : 0;
    std::shared_ptr<IReadonlySensitiveData> data;
    EXPECT_EQ(DefaultReadonlySensitiveDataCreator::Create(std::move(controller), Ephemeral(), clock, data), 0);
    return data;
  }
  std::shared_ptr<ISensitiveData> Writable() {
    std::shared_ptr<ISensitiveData> data;
    EXPECT_EQ(DefaultSensitiveDataCreator::Create(Controller(), Ephemeral(), clock, data), 0);
    return data;
  }
  std::shared_ptr<IInnermostDataReformer> InnermostReformer(const List<Key>& keys) {
    std::shared_ptr<IInnermostDataReformer> reformer;
    EXPECT_EQ(DefaultInnermostDataReformerCreator::Create(keys, clock, reformer), 0);
    return reformer;
  }
  // Returned by value, so tests can compare the held pointers (controller, ephemeral data) to tell
  // shared objects from copies.
  static SensitivePrivateData PrivateOf(IReadonlySensitiveData& data) {
    PrivateDataReceiver<SensitivePrivateData> receiver;
    EXPECT_EQ(data.GetPrivateData(receiver), 0);
    return receiver.Get();
  }
  // The reference is to the key list the innermost data points to through its private data.
  static const List<Key>& KeysOf(IInnermostData& data) {
    PrivateDataReceiver<InnermostPrivateData> receiver;
    EXPECT_EQ(data.GetPrivateData(receiver), 0);
    return *receiver.Get().externalKeys;
  }
};

TEST_F(DataReformersTest, DataThatCannotBeWrittenIsRefusedBeforeAnyCopy) {
  std::shared_ptr<ISensitiveDataReformer> reformer;
  SecureByteVector transform = Make<SecureByteVector>(Bytes{7, 7});
  ASSERT_EQ(DefaultSensitiveDataReformerCreator::Create(std::move(transform), clock, reformer), 0);
  // The creator takes the transform by move, leaving the caller's vector empty.
  EXPECT_TRUE(transform.empty());

  const auto readOnly = Readonly(false);
  const std::shared_ptr<ISensitiveData> previous = Writable();
  std::shared_ptr<ISensitiveData> out = previous;
  streams::test::CapturingTracer tracer;
  // kNotSupported with no controller copy traced shows that the write check comes before any
  // copying, and the output keeps its previous object.
  EXPECT_EQ(reformer->Reform(*readOnly, out), ulo::result::kNotSupported);
  EXPECT_TRUE(tracer.Contains("Write operations are not supported"));
  EXPECT_FALSE(tracer.Contains("SensitiveDataController::assign_copy"));
  EXPECT_EQ(out, previous);

  // An object without a controller refuses its private data; that ends the reform.
  std::unique_ptr<ReadonlySensitiveData> hollow;
  // Create without a controller gives an object whose private data is refused, so the reform stops
  // with kNotInitialized.
  ASSERT_EQ(ReadonlySensitiveData::Create(hollow), 0);
  EXPECT_EQ(reformer->Reform(*hollow, out), ulo::result::kNotInitialized);
  EXPECT_EQ(out, previous);
}

TEST_F(DataReformersTest, WritableDataGetsFreshEphemeralDataInnermostDataACopy) {
  std::shared_ptr<ISensitiveDataReformer> sensitiveReformer;
  ASSERT_EQ(DefaultSensitiveDataReformerCreator::Create(SecureByteVector(), clock, sensitiveReformer), 0);
  const auto readOnly = Readonly();
  std::shared_ptr<ISensitiveData> writable;
  ASSERT_EQ(sensitiveReformer->Reform(*readOnly, writable), 0);
  const SensitivePrivateData source = PrivateOf(*readOnly);
  const SensitivePrivateData derived = PrivateOf(*writable);
  // A distinct controller and different entropy and service data key show that the sensitive
  // reformer makes fresh ephemeral data rather than copying the source's.
  EXPECT_NE(derived.sensitiveDataController, source.sensitiveDataController);
  EXPECT_NE(Std(derived.deviceEphemeral->drbg.entropy), Std(source.deviceEphemeral->drbg.entropy));
  EXPECT_NE(Std(derived.deviceEphemeral->serviceDataKey.material),
            Std(source.deviceEphemeral->serviceDataKey.material));
  // Options 1 and second 31 are kNormalContext, the context the fixture's controllers are built
  // with.
  EXPECT_EQ(derived.sensitiveDataController->context.options, 1u);
  EXPECT_EQ(derived.sensitiveDataController->context.second, 31u);
  // The copy is deep: a change to the new data leaves the source as it was.
  const Bytes before = Std(source.sensitiveDataController->device.plainCustomData);
  // Changing the new data's custom bytes and seeing the source's unchanged proves the controller
  // was copied deeply.
  ASSERT_EQ(writable->SetDiskCustomData(Make<ByteVector>(Bytes{0xEE, 0x42})), 0);
  EXPECT_EQ(Std(source.sensitiveDataController->device.plainCustomData), before);

  std::shared_ptr<IInnermostData> innermost;
  ASSERT_EQ(InnermostReformer(List<Key>())->Reform(*writable, innermost), 0);
  const SensitivePrivateData copied = PrivateOf(*innermost);
  // The innermost reformer, unlike the sensitive one, gives a separate ephemeral object with equal
  // entropy, nonce and service data key.
  EXPECT_NE(copied.deviceEphemeral, derived.deviceEphemeral);
  EXPECT_EQ(Std(copied.deviceEphemeral->drbg.entropy), Std(derived.deviceEphemeral->drbg.entropy));
  EXPECT_EQ(Std(copied.deviceEphemeral->drbg.nonce), Std(derived.deviceEphemeral->drbg.nonce));
  EXPECT_EQ(Std(copied.deviceEphemeral->serviceDataKey.material),
            Std(derived.deviceEphemeral->serviceDataKey.material));
  // An empty key list in gives an empty external key list out.
  EXPECT_TRUE(KeysOf(*innermost).empty());
  DiskId a{}, b{};
  ASSERT_EQ(innermost->GetDiskId(a), 0);
  ASSERT_EQ(readOnly->GetDiskId(b), 0);
  EXPECT_EQ(a, b);
}

TEST_F(DataReformersTest, KeysAreMergedOnceInOrder) {
  const Key k1 = TestKey(0x10), k2 = TestKey(0x20), k3 = TestKey(0x30), k1Custom = TestKey(0x10, 0xCC);
  const auto writable = Writable();

  std::shared_ptr<IInnermostData> fromWritable;
  // The reformer's own duplicates collapse: [k1, k2, k1] becomes [k1, k2].
  ASSERT_EQ(InnermostReformer(Keys(k1, k2, k1))->Reform(*writable, fromWritable), 0);
  EXPECT_EQ(Summary(KeysOf(*fromWritable)), Summary(Keys(k1, k2)));

  std::shared_ptr<IInnermostData> source;
  ASSERT_EQ(InnermostReformer(Keys(k2, k3))->Reform(*writable, source), 0);
  std::shared_ptr<IInnermostData> merged;
  // The reformer's keys come first, then those source keys not already present: [k1, k2] over [k2,
  // k3] gives [k1, k2, k3].
  ASSERT_EQ(InnermostReformer(Keys(k1, k2))->Reform(*source, merged), 0);
  EXPECT_EQ(Summary(KeysOf(*merged)), Summary(Keys(k1, k2, k3)));
  EXPECT_EQ(Summary(KeysOf(*source)), Summary(Keys(k2, k3))) << "the source is unchanged";

  // A key that differs only in its custom data is another key.
  std::shared_ptr<IInnermostData> custom;
  ASSERT_EQ(InnermostReformer(Keys(k1Custom))->Reform(*merged, custom), 0);
  // k1Custom differs from k1 only by its custom byte, yet both stay, so equality includes custom
  // data.
  EXPECT_EQ(Summary(KeysOf(*custom)), Summary(Keys(k1Custom, k1, k2, k3)));
  // Equal keys are copies, not shared.
  EXPECT_NE(&KeysOf(*custom)[1], &KeysOf(*merged)[0]);
  EXPECT_EQ(Std(KeysOf(*custom)[1].material), Std(k1.material));
}

TEST_F(DataReformersTest, InnermostReformerInitNeedsSystemUtilsAndKeepsItsKeys) {
  std::unique_ptr<InnermostDataReformer> reformer;
  ASSERT_EQ(InnermostDataReformer::Create(reformer), 0);
  const List<Key> keys = Keys(TestKey(0x10));
  // The first Init, with a clock, sets the key list the reformer later uses.
  ASSERT_EQ(reformer->Init(keys, clock), 0);
  streams::test::CapturingTracer tracer;
  // A null clock makes Init return kInvalidArgument; the later Reform still yields the first keys,
  // so the failed Init left them in place.
  EXPECT_EQ(reformer->Init(Keys(TestKey(0x20), TestKey(0x30)), nullptr), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("System object is invalid"));
  std::shared_ptr<IInnermostData> innermost;
  ASSERT_EQ(reformer->Reform(*Writable(), innermost), 0);
  EXPECT_EQ(Summary(KeysOf(*innermost)), Summary(keys));

  std::shared_ptr<IInnermostDataReformer> created;
  // The creator reports the same failure, leaves its output null and traces the failed
  // initialization.
  EXPECT_EQ(DefaultInnermostDataReformerCreator::Create(keys, nullptr, created), ulo::result::kInvalidArgument);
  EXPECT_EQ(created, nullptr);
  EXPECT_TRUE(tracer.Contains("Failed to initialize object!"));
}

}  // namespace
}  // namespace fde::auth::facade::test
