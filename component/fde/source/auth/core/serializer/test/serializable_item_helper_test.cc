// Item lists and collections: the golden collections, duplicate and absent names, bytes
// after a collection, a foreign root name, separation by name and the 32-bit total.

#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/common/result_codes.h"

#include <gtest/gtest.h>

#include "serializer_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::core::test {
namespace {

using Helper = SerializableItemHelper;

// SaveItems on an empty list must leave an output that held one byte empty, so it replaces its
// output rather than appending to it.
TEST(SerializableItemHelperTest, EmptyListSavesToNothingAndToTheEmptyCollection) {
  ByteVector items = Vec(Hex("01"));
  ASSERT_EQ(Helper::SaveItems(ItemList(), items), 0);
  EXPECT_TRUE(items.empty());

  // The empty collection is one root item named "[collection]" with no data. It has 6 header bytes
  // with the name size 13, the 13-byte name with its zero, then the delimiter, a zero data size
  // and the footer, 27 bytes in all.
  ByteVector collection;
  ASSERT_EQ(Helper::SaveCollection(ItemList(), collection), 0);
  EXPECT_EQ(ToStd(collection), ReadGolden("empty_collection.bin"));
  EXPECT_EQ(ToStd(collection),
            Concat({Hex("AA AA 00 00 00 0D"), Name("[collection]"), Hex("BB BB 00 00 00 00 CC CC")}));

  const Bytes golden = ReadGolden("empty_collection.bin");
  // The list starts with a stale item, so an empty result shows the load replaces the list's
  // contents; consumed must count all 27 bytes.
  ItemList loaded = MakeList({{Name("old"), {}}});
  std::uint32_t consumed = 0;
  ASSERT_EQ(Helper::LoadCollection(InputOver(golden), loaded, nullptr, &consumed), 0);
  EXPECT_EQ(loaded.size(), 0u);
  EXPECT_EQ(consumed, 27u);
}

// The byte 1 becomes one data byte, so item "a" takes 2+4+2+2+4+1+2 = 17 bytes, and the root
// around it 6+13+6+17+2 = 44, the size asserted below.
TEST(SerializableItemHelperTest, OneItemListMatchesTheGoldenCollection) {
  ItemList list;
  ASSERT_EQ(Helper::ConvertAndAppend(ItemName("a"), list, convert::bin::XIntY<unsigned char>(1)), 0);
  ByteVector collection;
  ASSERT_EQ(Helper::SaveCollection(list, collection), 0);
  const Bytes golden = ReadGolden("one_item_collection.bin");
  ASSERT_EQ(golden.size(), 44u);
  EXPECT_EQ(ToStd(collection), golden);

  ItemList loaded;
  std::uint32_t consumed = 0;
  ASSERT_EQ(Helper::LoadCollection(InputOver(golden), loaded, nullptr, &consumed), 0);
  EXPECT_EQ(Pairs(loaded), Pairs(list));
  EXPECT_EQ(consumed, 44u);
}

// Both ConvertAndAppend overloads, data by value and by const reference, refuse a name already
// present with kFound. Each refusal writes these three trace lines once, hence the counts of 2.
TEST(SerializableItemHelperTest, AppendRefusesADuplicateNameAndKeepsTheList) {
  streams::test::CapturingTracer tracer;
  ItemList list = MakeList({{Name("a"), Hex("01")}, {Name("b"), Hex("02")}});
  EXPECT_EQ(Helper::ConvertAndAppend(ItemName("a"), list, Vec(Hex("03"))), ulo::result::kFound);
  EXPECT_EQ(Helper::ConvertAndAppend(ItemName("a"), list, static_cast<const ByteVector&>(Vec(Hex("03")))), ulo::result::kFound);
  EXPECT_EQ(Pairs(list), Pairs(MakeList({{Name("a"), Hex("01")}, {Name("b"), Hex("02")}})));
  EXPECT_EQ(tracer.Count("Duplicate name: {0x61, 0x00}"), 2u);
  EXPECT_EQ(tracer.Count("Duplicate item"), 2u);
  EXPECT_EQ(tracer.Count("failed to add item [Size: 2, Data: {0x61, 0x00}]"), 2u);

  // The same characters without the zero byte are another name.
  EXPECT_EQ(Helper::ConvertAndAppend(View(Hex("61")), list, Vec(Hex("04"))), 0);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(Helper::Contains(View(Hex("61")), list));
  EXPECT_FALSE(Helper::Contains(View(Hex("62")), list));
}

// The converter refuses this date; its code comes back and the list is never touched.
TEST(SerializableItemHelperTest, AFailedConversionAppendsNothing) {
  streams::test::CapturingTracer tracer;
  ItemList list;
  EXPECT_EQ(Helper::ConvertAndAppend(ItemName("t"), list,
                                     convert::bin::DateTimeLong(fde::system::DateTime{70000, 0, 1, 0, 0, 0, 0, 0})),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(tracer.Contains("Failed to convert item [Size: 2, Data: {0x74, 0x00}]"));
}

TEST(SerializableItemHelperTest, GetByNameAndRemoveTakesTheOnlyItemOfItsName) {
  const auto original = Pairs(MakeList({{Name("a"), Hex("01")}, {Name("b"), Hex("02")}, {Name("b"), Hex("03")},
                                        {Name("c"), Hex("00 00 00 2A")}}));
  const struct {
    const char* name;
    ulo::ResultCode rc;
    const char* line;
    std::size_t lines;  // the core's three, and the converter overload's own for an absent name
  } refusals[] = {
      {"x", ulo::result::kNotFound, "Failed to find item [Size: 2, Data: {0x78, 0x00}]", 4},
      {"b", ulo::result::kFound, "Found more then one item [Size: 2, Data: {0x62, 0x00}]", 3},
  };
  // Each pass rebuilds the list and the tracer, so the line count covers only the three calls for
  // that name. An absent name gives kNotFound and a doubled one kFound, and neither changes the
  // list or the caller's output.
  for (const auto& r : refusals) {
    streams::test::CapturingTracer tracer;
    ItemList list = MakeList({{Name("a"), Hex("01")}, {Name("b"), Hex("02")}, {Name("b"), Hex("03")},
                              {Name("c"), Hex("00 00 00 2A")}});
    const Bytes name = Name(r.name);
    SerializableItem item;
    EXPECT_EQ(Helper::GetByNameAndRemove(View(name), list, item), r.rc) << r.name;
    ByteVector data = Vec(Hex("FF"));
    EXPECT_EQ(Helper::GetByNameAndRemove(View(name), list, data), r.rc) << r.name;
    EXPECT_EQ(ToStd(data), Hex("FF"));
    convert::val::XIntY<unsigned int> value(5);
    EXPECT_EQ(Helper::GetByNameAndRemove(View(name), list, value), r.rc) << r.name;
    EXPECT_EQ(value.value(), 5u);
    EXPECT_EQ(Pairs(list), original) << r.name;
    EXPECT_EQ(tracer.Count(r.line), r.lines) << r.name;
  }
  {
    // On an empty list the data overload refuses with kNotFound, with two blanks before the
    // bracket in its own line.
    streams::test::CapturingTracer tracer;
    ItemList list;
    ByteVector data;
    EXPECT_EQ(Helper::GetByNameAndRemove(ItemName("x"), list, data), ulo::result::kNotFound);
    EXPECT_TRUE(tracer.Contains("Failed to find item  [Size: 2"));  // the data overload's own line
  }

  // The four data bytes 00 00 00 2A are read as the unsigned int 42. Removing "c" and "a" leaves
  // "b" and "d" in their first order.
  ItemList list = MakeList({{Name("a"), Hex("01")}, {Name("b"), Hex("02")}, {Name("c"), Hex("00 00 00 2A")},
                            {Name("d"), Hex("04")}});
  convert::val::XIntY<unsigned int> value;
  ASSERT_EQ(Helper::GetByNameAndRemove(ItemName("c"), list, value), 0);
  EXPECT_EQ(value.value(), 42u);
  ByteVector data;
  ASSERT_EQ(Helper::GetByNameAndRemove(ItemName("a"), list, data), 0);
  EXPECT_EQ(ToStd(data), Hex("01"));
  EXPECT_EQ(Pairs(list), Pairs(MakeList({{Name("b"), Hex("02")}, {Name("d"), Hex("04")}})));

  // A value of the wrong width: the converter's code, and the item is gone.
  convert::val::XIntY<unsigned short> narrow(3);
  EXPECT_EQ(Helper::GetByNameAndRemove(ItemName("d"), list, narrow), ulo::result::kUnspecifiedError);
  EXPECT_EQ(narrow.value(), 3);
  EXPECT_FALSE(Helper::Contains(ItemName("d"), list));
}

TEST(SerializableItemHelperTest, SeparateByNameKeepsTheOrderOnBothSides) {
  ItemList list = MakeList({{Name("A"), Hex("01")}, {Name("B"), {}}, {Name("A"), Hex("02")}, {Name("D"), {}}});
  ItemList others = MakeList({{Name("old"), {}}});
  // Items named "A" stay in the list in their order and the rest go to others in theirs. The stale
  // item in others is gone, so others is replaced, not appended to.
  ASSERT_EQ(Helper::SeparateByName_Unsafe(ItemName("A"), list, others), 0);
  EXPECT_EQ(Pairs(list), Pairs(MakeList({{Name("A"), Hex("01")}, {Name("A"), Hex("02")}})));
  EXPECT_EQ(Pairs(others), Pairs(MakeList({{Name("B"), {}}, {Name("D"), {}}})));
}

// The golden's 44 bytes plus three make 47. Only options with the value 2 set (2 and 7) accept the
// excess; 0, 1 and 4 refuse with kMoreThan.
TEST(SerializableItemHelperTest, TrailingBytesNeedTheExtraDataOption) {
  const Bytes input = Concat({ReadGolden("one_item_collection.bin"), Hex("00 01 02")});
  const struct {
    std::uint32_t options;
    ulo::ResultCode rc;
  } cases[] = {{0, ulo::result::kMoreThan}, {1, ulo::result::kMoreThan}, {4, ulo::result::kMoreThan}, {2, 0}, {7, 0}};
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    ItemList list = MakeList({{Name("kept"), {}}});
    std::uint32_t consumed = 99;
    EXPECT_EQ(Helper::LoadCollection(InputOver(input, c.options), list, nullptr, &consumed), c.rc) << c.options;
    EXPECT_EQ(tracer.Count("Extra data detected! Input:47, Read:44"), 1u) << c.options;
    // An accepted load reports the collection's 44 bytes, not the input's 47. A refused one keeps
    // the stale list and leaves consumed at 99.
    if (c.rc == 0) {
      EXPECT_EQ(consumed, 44u);
      EXPECT_EQ(Pairs(list), Pairs(MakeList({{Name("a"), Hex("01")}})));
    } else {
      EXPECT_EQ(consumed, 99u);
      EXPECT_EQ(Pairs(list), Pairs(MakeList({{Name("kept"), {}}})));
      EXPECT_TRUE(tracer.Contains("code, message: Extra data detected!"));
    }
  }
  // The information line is written at 700, the program's level; the refusal at 300.
  streams::test::CapturingTracer quiet(ulo::trace_level::kError);
  ItemList list;
  EXPECT_EQ(Helper::LoadCollection(InputOver(input, 2), list, nullptr, nullptr), 0);
  EXPECT_FALSE(quiet.Contains("Extra data detected!"));
}

// The golden's root is named "[collection]", so expecting "[device]" refuses it once it is read.
TEST(SerializableItemHelperTest, ARootOfAnotherNameIsReadThenRefused) {
  streams::test::CapturingTracer tracer;
  const Bytes input = ReadGolden("one_item_collection.bin");
  ItemList list;
  const ByteView device = ItemName("[device]");
  EXPECT_EQ(Helper::LoadCollection(InputOver(input), list, &device, nullptr), fde::auth::core::result::kInvalidCollectionName);
  EXPECT_TRUE(tracer.Contains("Invalid collection name"));

  // With no expected name, a root named "a" is refused too; only when "a" is expected does the
  // load go on into the root's data.
  const Bytes named = ReadGolden("item_a.bin");
  EXPECT_EQ(Helper::LoadCollection(InputOver(named), list, nullptr, nullptr), fde::auth::core::result::kInvalidCollectionName);
  const ByteView a = ItemName("a");
  // The data of "a" (01 02) is no whole item.
  EXPECT_EQ(Helper::LoadCollection(InputOver(named), list, &a, nullptr), ulo::result::kInvalidSize);
}

// The root's data is one whole 18-byte item followed by 1 to 13 bytes, fewer than the 14 an item
// needs. Option 7 accepts bytes after the root but not these inside it, and the stale list stays.
TEST(SerializableItemHelperTest, ChildBytesThatAreNoWholeItemFailTheLoad) {
  for (std::size_t extra = 1; extra <= 13; ++extra) {
    const Bytes child = Concat({ReadGolden("item_a.bin"), Bytes(extra, 0xAA)});
    SerializableItem root = MakeItem(Name("[collection]"), child);
    ByteVector saved;
    ASSERT_EQ(root.Save(saved), 0);
    const Bytes input = ToStd(saved);
    ItemList list = MakeList({{Name("kept"), {}}});
    EXPECT_EQ(Helper::LoadCollection(InputOver(input, 7), list, nullptr, nullptr), ulo::result::kInvalidSize) << extra;
    EXPECT_EQ(list.size(), 1u);
  }
}

// AddSavedSize adds a 64-bit size to a 32-bit total. 0xFFFFFFF0 + 0xF = 0xFFFFFFFF fits, while a
// total reaching 2^32 is refused and leaves the sum unchanged.
TEST(SerializableItemHelperTest, TotalOfSavedItemsMustFitIn32Bits) {
  std::uint32_t sum = 0;
  EXPECT_TRUE(item_format::AddSavedSize(0xFFFFFFF0u, 0xF, sum));
  EXPECT_EQ(sum, 0xFFFFFFFFu);
  EXPECT_FALSE(item_format::AddSavedSize(0xFFFFFFF0u, 0x10, sum));
  EXPECT_FALSE(item_format::AddSavedSize(1, 0x100000000ull, sum));
  EXPECT_EQ(sum, 0xFFFFFFFFu);
}

// Three items of 18, 14 and 18 bytes lie back to back; the middle one has an empty name and no
// data. Saving the loaded list must give the same 50 bytes.
TEST(SerializableItemHelperTest, LoadItemsReadsConsecutiveItemsInOrder) {
  const Bytes bytes = Concat({ReadGolden("item_a.bin"), ReadGolden("empty_item.bin"), ReadGolden("item_a.bin")});
  ItemList list;
  ASSERT_EQ(Helper::LoadItems(View(bytes), list), 0);
  EXPECT_EQ(Pairs(list), Pairs(MakeList({{Name("a"), Hex("01 02")}, {{}, {}}, {Name("a"), Hex("01 02")}})));
  ByteVector saved;
  ASSERT_EQ(Helper::SaveItems(list, saved), 0);
  EXPECT_EQ(ToStd(saved), bytes);
}

}  // namespace
}  // namespace fde::auth::core::test
