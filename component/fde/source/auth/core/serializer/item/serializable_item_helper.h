#pragma once
// Item lists and collections. A record's fields are gathered in a list of items; the list
// is stored as one item named "[collection]" whose data is the list's items saved one after
// the other (no count: each item frames itself). List order is wire order, and every
// operation that takes items out keeps the order of the rest.

#include <cstdint>
#include <memory>
#include <string_view>

#include "auth/core/common/memory_input.h"
#include "auth/core/common/record_copy.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/serializer/item/serializable_item.h"
#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

using ItemList = List<SerializableItem>;

// An item name as stored: the characters and their terminating zero byte.
template <std::size_t N>
ByteView ItemName(const char (&name)[N]) noexcept {
  return ByteView(reinterpret_cast<const unsigned char*>(name), N);
}
// The same for a name table entry, kept as text with its zero byte inside.
template <std::size_t N>
consteval std::string_view StoredName(const char (&name)[N]) {
  return std::string_view(name, N);
}
inline ByteView ItemName(std::string_view nameWithZero) noexcept {
  return ByteView(reinterpret_cast<const unsigned char*>(nameWithZero.data()), nameWithZero.size());
}

// The root item read by LoadCollection.
struct CollectionRootItemData {
  std::uint32_t consumed = 0;
  SerializableItem root;
  ByteView view;
};

class SerializableItemHelper {
 public:
  // "[collection]" with its zero byte.
  static ByteView CollectionName() noexcept;

  // A new item appended unless its name is already in the list (0x8000004D, list unchanged).
  static ulo::ResultCode ConvertAndAppend(ByteView name, ItemList& list, ByteVector&& data) noexcept;
  static ulo::ResultCode ConvertAndAppend(ByteView name, ItemList& list, const ByteVector& data) noexcept;
  static ulo::ResultCode ConvertAndAppend(ByteView name, ItemList& list, const convert::bin::Converter& value) noexcept;

  static bool Contains(ByteView name, const ItemList& list) noexcept;

  // Takes the only item of that name out of the list: 0x8000004C when absent, 0x8000004D
  // when there are more; in both cases the list is unchanged.
  static ulo::ResultCode GetByNameAndRemove(ByteView name, ItemList& list, SerializableItem& item) noexcept;
  static ulo::ResultCode GetByNameAndRemove(ByteView name, ItemList& list, ByteVector& data) noexcept;
  // The item's data through the converter, which keeps the value; a failed conversion
  // leaves the item removed.
  static ulo::ResultCode GetByNameAndRemove(ByteView name, ItemList& list, convert::val::Converter& value) noexcept;

  // Afterwards `list` holds the items of that name and `others` all the others, both in
  // their former order.
  static ulo::ResultCode SeparateByName_Unsafe(ByteView name, ItemList& list, ItemList& others) noexcept;

  // The saved items one after the other; an empty list gives no bytes. 0x80000062 when the
  // total does not fit in 32 bits.
  static ulo::ResultCode SaveItems(const ItemList& list, ByteVector& output) noexcept;
  // The "[collection]" item over the saved items. The secure form builds a section's
  // plaintext: no buffer on the way holds it without being wiped.
  static ulo::ResultCode SaveCollection(const ItemList& list, ByteVector& output) noexcept;
  static ulo::ResultCode SaveCollection(const ItemList& list, SecureByteVector& output) noexcept;
  // Zeroes the data of every item (the whole of each block), before a list that may hold
  // a section's fields is freed.
  static void WipeItemData(ItemList& list) noexcept;
  // Consecutive items until the bytes are used up; every byte must belong to a whole item.
  static ulo::ResultCode LoadItems(ByteView bytes, ItemList& list) noexcept;
  // The collection at the front of the input and its children. Bytes after it are refused
  // (0x80000065) unless the input's options carry 2; a root item of another name is
  // 0xA0221070. `expectedName` null means "[collection]"; `consumed` null is not set.
  static ulo::ResultCode LoadCollection(const MemoryInput& input, ItemList& list, const ByteView* expectedName,
                                        std::uint32_t* consumed) noexcept;
};

// The two checks on a loaded root item: the whole input used (or extra bytes allowed) and
// the expected name.
ulo::ResultCode ValidateCollection(const MemoryInput& input, const ByteView* expectedName,
                                   const CollectionRootItemData& root) noexcept;
ulo::ResultCode LoadCollectionRootItemData(const MemoryInput& input, const ByteView* expectedName,
                                           std::unique_ptr<CollectionRootItemData>& root) noexcept;

namespace item_format {
// A running total of saved item sizes plus one more, when it stays within 32 bits.
bool AddSavedSize(std::uint32_t total, std::uint64_t size, std::uint32_t& sum) noexcept;
}  // namespace item_format

}  // namespace fde::auth::core
