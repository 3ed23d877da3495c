// The key-merge rule field by field: a key equal to one already held in every field but
// one is another key and must be kept, whichever field it is.
#include <functional>
#include <vector>

#include "auth/facade/data/data_reformers.h"
#include "auth/facade/test/facade_test_support.h"

namespace fde::auth::facade::test {
namespace {

// Every field holds a non-default value, with times set and byte vectors non-empty, so each
// variant's change is a real difference. Clearing a time or emptying a vector therefore counts as
// a change.
Key BaseKey() {
  Key key;
  key.id = Make<ByteVector>(Counting(16, 0x10));
  key.material = Make<SecureByteVector>(Counting(32, 0x50));
  key.metadata.activatedTime = DateTime{2024, 2, 29, 13, 45, 10, 250, 0};
  key.metadata.deactivatedTime = DateTime{2030, 11, 30, 23, 59, 59, 999, 0};
  key.metadata.redepositionData = Make<ByteVector>(Bytes{0x52, 0x44, 0x01, 0x02});
  key.metadata.customData = Make<ByteVector>(Bytes{0xC0, 0xC1});
  return key;
}

// Deep copies through assign_copy, which must report 0, so later edits to the copy cannot reach
// the original.
Key Copy(const Key& key) {
  Key copy;
  EXPECT_EQ(copy.assign_copy(key), 0);
  return copy;
}

// Builds a list of copies in argument order, leaving the caller's keys unchanged.
template <class... K>
List<Key> ListOf(const K&... keys) {
  List<Key> list;
  for (const Key* key : {&keys...}) EXPECT_EQ(list.append(Copy(*key)), 0);
  return list;
}

// Pairs a label for SCOPED_TRACE with a mutation that changes exactly one field of a key.
struct Variant {
  const char* field;
  std::function<void(Key&)> change;
};

// Covers the first and last bytes of the id and material, a byte and a length change in the byte
// vectors, and both single components and an unset value for each time.
std::vector<Variant> OneFieldChanged() {
  return {
      {"id", [](Key& k) { k.id[15] ^= 0x01; }},
      {"material", [](Key& k) { k.material[31] ^= 0x01; }},
      {"activated year", [](Key& k) { ++k.metadata.activatedTime.year; }},
      {"activated millisecond", [](Key& k) { ++k.metadata.activatedTime.millisecond; }},
      {"activated time unset", [](Key& k) { k.metadata.activatedTime = DateTime{}; }},
      {"deactivated day", [](Key& k) { --k.metadata.deactivatedTime.day; }},
      {"deactivated second", [](Key& k) { --k.metadata.deactivatedTime.second; }},
      {"deactivated time unset", [](Key& k) { k.metadata.deactivatedTime = DateTime{}; }},
      {"redeposition byte", [](Key& k) { k.metadata.redepositionData[3] ^= 0x80; }},
      {"redeposition longer", [](Key& k) { EXPECT_EQ(k.metadata.redepositionData.append(0x00), 0); }},
      {"redeposition empty", [](Key& k) { k.metadata.redepositionData = ByteVector(); }},
      {"custom byte", [](Key& k) { k.metadata.customData[0] ^= 0x01; }},
      {"custom empty", [](Key& k) { k.metadata.customData = ByteVector(); }},
  };
}

// For each single-field change, three merges must all keep both keys.
TEST(KeyMergeFields, AKeyDifferingInAnyOneFieldIsKept) {
  for (const Variant& v : OneFieldChanged()) {
    SCOPED_TRACE(v.field);
    Key other = BaseKey();
    v.change(other);

    // Held in the target already: the other key is appended behind it.
    List<Key> target = ListOf(BaseKey());
    // The target already holds the base key, so the changed key is appended behind it at index 1
    // with its own field values.
    ASSERT_EQ(impl::MergeKeys(ListOf(other), target), 0);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(Std(target[1].id), Std(other.id));
    EXPECT_EQ(Std(target[1].metadata.redepositionData), Std(other.metadata.redepositionData));
    EXPECT_EQ(target[1].metadata.activatedTime, other.metadata.activatedTime);
    EXPECT_EQ(target[1].metadata.deactivatedTime, other.metadata.deactivatedTime);

    // Both in one source list, in either order: both arrive.
    List<Key> fromOneList;
    // With both keys in one source list and an empty target, both must arrive whichever comes
    // first; merging does not only check against the target's original contents.
    ASSERT_EQ(impl::MergeKeys(ListOf(BaseKey(), other), fromOneList), 0);
    EXPECT_EQ(fromOneList.size(), 2u);
    List<Key> reversed;
    ASSERT_EQ(impl::MergeKeys(ListOf(other, BaseKey()), reversed), 0);
    EXPECT_EQ(reversed.size(), 2u);
  }
}

// Two exact duplicates of a key the target already holds add nothing, so duplicates inside one
// source list are dropped as well.
TEST(KeyMergeFields, AKeyEqualInEveryFieldIsDropped) {
  List<Key> target = ListOf(BaseKey());
  ASSERT_EQ(impl::MergeKeys(ListOf(BaseKey(), BaseKey()), target), 0);
  EXPECT_EQ(target.size(), 1u);
}

}  // namespace
}  // namespace fde::auth::facade::test
