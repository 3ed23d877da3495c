// Lists of records and the option bits: the list collection of "[item]" elements, unknown
// elements, a broken element, optional parts, and the sensitive lists.

#include "auth/core/serializer/context/record_helpers.h"

#include <gtest/gtest.h>

#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/key_metadata_serializer.h"
#include "record_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::core::test {
namespace {

using fde::system::DateTime;
using serializer::BasicContext;
using serializer::v50::KeyMetadataSerializer;
using Holder = KeyMetadataSerializer::WriteHolder;
using ReadHolder = KeyMetadataSerializer::ReadHolder;

// A parent record with one sub-record item.
constexpr std::array<std::string_view, 1> kOwner = {StoredName("metadata")};

// Builds a record that differs from the default only in customData, so list elements can be told
// apart.
KeyMetadata WithCustom(const char* hex) {
  KeyMetadata metadata;
  metadata.customData = Vec(Hex(hex));
  return metadata;
}

// A default record followed by one with custom data 07; each append must return 0.
List<KeyMetadata> TwoRecords() {
  List<KeyMetadata> list;
  EXPECT_EQ(list.append(KeyMetadata{}), 0);
  EXPECT_EQ(list.append(WithCustom("07")), 0);
  return list;
}

// Places the bytes into a read holder with the given options and reads them as a list of key
// metadata records into list.
ulo::ResultCode ReadList(const Bytes& bytes, std::uint32_t options, List<KeyMetadata>& list) {
  ReadHolder holder(BasicContext{options, 0});
  holder.data = Vec(bytes);
  return serializer::InsensitiveDeserializeList<KeyMetadataSerializer>(holder, list);
}

// Both the two-record list and the empty list must match their golden files and read back equal.
// The target is preloaded with an FF record to show that a read replaces it.
TEST(RecordHelpersTest, ListIsACollectionOfItemElementsAndReadsBack) {
  const struct {
    List<KeyMetadata> list;
    const char* golden;
  } cases[] = {{TwoRecords(), "key_metadata_list.bin"}, {List<KeyMetadata>(), "empty_list.bin"}};
  for (const auto& c : cases) {
    Holder holder(BasicContext{});
    ASSERT_EQ(serializer::InsensitiveSerializeList<KeyMetadataSerializer>(c.list, holder), 0);
    EXPECT_EQ(ToStd(holder.output), ReadGolden(c.golden));

    List<KeyMetadata> loaded;
    ASSERT_EQ(loaded.append(WithCustom("FF")), 0);
    ASSERT_EQ(ReadList(ToStd(holder.output), 0, loaded), 0);
    ASSERT_EQ(loaded.size(), c.list.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) EXPECT_TRUE(loaded[i] == c.list[i]);
  }
  // An empty list is stored exactly as an empty collection.
  EXPECT_EQ(ReadGolden("empty_list.bin"), ReadGolden("empty_collection.bin"));
}

TEST(RecordHelpersTest, AFailedListWriteLeavesTheTarget) {
  List<KeyMetadata> list = TwoRecords();
  // Year 70000 makes the second element fail with kInvalidArgument. The holder output must still
  // be 01 02, so a failed list write appends nothing.
  list[1].activatedTime.year = 70000;
  Holder holder(BasicContext{});
  holder.output = Vec(Hex("01 02"));
  EXPECT_EQ(serializer::InsensitiveSerializeList<KeyMetadataSerializer>(list, holder), ulo::result::kInvalidArgument);
  EXPECT_EQ(ToStd(holder.output), Hex("01 02"));
}

// A list of one good element, one element that is not a key metadata record, and one
// element that is not named "[item]".
Bytes ListWithBrokenAndUnknownElements() {
  const Bytes good = ReadGolden("key_metadata_default.bin");
  // Element 1 is valid; element 2 holds the contents of item_a.bin and is not a key metadata
  // record; element 3 has a valid body under the name "[other]".
  return Collection({{Name("[item]"), good}, {Name("[item]"), ReadGolden("item_a.bin")}, {Name("[other]"), good}});
}

// Option bits: 2 tolerates unknown items, 1 turns an absent optional child into result 1 instead
// of kNotFound, and 4 skips a broken list element. 7 sets all three.
TEST(RecordHelpersTest, OptionBitsDecideOnUnknownItemsMissingPartsAndBrokenElements) {
  // An extra item in a record, an absent optional record, a broken list element.
  const Bytes extraItem = Collection({{Name("activated-time"), ReadGolden("date_default.bin")},
                                      {Name("deactivated-time"), ReadGolden("date_default.bin")},
                                      {Name("redeposition-data"), {}},
                                      {Name("custom-data"), {}},
                                      {Name("extra"), {}}});
  // "AA AA 00" is not a valid record. Without option 4 the list fails with kInvalidSize and keeps
  // nothing. With option 4 one element remains, and the skip is traced once with its result code.
  const Bytes brokenElement =
      Collection({{Name("[item]"), ReadGolden("key_metadata_default.bin")}, {Name("[item]"), Hex("AA AA 00")}});
  const struct {
    std::uint32_t options;
    ulo::ResultCode unknownItem;
    ulo::ResultCode missingPart;
    ulo::ResultCode brokenElement;
  } cases[] = {
      {0, ulo::result::kMoreThan, ulo::result::kNotFound, ulo::result::kInvalidSize},
      {1, ulo::result::kMoreThan, 1, ulo::result::kInvalidSize},
      {2, 0, ulo::result::kNotFound, ulo::result::kInvalidSize},
      {4, ulo::result::kMoreThan, ulo::result::kNotFound, 0},
      {7, 0, 1, 0},
  };
  for (const auto& c : cases) {
    KeyMetadata metadata;
    EXPECT_EQ(Read<KeyMetadataSerializer>(extraItem, metadata, c.options), c.unknownItem) << c.options;

    // The parent helper has no items loaded, so the "metadata" child is absent in every case.
    serializer::context::InsensitiveDeserializationHelper<kOwner, ReadHolder> parent(BasicContext{c.options, 0});
    EXPECT_EQ(serializer::InsensitiveDeserializeChildIfExist<KeyMetadataSerializer>(ItemName(kOwner[0]), parent,
                                                                                    metadata),
              c.missingPart)
        << c.options;

    streams::test::CapturingTracer tracer(ulo::trace_level::kInfo);
    List<KeyMetadata> list;
    EXPECT_EQ(ReadList(brokenElement, c.options, list), c.brokenElement) << c.options;
    EXPECT_EQ(list.size(), c.brokenElement == 0 ? 1u : 0u) << c.options;
    EXPECT_EQ(tracer.Count("), result code is 0x8000005C Skipping broken item"), c.brokenElement == 0 ? 1u : 0u);
    EXPECT_EQ(tracer.Contains("Failed to deserialize item"), c.brokenElement != 0);
  }
}

TEST(RecordHelpersTest, ElementsNotNamedItemNeedOptionTwo) {
  const struct {
    std::uint32_t options;
    ulo::ResultCode rc;
    std::size_t count;
  } cases[] = {{0, ulo::result::kMoreThan, 0}, {4, ulo::result::kMoreThan, 0}, {2, fde::auth::core::result::kInvalidCollectionName, 0}, {6, 0, 1}};
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    List<KeyMetadata> list;
    ASSERT_EQ(list.append(WithCustom("FF")), 0);
    const ulo::ResultCode rc = ReadList(ListWithBrokenAndUnknownElements(), c.options, list);
    EXPECT_EQ(rc, c.rc) << c.options;
    if (rc == 0) {
      EXPECT_EQ(list.size(), c.count);
    } else {
      // Any failed read leaves the preloaded FF record in place.
      ASSERT_EQ(list.size(), 1u);  // untouched
      EXPECT_EQ(ToStd(list[0].customData), Hex("FF"));
    }
    EXPECT_EQ(tracer.Contains("Unknown items are found! Amount: 1"), c.rc == ulo::result::kMoreThan) << c.options;
  }
}

TEST(RecordHelpersTest, ARequiredStepchildMustOccurExactlyOnce) {
  using Parent = serializer::context::InsensitiveDeserializationHelper<kOwner, serializer::context::Stub>;
  const Bytes record = ReadGolden("key_metadata_default.bin");
  // A required stepchild fails when it occurs zero times (kNotFound) or twice (kFound), even under
  // options 7, and the parent's items are not consumed.
  for (std::size_t copies : {0u, 2u}) {
    Parent parent(BasicContext{7, 0});
    for (std::size_t i = 0; i < copies; ++i) ASSERT_EQ(parent.items.append(MakeItem(Name("metadata"), record)), 0);
    KeyMetadata metadata;
    EXPECT_EQ(serializer::InsensitiveDeserializeStepchild<KeyMetadataSerializer>(ItemName(kOwner[0]), parent, metadata),
              copies == 0 ? ulo::result::kNotFound : ulo::result::kFound);
    EXPECT_EQ(parent.items.size(), copies);
  }
}

TEST(RecordHelpersTest, ARecordContextLeftWithItemsFailsItsHolderUnlessTolerated) {
  // The child context is destroyed while its one item is still unread. Options 0 give kMoreThan
  // and keep the child; options 2 give 0 and release it.
  for (std::uint32_t options : {0u, 2u}) {
    ReadHolder holder(BasicContext{options, 0});
    ASSERT_EQ(holder.LoadChildContext(Vec(ReadGolden("one_item_collection.bin"))), 0);
    ASSERT_EQ(holder.child->items.size(), 1u);
    EXPECT_EQ(holder.DestroyChildContext(), options == 0 ? ulo::result::kMoreThan : 0);
    EXPECT_EQ(holder.child == nullptr, options != 0);
  }
  // A failed load keeps the earlier child.
  ReadHolder holder(BasicContext{});
  ASSERT_EQ(holder.LoadChildContext(Vec(ReadGolden("one_item_collection.bin"))), 0);
  // A second load of invalid bytes fails with kInvalidSize and keeps the earlier child with its
  // one item.
  EXPECT_EQ(holder.LoadChildContext(Vec(Hex("AA AA"))), ulo::result::kInvalidSize);
  ASSERT_NE(holder.child, nullptr);
  EXPECT_EQ(holder.child->items.size(), 1u);
}

// Sensitive lists over toy records: an element with a negative value does not convert.
struct Plain {
  int value = 0;
};
struct Stored {
  int value = 0;
};
// Saving multiplies the value by 10 and loading divides it by 10; either direction refuses a
// negative value with kUnexpected.
struct ToySerializer {
  static ulo::ResultCode SensitiveSerialize(serializer::SensitiveSerializationContext&, const Plain& in, Stored& out) {
    if (in.value < 0) return ulo::result::kUnexpected;
    out.value = in.value * 10;
    return 0;
  }
  static ulo::ResultCode SensitiveDeserialize(serializer::SensitiveDeserializationContext&, const Stored& in,
                                              Plain& out) {
    if (in.value < 0) return ulo::result::kUnexpected;
    out.value = in.value / 10;
    return 0;
  }
};

// Builds a list from ints by aggregate-initializing each element; each append must return 0.
template <class T>
List<T> ListOf(std::initializer_list<int> values) {
  List<T> list;
  for (int v : values) EXPECT_EQ(list.append(T{v}), 0);
  return list;
}

template <class T>
std::vector<int> Values(const List<T>& list) {
  std::vector<int> out;
  for (const T& t : list) out.push_back(t.value);
  return out;
}

TEST(RecordHelpersTest, SensitiveListsReplaceTheTargetOnlyOnSuccess) {
  RandomGenerator random;
  const SecureByteVector master;
  const SecureByteVector service;
  // The keys are left empty because the toy serializer never reads the context. Options 4 are set,
  // yet a save with a bad element still fails.
  serializer::SensitiveSerializationContext save{BasicContext{4, 0}, random, master, service};

  List<Stored> stored = ListOf<Stored>({99});
  // One negative element fails the whole save, and the target keeps {99}. A good save replaces it
  // with {10, 20}, and an empty source empties it.
  EXPECT_EQ((serializer::SensitiveSerializeList<ToySerializer>(save, ListOf<Plain>({1, -1}), stored)), ulo::result::kUnexpected);
  EXPECT_EQ(Values(stored), std::vector<int>({99}));
  ASSERT_EQ((serializer::SensitiveSerializeList<ToySerializer>(save, ListOf<Plain>({1, 2}), stored)), 0);
  EXPECT_EQ(Values(stored), std::vector<int>({10, 20}));
  ASSERT_EQ((serializer::SensitiveSerializeList<ToySerializer>(save, List<Plain>(), stored)), 0);
  EXPECT_EQ(stored.size(), 0u);

  // On load, option 4 skips the -1 element, giving {1, 3}, and traces the skip. Option 0 fails
  // with kUnexpected and leaves {99}.
  for (std::uint32_t options : {0u, 4u}) {
    streams::test::CapturingTracer tracer;
    serializer::SensitiveDeserializationContext load(BasicContext{options, 0}, master);
    List<Plain> plain = ListOf<Plain>({99});
    const ulo::ResultCode rc =
        serializer::SensitiveDeserializeList<ToySerializer>(load, ListOf<Stored>({10, -1, 30}), plain);
    if (options == 4) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Values(plain), std::vector<int>({1, 3}));
      EXPECT_TRUE(tracer.Contains("), result code is 0x80000040 Skipping broken item"));
    } else {
      EXPECT_EQ(rc, ulo::result::kUnexpected);
      EXPECT_EQ(Values(plain), std::vector<int>({99}));
      EXPECT_TRUE(tracer.Contains("Failed to deserialize item"));
    }
  }
}

}  // namespace
}  // namespace fde::auth::core::test
