// The key storage: round trips that install the service data key in the load context,
// wraps judged by openssl, a device without a DEK, the master key check and the metadata.

#include "auth/core/serializer/v50/key_storage_serializer.h"

#include "sensitive_test_support.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::KeyStorageSerializer;

// Bundles the two inputs the serializer takes together: the service data key and the sensitive
// storage holding the master key and the DEK.
struct Keys {
  ServiceDataKey service;
  sensitive::KeyStorage storage;
};

// The ids use distinct 16-byte patterns (1, 2, 3), so swapped ids show up. The DEK id is set even
// when its material is left empty. With withMetadata, each key gets one metadata field.
Keys SampleKeys(const Bytes& master, const Bytes& service, bool withDek, bool withMetadata) {
  Keys keys;
  keys.service.id = Vec(Pattern(16, 1));
  keys.service.material = Make<SecureByteVector>(service);
  keys.storage.masterKey.id = Vec(Pattern(16, 2));
  keys.storage.masterKey.material = Make<SecureByteVector>(master);
  keys.storage.dataEncryptionKey.id = Vec(Pattern(16, 3));
  if (withDek) keys.storage.dataEncryptionKey.material = Make<SecureByteVector>(Pattern(64, 4));
  if (withMetadata) {
    keys.service.metadata.customData = Vec(Bytes{1});
    keys.storage.masterKey.metadata.activatedTime = fde::system::DateTime{2024, 1, 2, 3, 4, 5, 6, 0};
    keys.storage.dataEncryptionKey.metadata.redepositionData = Vec(Bytes{2, 3});
  }
  return keys;
}

template <class Key>
void ExpectSameKey(const Key& a, const Key& b) {
  EXPECT_EQ(ToStd(a.id), ToStd(b.id));
  EXPECT_EQ(ToBytes(a.material), ToBytes(b.material));
  EXPECT_TRUE(a.metadata == b.metadata);
}

class KeyStorageSerializerTest : public SensitiveSerializerTest {
 protected:
  // Two steps: the sensitive step wraps the keys into the record, then the record is written as a
  // collection with the same options. The returned bytes are what a device would store.
  Bytes Save(const Keys& keys, insensitive::KeyStorage& record, std::uint32_t options) {
    auto context = Writing(options);
    EXPECT_EQ(KeyStorageSerializer::SensitiveSerialize(context, keys.service, keys.storage, record), 0);
    return Write<KeyStorageSerializer>(record, options);
  }
  // A load context as the device load starts it: no service data key yet.
  ulo::ResultCode Load(const Bytes& stored, Keys& keys, std::uint32_t options, SecureByteVector* installed = nullptr) {
    insensitive::KeyStorage record;
    if (const ulo::ResultCode rc = Read<KeyStorageSerializer>(stored, record, options); ulo::Failed(rc)) return rc;
    serializer::SensitiveDeserializationContext context(serializer::BasicContext{options, 0}, masterKey);
    const ulo::ResultCode rc = KeyStorageSerializer::SensitiveDeserialize(context, record, keys.service, keys.storage);
    // Moved out even when deserialization failed, so a caller can see what was installed up to
    // that point.
    if (installed != nullptr) *installed = std::move(context.serviceDataKey);
    return rc;
  }
};

TEST_F(KeyStorageSerializerTest, RoundTripsAndInstallsTheServiceDataKey) {
  for (const std::uint32_t options : kOptionsUsed) {
    for (const bool withDek : {true, false}) {
      SCOPED_TRACE(testing::Message() << "options " << options << ", DEK " << withDek);
      // Metadata is filled only with options 0. Under option 1, empty metadata is skipped, so both
      // the written and the skipped paths get round-tripped.
      const Keys keys = SampleKeys(kMasterKey, kServiceKey, withDek, options == 0);
      insensitive::KeyStorage first;
      insensitive::KeyStorage second;
      const Bytes stored = Save(keys, first, options);
      Save(keys, second, options);
      // Two saves of the same keys must use different IVs but decrypt to the same section, so the
      // IV is fresh for each save.
      EXPECT_NE(ToStd(first.encryptedSensitiveDataIv), ToStd(second.encryptedSensitiveDataIv));
      EXPECT_EQ(first.encryptedSensitiveData.size(), second.encryptedSensitiveData.size());
      EXPECT_EQ(OpenSslSection(first.encryptedSensitiveDataIv, first.encryptedSensitiveData),
                OpenSslSection(second.encryptedSensitiveDataIv, second.encryptedSensitiveData));

      // The wraps are AES-256 in ECB without padding under the master key.
      EXPECT_EQ(ToStd(first.encryptedServiceDataKey),
                OpenSslEnc("-aes-256-ecb -nopad -K " + ToHex(kMasterKey), kServiceKey));
      // ECB without padding keeps the length: the 64-byte DEK wraps to 64 bytes. Without a DEK the
      // wrap is empty.
      EXPECT_EQ(ToStd(first.encryptedDataEncryptionKey),
                withDek ? OpenSslEnc("-aes-256-ecb -nopad -K " + ToHex(kMasterKey), Pattern(64, 4)) : Bytes{});
      // The stored record is exactly these four items, in this order.
      EXPECT_EQ(stored, Collection({{Name("encrypted-service-data-key"), ToStd(first.encryptedServiceDataKey)},
                                    {Name("encrypted-data-encryption-key"), ToStd(first.encryptedDataEncryptionKey)},
                                    {Name("encrypted-sensitive-data"), ToStd(first.encryptedSensitiveData)},
                                    {Name("encrypted-sensitive-data-iv"), ToStd(first.encryptedSensitiveDataIv)}}));

      Keys loaded;
      SecureByteVector installed;
      ASSERT_EQ(Load(stored, loaded, options, &installed), 0);
      // The load must install the unwrapped service data key in its context.
      EXPECT_EQ(ToBytes(installed), kServiceKey);
      ExpectSameKey(loaded.service, keys.service);
      ExpectSameKey(loaded.storage.masterKey, keys.storage.masterKey);
      ExpectSameKey(loaded.storage.dataEncryptionKey, keys.storage.dataEncryptionKey);
    }
  }
}

// The decrypted section holds the three ids in this order. Under options 0 the three metadata
// items follow them even though they are empty; under option 1 they are left out.
TEST_F(KeyStorageSerializerTest, SectionHoldsTheIdsAndTheMetadataNotEmptyUnderOptionOne) {
  const Keys keys = SampleKeys(kMasterKey, kServiceKey, true, false);
  for (const std::uint32_t options : {0u, 1u}) {
    insensitive::KeyStorage record;
    Save(keys, record, options);
    ItemList items;
    const Bytes section = OpenSslSection(record.encryptedSensitiveDataIv, record.encryptedSensitiveData);
    ASSERT_EQ(SerializableItemHelper::LoadCollection(InputOver(section), items, nullptr, nullptr), 0);
    std::vector<Bytes> names;
    for (const auto& [name, data] : Pairs(items)) names.push_back(name);
    std::vector<Bytes> expected = {Name("service-data-key-id"), Name("data-encryption-key-id"), Name("master-key-id")};
    if (options == 0) {
      for (const char* name : {"service-data-key-metadata", "data-encryption-key-metadata", "master-key-metadata"})
        expected.push_back(Name(name));
    }
    EXPECT_EQ(names, expected) << options;
  }
}

// An earlier wrapped DEK in the record must not outlive the DEK itself.
TEST_F(KeyStorageSerializerTest, SavingWithoutDekClearsAnEarlierWrappedDek) {
  // The same record is saved twice, first with a DEK and then without one.
  insensitive::KeyStorage record;
  Save(SampleKeys(kMasterKey, kServiceKey, true, false), record, 1);
  ASSERT_EQ(record.encryptedDataEncryptionKey.size(), 64u);
  const Bytes stored = Save(SampleKeys(kMasterKey, kServiceKey, false, false), record, 1);
  // The second save must empty the earlier 64-byte wrap and not keep it.
  EXPECT_TRUE(record.encryptedDataEncryptionKey.empty());

  Keys loaded;
  ASSERT_EQ(Load(stored, loaded, 1), 0);
  // The DEK material loads empty, but its id is still kept.
  EXPECT_TRUE(loaded.storage.dataEncryptionKey.material.empty());
  EXPECT_EQ(ToStd(loaded.storage.dataEncryptionKey.id), Pattern(16, 3));
}

// A master key other than the fixture's must be refused with kInvalidArgument. The record stays
// untouched: the preset IV is still 7 and no service key wrap is written.
TEST_F(KeyStorageSerializerTest, AnotherMasterKeyIsRefusedBeforeAnythingIsWritten) {
  insensitive::KeyStorage record;
  record.encryptedSensitiveDataIv = Vec(Bytes{7});
  auto context = Writing(0);
  const Keys keys = SampleKeys(Pattern(32, 1), kServiceKey, true, false);
  EXPECT_EQ(KeyStorageSerializer::SensitiveSerialize(context, keys.service, keys.storage, record), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Incorrect master key material"), "");
  EXPECT_EQ(ToStd(record.encryptedSensitiveDataIv), Bytes{7});
  EXPECT_TRUE(record.encryptedServiceDataKey.empty());
}

// The record is saved under option 1, so it has no metadata items. Loading succeeds only with bit
// 1 set (1, 7); options 0 and 4 give kNotFound.
TEST_F(KeyStorageSerializerTest, MissingMetadataAndUnknownItemsFollowTheOptions) {
  const Keys keys = SampleKeys(kMasterKey, kServiceKey, true, false);
  insensitive::KeyStorage record;
  const Bytes stored = Save(keys, record, 1);  // no metadata items
  const struct {
    std::uint32_t options;
    ulo::ResultCode rc;
  } cases[] = {{0, ulo::result::kNotFound}, {1, 0}, {4, ulo::result::kNotFound}, {7, 0}};
  for (const auto& c : cases) {
    Keys loaded;
    EXPECT_EQ(Load(stored, loaded, c.options), c.rc) << c.options;
  }

  const Bytes extra = WithExtraItem(stored);
  insensitive::KeyStorage read;
  // An extra item is refused under options 1 and accepted under 3, which adds bit 2, just as for
  // key metadata.
  EXPECT_EQ(Read<KeyStorageSerializer>(extra, read, 1), ulo::result::kMoreThan);
  EXPECT_EQ(Read<KeyStorageSerializer>(extra, read, 3), 0);
}

}  // namespace
}  // namespace fde::auth::core::test
