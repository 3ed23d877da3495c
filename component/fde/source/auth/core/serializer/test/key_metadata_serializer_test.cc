// Key metadata: its four items in the golden collections, any order on read, the required
// items and sizes, unknown items, and the owner's skipping of an empty record.

#include "auth/core/serializer/v50/key_metadata_serializer.h"

#include <gtest/gtest.h>

#include "auth/core/serializer/context/record_helpers.h"
#include "record_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::core::test {
namespace {

using fde::system::DateTime;
using serializer::v50::KeyMetadataSerializer;

// Sets every one of the four items to a value that differs from a default-built KeyMetadata, so a
// round trip that drops or swaps a field cannot pass. The owner tests below also use it as their
// non-empty record.
KeyMetadata Sample() {
  KeyMetadata metadata;
  metadata.activatedTime = DateTime{2024, 6, 4, 12, 34, 56, 789, 0};
  metadata.deactivatedTime = DateTime{2030, 11, 31, 23, 59, 59, 999, 0};
  metadata.redepositionData = Vec(Hex("01 02 03"));
  metadata.customData = Vec(std::string_view("custom"));
  return metadata;
}

// Each case must be written byte for byte as its golden file and read back equal, so the golden
// files pin down the item names, their order and their encodings.
TEST(KeyMetadataSerializerTest, WritesTheGoldenCollectionsAndReadsThemBack) {
  const struct {
    KeyMetadata metadata;
    const char* golden;
  } cases[] = {{KeyMetadata{}, "key_metadata_default.bin"}, {Sample(), "key_metadata_sample.bin"}};
  for (const auto& c : cases) {
    const Bytes bytes = Write<KeyMetadataSerializer>(c.metadata);
    EXPECT_EQ(bytes, ReadGolden(c.golden)) << c.golden;
    KeyMetadata loaded;
    // Filled in before the read. For the default case, equality afterwards shows that an empty
    // custom-data item replaces what the target held rather than leaving it.
    loaded.customData = Vec(Hex("FF"));
    ASSERT_EQ(Read<KeyMetadataSerializer>(bytes, loaded), 0);
    EXPECT_TRUE(loaded == c.metadata) << c.golden;
  }
  // The default golden file must read back as IsEmpty(), which is what lets an owner skip or
  // accept the record as empty.
  KeyMetadata loaded;
  ASSERT_EQ(Read<KeyMetadataSerializer>(ReadGolden("key_metadata_default.bin"), loaded), 0);
  EXPECT_TRUE(loaded.IsEmpty());
}

// The items are stored shuffled, so a match works only if the reader goes by item name and not by
// position. An empty redeposition-data item reads as an empty vector.
TEST(KeyMetadataSerializerTest, ReadsItemsInAnyOrder) {
  const Bytes bytes = Collection({{Name("custom-data"), Hex("07")},
                                  {Name("deactivated-time"), ReadGolden("date_2024.bin")},
                                  {Name("redeposition-data"), {}},
                                  {Name("activated-time"), ReadGolden("date_default.bin")}});
  KeyMetadata loaded;
  ASSERT_EQ(Read<KeyMetadataSerializer>(bytes, loaded), 0);
  EXPECT_EQ(loaded.activatedTime, DateTime{});
  EXPECT_EQ(loaded.deactivatedTime, (DateTime{2024, 6, 4, 12, 34, 56, 789, 0}));
  EXPECT_EQ(ToStd(loaded.customData), Hex("07"));
  EXPECT_TRUE(loaded.redepositionData.empty());
}

// The option bits as these rows show them: without value 2 (options 5) an extra item gives
// kMoreThan, and with it (options 2) the extra item is tolerated. A date both shorter (10) and
// longer (12) than the golden date is refused, as is an empty one.
TEST(KeyMetadataSerializerTest, RefusesMissingDuplicatedMisizedAndUnknownItems) {
  const Bytes date = ReadGolden("date_default.bin");
  const struct {
    const char* what;
    Bytes bytes;
    std::uint32_t options;
    ulo::ResultCode rc;
  } cases[] = {
      {"activated-time of 10 bytes",
       Collection({{Name("activated-time"), Bytes(10, 0)}, {Name("deactivated-time"), date},
                   {Name("redeposition-data"), {}}, {Name("custom-data"), {}}}),
       0, ulo::result::kInvalidSize},
      {"activated-time of 12 bytes",
       Collection({{Name("activated-time"), Bytes(12, 0)}, {Name("deactivated-time"), date},
                   {Name("redeposition-data"), {}}, {Name("custom-data"), {}}}),
       0, ulo::result::kInvalidSize},
      {"empty activated-time",
       Collection({{Name("activated-time"), {}}, {Name("deactivated-time"), date}, {Name("redeposition-data"), {}},
                   {Name("custom-data"), {}}}),
       0, ulo::result::kInvalidSize},
      {"custom-data missing",
       Collection({{Name("activated-time"), date}, {Name("deactivated-time"), date}, {Name("redeposition-data"), {}}}),
       7, ulo::result::kNotFound},
      {"custom-data twice",
       Collection({{Name("activated-time"), date}, {Name("deactivated-time"), date}, {Name("redeposition-data"), {}},
                   {Name("custom-data"), {}}, {Name("custom-data"), Hex("01")}}),
       7, ulo::result::kFound},
      {"a fifth item",
       Collection({{Name("activated-time"), date}, {Name("deactivated-time"), date}, {Name("redeposition-data"), {}},
                   {Name("custom-data"), {}}, {Name("comment"), Hex("01")}}),
       5, ulo::result::kMoreThan},
      {"a fifth item, tolerated",
       Collection({{Name("activated-time"), date}, {Name("deactivated-time"), date}, {Name("redeposition-data"), {}},
                   {Name("custom-data"), {}}, {Name("comment"), Hex("01")}}),
       2, 0},
      {"not a collection", ReadGolden("item_a.bin"), 7, fde::auth::core::result::kInvalidCollectionName},
  };
  // A fresh target for each row, so no row depends on what an earlier one loaded.
  for (const auto& c : cases) {
    KeyMetadata loaded;
    EXPECT_EQ(Read<KeyMetadataSerializer>(c.bytes, loaded, c.options), c.rc) << c.what;
  }
  // The tracer records messages from here on. Reading the fifth-item row again without options
  // must fail and leave two messages: one for finding the unknown field, one for the check that
  // failed.
  streams::test::CapturingTracer tracer;
  KeyMetadata loaded;
  EXPECT_EQ(Read<KeyMetadataSerializer>(cases[5].bytes, loaded), ulo::result::kMoreThan);
  EXPECT_TRUE(tracer.Contains("Unknown fields are found!"));
  EXPECT_TRUE(tracer.Contains("Failed to check unknown items"));
}

// A year of 65536 is one past the largest 16-bit value, so encoding deactivated-time fails. The
// trace then names both the field and the failed item add.
TEST(KeyMetadataSerializerTest, AWriteFailureNamesTheFieldAndLeavesTheOutput) {
  streams::test::CapturingTracer tracer;
  KeyMetadata metadata;
  metadata.deactivatedTime.year = 65536;
  KeyMetadataSerializer::WriteHolder holder(serializer::BasicContext{});
  // Preset output: after the failure it must still hold exactly 01, so a failed write neither
  // clears the output nor appends part of a record.
  holder.output = Vec(Hex("01"));
  EXPECT_EQ(KeyMetadataSerializer::InsensitiveSerialize(metadata, holder), ulo::result::kInvalidArgument);
  EXPECT_EQ(ToStd(holder.output), Hex("01"));
  EXPECT_TRUE(tracer.Contains("'year' overflow"));
  EXPECT_TRUE(tracer.Contains("failed to add item"));
}

// An owner record that holds one key metadata child, as the encrypted key does.
constexpr std::array<std::string_view, 1> kOwnerNames = {StoredName("encrypted-key-metadata")};
using OwnerOnWrite = serializer::context::InsensitiveSerializationHelper<kOwnerNames, KeyMetadataSerializer::WriteHolder>;
using OwnerOnRead = serializer::context::InsensitiveDeserializationHelper<kOwnerNames, KeyMetadataSerializer::ReadHolder>;

// With bit 1 set (options 1 and 7), an empty record is skipped: result 1, no item, and a skip
// message. Without it (0 and 6) the empty record is written. A non-empty record is always written.
TEST(KeyMetadataSerializerTest, OwnerSkipsAnEmptyRecordOnlyWithOptionOne) {
  const ByteView name = ItemName(kOwnerNames[0]);
  const struct {
    std::uint32_t options;
    bool empty;
    ulo::ResultCode rc;
    bool written;
  } cases[] = {{0, true, 0, true}, {1, true, 1, false}, {1, false, 0, true}, {7, true, 1, false}, {6, true, 0, true}};
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    // The options go into the context's first field. The child helper is built from this context.
    OwnerOnWrite owner(serializer::BasicContext{c.options, 0});
    const KeyMetadata metadata = c.empty ? KeyMetadata{} : Sample();
    EXPECT_EQ(serializer::InsensitiveSerializeChildIfNotEmpty<KeyMetadataSerializer>(name, metadata, owner), c.rc);
    EXPECT_EQ(SerializableItemHelper::Contains(name, owner.items), c.written);
    EXPECT_EQ(tracer.Contains("Skipping serialization of empty object"), !c.written);
    // The child holder must be released after each call, whether the record was skipped or
    // written.
    EXPECT_EQ(owner.child, nullptr);
    if (c.written) {
      // The owner's stored item must equal the record written on its own, so writing as a child
      // adds no framing of its own.
      EXPECT_EQ(ToStd(owner.items[0].data()), Write<KeyMetadataSerializer>(metadata));
    }
  }
}

// With no item in the owner, options 1 and 7 give result 1 with a skip message, and options 0, 2
// and 4 give kNotFound. Either way the target keeps its earlier content.
TEST(KeyMetadataSerializerTest, OwnerAcceptsAnAbsentRecordOnlyWithOptionOne) {
  const ByteView name = ItemName(kOwnerNames[0]);
  for (std::uint32_t options : {0u, 1u, 2u, 4u, 7u}) {
    streams::test::CapturingTracer tracer;
    OwnerOnRead owner(serializer::BasicContext{options, 0});
    KeyMetadata metadata = Sample();
    const ulo::ResultCode rc = serializer::InsensitiveDeserializeChildIfExist<KeyMetadataSerializer>(name, owner, metadata);
    if ((options & 1) != 0) {
      EXPECT_EQ(rc, 1) << options;
      EXPECT_TRUE(tracer.Contains("Skipping deserialization of empty object"));
    } else {
      EXPECT_EQ(rc, ulo::result::kNotFound) << options;
      EXPECT_TRUE(tracer.Contains("Failed to handle item"));
    }
    EXPECT_TRUE(metadata == Sample());
  }
  // Present: read whatever the options.
  OwnerOnRead owner(serializer::BasicContext{1, 0});
  ASSERT_EQ(owner.items.append(MakeItem(Name("encrypted-key-metadata"), ReadGolden("key_metadata_sample.bin"))), 0);
  KeyMetadata metadata;
  EXPECT_EQ(serializer::InsensitiveDeserializeChildIfExist<KeyMetadataSerializer>(name, owner, metadata), 0);
  EXPECT_TRUE(metadata == Sample());
  // Reading takes the item out of the owner's list, and the child holder is released again.
  EXPECT_EQ(owner.items.size(), 0u);
  EXPECT_EQ(owner.child, nullptr);
}

}  // namespace
}  // namespace fde::auth::core::test
