// Encrypted keys through both passes with the real crypto module: round trips under the
// options the facade passes, the section as openssl decrypts it, the optional metadata,
// IV lengths, wrong keys and altered sections, and the numeric items.

#include "auth/core/serializer/v50/encrypted_key_serializer.h"

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/v50/sensitive_section.h"
#include "sensitive_test_support.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::EncryptedKeySerializer;
using serializer::v50::KeyMetadataSerializer;

// One fixed time serves as both creationTime and activatedTime, so the round trips compare times
// exactly.
const fde::system::DateTime kCreated{2024, 6, 4, 12, 34, 56, 789, 0};

// Every byte field has its own seed from 1 to 6. Without withMetadata the metadata stays default,
// which under option 1 the writer leaves out of the section.
sensitive::EncryptedKey SampleKey(bool withMetadata) {
  sensitive::EncryptedKey key;
  key.keyId = Vec(Pattern(16, 1));
  key.creationTime = kCreated;
  key.status = 1;
  key.encryptedKeyId = Vec(Pattern(16, 2));
  key.encryptedKeyWrappingType = 3;
  key.encryptedKeyMaterial = Vec(Pattern(48, 3));
  key.encryptedKeyMaterialSignature = Vec(Pattern(32, 4));
  if (withMetadata) {
    key.metadata.activatedTime = kCreated;
    key.metadata.customData = Vec(std::string_view("custom"));
  }
  key.encryptedMasterKeyMaterial = Vec(Pattern(32, 5));
  key.encryptedMasterKeyId = Vec(Pattern(16, 6));
  return key;
}

// Covers every field SampleKey sets. The metadata is compared with its own operator==.
void ExpectSameKey(const sensitive::EncryptedKey& a, const sensitive::EncryptedKey& b) {
  EXPECT_EQ(ToStd(a.keyId), ToStd(b.keyId));
  EXPECT_EQ(a.creationTime, b.creationTime);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(ToStd(a.encryptedKeyId), ToStd(b.encryptedKeyId));
  EXPECT_EQ(a.encryptedKeyWrappingType, b.encryptedKeyWrappingType);
  EXPECT_EQ(ToStd(a.encryptedKeyMaterial), ToStd(b.encryptedKeyMaterial));
  EXPECT_EQ(ToStd(a.encryptedKeyMaterialSignature), ToStd(b.encryptedKeyMaterialSignature));
  EXPECT_TRUE(a.metadata == b.metadata);
  EXPECT_EQ(ToStd(a.encryptedMasterKeyMaterial), ToStd(b.encryptedMasterKeyMaterial));
  EXPECT_EQ(ToStd(a.encryptedMasterKeyId), ToStd(b.encryptedMasterKeyId));
}

// The section as the writer lays it out, the metadata child last when present.
Bytes ExpectedSection(const sensitive::EncryptedKey& key, bool withMetadataItem) {
  // The section stores creation-time in DateTimeLong binary form, so the expected bytes are built
  // the same way.
  ByteVector creation;
  EXPECT_EQ(convert::bin::DateTimeLong(key.creationTime).Convert(creation), 0);
  // Item order matters because the whole section is compared byte for byte with the decrypted one.
  ItemList items = MakeList({{Name("key-id"), ToStd(key.keyId)},
                             {Name("creation-time"), ToStd(creation)},
                             {Name("encrypted-master-key-id"), ToStd(key.encryptedMasterKeyId)},
                             {Name("encrypted-key-id"), ToStd(key.encryptedKeyId)},
                             {Name("encrypted-key-material-signature"), ToStd(key.encryptedKeyMaterialSignature)}});
  if (withMetadataItem) {
    // The metadata goes in as a nested collection written by KeyMetadataSerializer, placed after
    // the five plain items.
    EXPECT_EQ(items.append(MakeItem(Name("encrypted-key-metadata"), Write<KeyMetadataSerializer>(key.metadata))), 0);
  }
  ByteVector out;
  EXPECT_EQ(SerializableItemHelper::SaveCollection(items, out), 0);
  return ToStd(out);
}

using EncryptedKeySerializerTest = SensitiveSerializerTest;

// Two saves per case: the IV is 16 bytes and fresh each time, so the ciphertexts differ at equal
// length. The hashed id stays UserKeyIdHasher of encryptedKeyId both times.
TEST_F(EncryptedKeySerializerTest, RoundTripsWithFreshIvsAndTheSameHash) {
  for (const std::uint32_t options : kOptionsUsed) {
    for (const bool withMetadata : {false, true}) {
      SCOPED_TRACE(testing::Message() << "options " << options << ", metadata " << withMetadata);
      const sensitive::EncryptedKey key = SampleKey(withMetadata);
      insensitive::EncryptedKey first;
      insensitive::EncryptedKey second;
      const Bytes stored = SaveBoth<EncryptedKeySerializer>(key, first, options);
      SaveBoth<EncryptedKeySerializer>(key, second, options);
      EXPECT_EQ(first.encryptedSensitiveDataIv.size(), 16u);
      EXPECT_NE(ToStd(first.encryptedSensitiveDataIv), ToStd(second.encryptedSensitiveDataIv));
      EXPECT_EQ(first.encryptedSensitiveData.size(), second.encryptedSensitiveData.size());
      EXPECT_NE(ToStd(first.encryptedSensitiveData), ToStd(second.encryptedSensitiveData));
      ByteVector hash;
      ASSERT_EQ(SecurityHelper::UserKeyIdHasher(key.encryptedKeyId, hash), 0);
      EXPECT_EQ(ToStd(first.hashedEncryptedKeyId), ToStd(hash));
      EXPECT_EQ(ToStd(second.hashedEncryptedKeyId), ToStd(hash));

      insensitive::EncryptedKey read;
      sensitive::EncryptedKey loaded;
      ASSERT_EQ(LoadBoth<EncryptedKeySerializer>(stored, read, loaded, options), 0);
      ExpectSameKey(loaded, key);
    }
  }
}

TEST_F(EncryptedKeySerializerTest, SectionDecryptsWithOpenSslIntoTheSavedCollection) {
  const struct {
    std::uint32_t options;
    bool withMetadata;
    bool metadataItem;
  } cases[] = {{1, false, false}, {0, false, true}, {1, true, true}, {7, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << c.options << ", metadata " << c.withMetadata);
    const sensitive::EncryptedKey key = SampleKey(c.withMetadata);
    insensitive::EncryptedKey record;
    const Bytes stored = SaveBoth<EncryptedKeySerializer>(key, record, c.options);
    EXPECT_EQ(OpenSslSection(record.encryptedSensitiveDataIv, record.encryptedSensitiveData),
              ExpectedSection(key, c.metadataItem));
    // The clear collection, in the writer's order.
    const Bytes clear = Collection({{Name("status"), Bytes{0, 0, 0, 1}},
                                    {Name("hashed-encrypted-key-id"), ToStd(record.hashedEncryptedKeyId)},
                                    {Name("encrypted-key-wrapping-type"), Bytes{0, 0, 0, 3}},
                                    {Name("encrypted-key-material"), ToStd(key.encryptedKeyMaterial)},
                                    {Name("encrypted-master-key-material"), ToStd(key.encryptedMasterKeyMaterial)},
                                    {Name("encrypted-sensitive-data"), ToStd(record.encryptedSensitiveData)},
                                    {Name("encrypted-sensitive-data-iv"), ToStd(record.encryptedSensitiveDataIv)}});
    EXPECT_EQ(stored, clear);
  }
}

// Without option 1 an absent metadata child is missing; with it the metadata stays as it was.
TEST_F(EncryptedKeySerializerTest, AbsentMetadataNeedsOptionOne) {
  insensitive::EncryptedKey record;
  // Saved under option 1 without metadata, so the section has no metadata child.
  const Bytes stored = SaveBoth<EncryptedKeySerializer>(SampleKey(false), record, 1);

  sensitive::EncryptedKey strict;
  insensitive::EncryptedKey read;
  // Options 0 requires the child, so the load reports kNotFound.
  EXPECT_EQ(LoadBoth<EncryptedKeySerializer>(stored, read, strict, 0), ulo::result::kNotFound);

  sensitive::EncryptedKey lenient;
  // The preset "kept" value shows option 1 leaves the field alone rather than clearing it.
  lenient.metadata.customData = Vec(std::string_view("kept"));
  ASSERT_EQ(LoadBoth<EncryptedKeySerializer>(stored, read, lenient, 1), 0);
  EXPECT_EQ(ToStd(lenient.metadata.customData), ToStd(Vec(std::string_view("kept"))));
  EXPECT_NE(tracer_.Find("Skipping deserialization of empty object"), "");
}

// An IV of any other length is refused by the cipher before anything is parsed.
TEST_F(EncryptedKeySerializerTest, IvOfWrongLengthFailsBeforeParsing) {
  insensitive::EncryptedKey saved;
  auto writing = Writing(0);
  // With metadata, so the ciphertext would parse under a proper IV. Only the IV length changes
  // below.
  ASSERT_EQ(EncryptedKeySerializer::SensitiveSerialize(writing, SampleKey(true), saved), 0);
  for (const std::size_t length : {15u, 17u}) {
    SCOPED_TRACE(length);
    tracer_.Clear();
    insensitive::EncryptedKey record;
    record.encryptedSensitiveData = Vec(ToStd(saved.encryptedSensitiveData));
    record.encryptedSensitiveDataIv = Vec(Pattern(length, 9));
    sensitive::EncryptedKey key;
    auto reading = Reading(0);
    EXPECT_EQ(EncryptedKeySerializer::SensitiveDeserialize(reading, record, key), ulo::result::kInvalidArgument);
    EXPECT_NE(tracer_.Find("Iv size is invalid! Expected: 16, Provided: " + std::to_string(length)), "");
    // With no LoadCollection trace and an empty keyId, the failure happened before the section was
    // parsed or any field was set.
    EXPECT_EQ(tracer_.Find("SerializableItemHelper::LoadCollection"), "");
    EXPECT_TRUE(key.keyId.empty());
  }
}

// Nothing authenticates a section: under another key, or with any one byte changed, the
// load either fails as an item-format error or loads; it never reads outside the bytes.
TEST_F(EncryptedKeySerializerTest, WrongKeyOrAlteredSectionFailsCleanlyOrLoads) {
  insensitive::EncryptedKey saved;
  auto writing = Writing(7);
  ASSERT_EQ(EncryptedKeySerializer::SensitiveSerialize(writing, SampleKey(true), saved), 0);

  auto other = Reading(7);
  // A different 32-byte service data key is refused with kInvalidSignature.
  other.serviceDataKey = Make<SecureByteVector>(Pattern(32, 1));
  sensitive::EncryptedKey key;
  EXPECT_EQ(EncryptedKeySerializer::SensitiveDeserialize(other, saved, key), ulo::result::kInvalidSignature);

  int loaded = 0;
  // Each byte of the ciphertext is flipped in turn with 0x5A. The options cycle through 0 to 7 via
  // i % 8, so every option value meets altered input.
  for (std::size_t i = 0; i < saved.encryptedSensitiveData.size(); ++i) {
    insensitive::EncryptedKey altered;
    altered.encryptedSensitiveData = Vec(ToStd(saved.encryptedSensitiveData));
    altered.encryptedSensitiveDataIv = Vec(ToStd(saved.encryptedSensitiveDataIv));
    altered.encryptedSensitiveData[i] ^= 0x5A;
    auto reading = Reading(i % 8);
    sensitive::EncryptedKey out;
    const ulo::ResultCode rc = EncryptedKeySerializer::SensitiveDeserialize(reading, altered, out);
    if (rc == 0) {
      ++loaded;  // a changed id or time byte keeps the items intact
    } else {
      // Any failure must come back as a negative result code.
      EXPECT_LT(rc, 0);
    }
  }
  // At least one alteration must still load, which shows the checks are on item format rather than
  // on content.
  EXPECT_GT(loaded, 0);
}

// Each number reads through its own reader: an empty item leaves its own field alone (the
// status never leaks into the wrapping type); other widths are refused.
TEST_F(EncryptedKeySerializerTest, NumericItemsKeepTheirFieldWhenEmptyAndNeedFourBytes) {
  const struct {
    Bytes status;
    Bytes wrapping;
    ulo::ResultCode rc;
    std::uint32_t expectedStatus;
    std::uint32_t expectedWrapping;
  } cases[] = {
      {{0, 0, 0, 5}, {}, 0, 5, 77},
      {{}, {0, 0, 0, 2}, 0, 66, 2},
      {{0, 5}, {0, 0, 0, 2}, ulo::result::kUnspecifiedError, 66, 77},
      {{0, 0, 0, 0, 5}, {0, 0, 0, 2}, ulo::result::kUnspecifiedError, 66, 77},
      {{0, 0, 0, 5}, {0, 0, 2}, ulo::result::kUnspecifiedError, 5, 77},
  };
  // Status is preset to 66 and wrapping type to 77. A case that fails on status leaves both
  // presets. In the last case, status is already 5 when the three-byte wrapping fails, so items
  // are read in order and stop at the first bad one.
  for (const auto& c : cases) {
    // Only status and wrapping type vary; the other items are present but empty.
    const Bytes stored = Collection({{Name("status"), c.status},
                                     {Name("hashed-encrypted-key-id"), Pattern(32, 1)},
                                     {Name("encrypted-key-wrapping-type"), c.wrapping},
                                     {Name("encrypted-key-material"), {}},
                                     {Name("encrypted-master-key-material"), {}},
                                     {Name("encrypted-sensitive-data"), {}},
                                     {Name("encrypted-sensitive-data-iv"), {}}});
    insensitive::EncryptedKey record;
    record.status = 66;
    record.encryptedKeyWrappingType = 77;
    EXPECT_EQ(Read<EncryptedKeySerializer>(stored, record), c.rc);
    EXPECT_EQ(record.status, c.expectedStatus);
    EXPECT_EQ(record.encryptedKeyWrappingType, c.expectedWrapping);
  }
}

// An item the record does not know, in the clear collection or in the section, loads only
// under option 2.
TEST_F(EncryptedKeySerializerTest, UnknownItemsLoadOnlyWithOptionTwo) {
  const sensitive::EncryptedKey key = SampleKey(true);
  insensitive::EncryptedKey record;
  auto writing = Writing(0);
  ASSERT_EQ(EncryptedKeySerializer::SensitiveSerialize(writing, key, record), 0);

  Bytes clear;
  // The clear bytes come from the record that SensitiveSerialize filled under options 0.
  ASSERT_EQ(Write<EncryptedKeySerializer>(record, clear), 0);
  const Bytes extraClear = WithExtraItem(clear);
  const Bytes extraSection = WithExtraItem(ExpectedSection(key, true));
  insensitive::EncryptedKey withExtraSection;
  // The test fixes the IV itself, and EncryptSection wraps the extended section under that IV.
  withExtraSection.encryptedSensitiveDataIv = Vec(Pattern(16, 8));
  withExtraSection.encryptedSensitiveData = EncryptSection(extraSection, withExtraSection.encryptedSensitiveDataIv);

  for (const std::uint32_t options : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(options);
    // Options 0 and 1 lack 2 and fail with kMoreThan; options 2 and 7 load.
    const ulo::ResultCode expected = (options & 2u) != 0 ? 0 : ulo::result::kMoreThan;
    insensitive::EncryptedKey read;
    EXPECT_EQ(Read<EncryptedKeySerializer>(extraClear, read, options), expected);
    sensitive::EncryptedKey loaded;
    auto reading = Reading(options);
    EXPECT_EQ(EncryptedKeySerializer::SensitiveDeserialize(reading, withExtraSection, loaded), expected);
    if (expected == 0) {
      // A successful load still fills the known fields despite the extra item.
      EXPECT_EQ(ToStd(loaded.keyId), ToStd(key.keyId));
      EXPECT_TRUE(loaded.metadata == key.metadata);
    }
  }
}

// What a decrypted section leaves in a record context is zeroed before the context frees it.
TEST(SectionItemsWipeTest, ZeroesTheItemsLeftInTheRecordContext) {
  // The holder starts from a default context. LoadChildContext parses a plain collection into
  // holder.child, unknown "extra" item included.
  EncryptedKeySerializer::ReadHolder holder(serializer::BasicContext{});
  ASSERT_EQ(holder.LoadChildContext(Vec(Collection({{Name("key-id"), {1, 2, 3}}, {Name("extra"), {4, 5}}}))), 0);
  // Raw pointers are taken before the wipe so the same buffers can be inspected afterwards.
  const unsigned char* first = holder.child->items[0].data().data();
  const unsigned char* second = holder.child->items[1].data().data();
  {
    // The wipe acts when the block ends. The holder outlives the block, so the pointers still
    // address its live items.
    const serializer::v50::impl::SectionItemsWipe<EncryptedKeySerializer::ReadHolder> wipe(holder);
  }
  // Both items are zeroed, the unknown one as well as key-id.
  EXPECT_EQ(Bytes(first, first + 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(Bytes(second, second + 2), (Bytes{0, 0}));
}

}  // namespace
}  // namespace fde::auth::core::test
