/*
 * Builds and takes apart item lists and the "[collection]" item that wraps them. Appending checks
 * names for uniqueness with a linear scan. Removal and separation build a fresh list that replaces
 * the caller's only after every step that can fail, so a failure leaves the list as it was. Saving
 * frames each item into a buffer that wipes itself, sums the sizes with a 32-bit overflow check,
 * then copies everything once into an output reserved to the exact total; SaveCollection frames
 * that result again under the collection name. Loading is the reverse: LoadCollectionRootItemData
 * reads and checks the root item, and LoadItems cuts the root's data into consecutive items.
 */
#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/common/result_codes.h"

#include <new>
#include <utility>

#include "auth/facade/local/make_trace_bytes.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

namespace {

using fde::auth::facade::local::MakeTraceBytes;
using ulo::trace_level::kPrint;

// The array holds 12 characters plus the terminating zero, so CollectionName yields 13 bytes, and
// a collection's root item costs 14 + 13 = 27 bytes of framing before its children.
constexpr char kCollectionName[] = "[collection]";

// A collection's root data is a second copy of all its items, and a list being read holds
// copies of their parts; when the collection is a decrypted section both hold plaintext,
// so they are wiped before they are freed.
template <class Traits>
void Wipe(ulo_px::vector_t<unsigned char, Traits>& bytes) noexcept {
  // Zeroes up to capacity rather than size, so bytes past the current end that are still in the
  // allocation are cleared too.
  fde::crypto::WipeBytes(bytes.data(), bytes.capacity());
}
// Only each item's data is cleared; names are left as they are.
void Wipe(ItemList& list) noexcept {
  for (SerializableItem& item : list) Wipe(item.data());
}

// "[Size: 2, Data: {0x61, 0x00}]"
void AppendName(ulo::trace::Line& line, ByteView name) noexcept {
  line << "[Size: " << name.size() << ", Data: " << MakeTraceBytes(name) << "]";
}

// Returns list.size() when there is no match. Starting at `from` lets a caller look for a second
// match after the first one.
std::size_t Find(ByteView name, const ItemList& list, std::size_t from) noexcept {
  for (std::size_t i = from; i < list.size(); ++i) {
    if (list[i].NameEquals(name)) return i;
  }
  return list.size();
}

// The item of that name moved to the end of the list, unless one is there already.
ulo::ResultCode AddItem(ItemList& list, SerializableItem&& item) noexcept {
  const ulo::trace::Function fn("fde::auth::core::`anonymous-namespace'::AddItem");
  const ByteView name = ViewOf(item.name());
  if (Find(name, list, 0) != list.size()) {
    fn.Note() << "Duplicate name: " << MakeTraceBytes(name);
    return fn.Fail(ulo::result::kFound) << "Duplicate item";
  }
  ULO_RETURN_IF_FAILED(fn, list.append(std::move(item))) << "Failed to append item";
  return ulo::result::kNoError;
}

// The shared tail of the three ConvertAndAppend overloads. A failing Set returns before the list
// is touched, and AddItem refuses a duplicate before it appends.
ulo::ResultCode AppendWithName(const ulo::trace::Function& fn, ByteView name, ItemList& list,
                               ByteVector&& data) noexcept {
  SerializableItem item;
  if (const ulo::ResultCode rc = item.Set(name, std::move(data)); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "Failed to set item ";
    AppendName(line, name);
    return rc;
  }
  if (const ulo::ResultCode rc = AddItem(list, std::move(item)); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "failed to add item ";
    AppendName(line, name);
    return rc;
  }
  return ulo::result::kNoError;
}

}  // namespace

// Tests against the headroom 0xFFFFFFFF - total, so no 32-bit sum is formed that could wrap.
// Example: total 0xFFFFFFF0 and size 0x20 give a headroom of 0xF, so the call returns false and
// `sum` is not written.
bool item_format::AddSavedSize(std::uint32_t total, std::uint64_t size, std::uint32_t& sum) noexcept {
  if (size > 0xFFFFFFFFu - total) return false;
  sum = total + static_cast<std::uint32_t>(size);
  return true;
}

ByteView SerializableItemHelper::CollectionName() noexcept { return ItemName(kCollectionName); }

ulo::ResultCode SerializableItemHelper::ConvertAndAppend(ByteView name, ItemList& list, ByteVector&& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::ConvertAndAppend");
  return AppendWithName(fn, name, list, std::move(data));
}

ulo::ResultCode SerializableItemHelper::ConvertAndAppend(ByteView name, ItemList& list,
                                                         const ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::ConvertAndAppend");
  ByteVector copy;
  // Works on a copy so that the caller's vector stays intact; a failed copy is reported before any
  // item exists.
  if (const ulo::ResultCode rc = CopyBytes(data, copy); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "Failed to set item ";
    AppendName(line, name);
    return rc;
  }
  return AppendWithName(fn, name, list, std::move(copy));
}

ulo::ResultCode SerializableItemHelper::ConvertAndAppend(ByteView name, ItemList& list,
                                                         const convert::bin::Converter& value) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::ConvertAndAppend");
  ByteVector data;
  // The converter fills a fresh vector, which is then moved into the new item without another
  // copy.
  if (const ulo::ResultCode rc = value.Convert(data); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "Failed to convert item ";
    AppendName(line, name);
    return rc;
  }
  return AppendWithName(fn, name, list, std::move(data));
}

bool SerializableItemHelper::Contains(ByteView name, const ItemList& list) noexcept {
  return Find(name, list, 0) != list.size();
}

// Scans twice: first for the name, then again from just past it. This refuses both an absent name
// and a repeated one before anything moves.
ulo::ResultCode SerializableItemHelper::GetByNameAndRemove(ByteView name, ItemList& list,
                                                           SerializableItem& item) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::GetByNameAndRemove");
  const std::size_t found = Find(name, list, 0);
  if (found == list.size()) {
    auto line = fn.Failed(ulo::result::kNotFound);
    line << "Failed to find item ";
    AppendName(line, name);
    return ulo::result::kNotFound;
  }
  if (Find(name, list, found + 1) != list.size()) {
    auto line = fn.Failed(ulo::result::kFound);
    line << "Found more then one item ";
    AppendName(line, name);
    return ulo::result::kFound;
  }
  // The rest moves into a list of its own, reserved first, so that the only step that can
  // fail comes before anything has moved.
  ItemList rest;
  // At least one item matched at this point, so list.size() - 1 cannot wrap below zero.
  ULO_RETURN_IF_FAILED(fn, rest.reserve(list.size() - 1)) << "Failed to reserve";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != found) (void)rest.append(std::move(list[i]));
  }
  // The found index was skipped in the loop above, so its item is still whole when it is moved out
  // here.
  item = std::move(list[found]);
  list = std::move(rest);
  return ulo::result::kNoError;
}

ulo::ResultCode SerializableItemHelper::GetByNameAndRemove(ByteView name, ItemList& list, ByteVector& data) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::GetByNameAndRemove");
  SerializableItem item;
  if (const ulo::ResultCode rc = GetByNameAndRemove(name, list, item); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "Failed to find item  ";
    AppendName(line, name);
    return rc;
  }
  // Only the data is handed out; the removed item's name is freed when `item` goes out of scope.
  data = std::move(item.data());
  return ulo::result::kNoError;
}

ulo::ResultCode SerializableItemHelper::GetByNameAndRemove(ByteView name, ItemList& list,
                                                           convert::val::Converter& value) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::GetByNameAndRemove");
  SerializableItem item;
  if (const ulo::ResultCode rc = GetByNameAndRemove(name, list, item); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "Failed to find item ";
    AppendName(line, name);
    return rc;
  }
  if (const ulo::ResultCode rc = value.Convert(item.data()); ulo::Failed(rc)) {
    auto line = fn.Failed(rc);
    line << "Failed to convert item ";
    AppendName(line, name);
    return rc;
  }
  return ulo::result::kNoError;
}

// Both lists reserve the full size, because every item may end up on either side. An empty name
// still matches only items whose names are empty.
ulo::ResultCode SerializableItemHelper::SeparateByName_Unsafe(ByteView name, ItemList& list,
                                                              ItemList& others) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::SeparateByName_Unsafe");
  fn.Begin(kPrint);
  ItemList known;
  ItemList unknown;
  ULO_RETURN_IF_FAILED(fn, known.reserve(list.size())) << "Failed to reserve known list";
  ULO_RETURN_IF_FAILED(fn, unknown.reserve(list.size())) << "Failed to reserve unknown list";
  // Room for every item is reserved in both, so no append below can fail.
  for (SerializableItem& item : list) {
    if (item.NameEquals(name)) {
      (void)known.append(std::move(item));
    } else {
      (void)unknown.append(std::move(item));
    }
  }
  // Both outputs are replaced only at the end, after the two reserves that can fail.
  list = std::move(known);
  others = std::move(unknown);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

namespace {

// Each item's wire form is built in a buffer of its own and then once more in the
// output: when the items are a section's fields, those copies are its plaintext, so the
// buffers between wipe themselves, and only the output is of the caller's kind.
template <class Traits>
ulo::ResultCode SaveItemsInto(const ItemList& list, ulo_px::vector_t<unsigned char, Traits>& output) noexcept {
  // The total is known before the output is allocated, so the output is reserved once at its final
  // size and no append into it can fail.
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::SaveItems");
  fn.Begin(kPrint);
  List<SecureByteVector> saved;
  ULO_RETURN_IF_FAILED(fn, saved.reserve(list.size())) << "Failed to reserve";
  std::uint32_t total = 0;
  for (const SerializableItem& item : list) {
    SecureByteVector buffer;
    ULO_RETURN_IF_FAILED(fn, item.Save(buffer)) << "Failed to save item";
    // Checked item by item, so the sum is refused the moment it would pass 0xFFFFFFFF; nothing has
    // been written to `output` by then.
    ULO_FAIL_IF(fn, !item_format::AddSavedSize(total, buffer.size(), total), ulo::result::kOutOfSpace)
        << "Total size overflow!";
    ULO_RETURN_IF_FAILED(fn, saved.append(std::move(buffer))) << "Failed to add blob";
  }
  ulo_px::vector_t<unsigned char, Traits> all;
  ULO_RETURN_IF_FAILED(fn, all.reserve(total)) << "Failed to allocate buffer";
  for (const SecureByteVector& bytes : saved) {
    (void)all.append(bytes.data(), bytes.data() + bytes.size());  // reserved above
  }
  // Replaced only on success; every failure above leaves `output` as it was.
  output = std::move(all);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

template <class Traits>
ulo::ResultCode SaveCollectionInto(const ItemList& list, ulo_px::vector_t<unsigned char, Traits>& output) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::SaveCollection");
  fn.Begin(kPrint);
  SecureByteVector children;
  ULO_RETURN_IF_FAILED(fn, SaveItemsInto(list, children)) << "Failed to save children";
  ulo_px::vector_t<unsigned char, Traits> rootBytes;
  // Example: children that save to 20 bytes give a root item of 14 + 13 + 20 = 47 bytes.
  ULO_RETURN_IF_FAILED(fn, item_format::Write(SerializableItemHelper::CollectionName(), ViewOf(children), rootBytes))
      << "Failed to save root item";
  output = std::move(rootBytes);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode SerializableItemHelper::SaveItems(const ItemList& list, ByteVector& output) noexcept {
  return SaveItemsInto(list, output);
}

ulo::ResultCode SerializableItemHelper::SaveCollection(const ItemList& list, ByteVector& output) noexcept {
  return SaveCollectionInto(list, output);
}

ulo::ResultCode SerializableItemHelper::SaveCollection(const ItemList& list, SecureByteVector& output) noexcept {
  return SaveCollectionInto(list, output);
}

void SerializableItemHelper::WipeItemData(ItemList& list) noexcept { Wipe(list); }

// Each successful Load consumes at least 14 bytes, so the loop always advances. Empty input gives
// an empty list. Leftover bytes too short or malformed for an item fail the whole load, and `list`
// is left as it was.
ulo::ResultCode SerializableItemHelper::LoadItems(ByteView bytes, ItemList& list) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::LoadItems");
  fn.Begin(kPrint);
  ItemList built;
  std::size_t position = 0;
  while (position < bytes.size()) {
    SerializableItem item;
    std::uint32_t consumed = 0;
    if (const ulo::ResultCode rc = item.Load(bytes.subspan(position), consumed); ulo::Failed(rc)) {
      // Items already read may be a section's plaintext, so their data is cleared before `built`
      // frees it.
      Wipe(built);
      return fn.Fail(rc) << "Failed to load item";
    }
    position += consumed;
    if (const ulo::ResultCode rc = built.append(std::move(item)); ulo::Failed(rc)) {
      Wipe(item.data());
      Wipe(built);
      return fn.Fail(rc) << "Failed to append item";
    }
  }
  list = std::move(built);
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

ulo::ResultCode ValidateCollection(const MemoryInput& input, const ByteView* expectedName,
                                   const CollectionRootItemData& root) noexcept {
  const ulo::trace::Function fn("fde::auth::core::ValidateCollection");
  const std::size_t inputSize = static_cast<std::size_t>(input.end - input.begin);
  if (root.consumed != inputSize) {
    fn.Note() << "Extra data detected! Input:" << inputSize << ", Read:" << root.consumed;
    // Trailing bytes are traced either way; they are refused only when bit 2 of the options is
    // clear.
    ULO_FAIL_IF(fn, (input.context.options & 2u) == 0, ulo::result::kMoreThan) << "Extra data detected!";
  }
  // A null expectedName means the 13-byte collection name, zero byte included.
  const ByteView name = expectedName != nullptr ? *expectedName : SerializableItemHelper::CollectionName();
  ULO_FAIL_IF(fn, !root.root.NameEquals(name), fde::auth::core::result::kInvalidCollectionName) << "Invalid collection name";
  return ulo::result::kNoError;
}

ulo::ResultCode LoadCollectionRootItemData(const MemoryInput& input, const ByteView* expectedName,
                                           std::unique_ptr<CollectionRootItemData>& root) noexcept {
  const ulo::trace::Function fn("fde::auth::core::LoadCollectionRootItemData");
  // Uses a non-throwing allocation, so running out of memory becomes a result code in this
  // noexcept function.
  std::unique_ptr<CollectionRootItemData> data(new (std::nothrow) CollectionRootItemData{});
  ULO_FAIL_IF(fn, data == nullptr, ulo::result::kOutOfMemory) << "Failed to create context";
  const ByteView bytes(input.begin, static_cast<std::size_t>(input.end - input.begin));
  // If Load fails, `data` is freed here and `root` is not touched.
  ULO_RETURN_IF_FAILED(fn, data->root.Load(bytes, data->consumed)) << "Failed to load root item";
  if (const ulo::ResultCode rc = ValidateCollection(input, expectedName, *data); ulo::Failed(rc)) {
    Wipe(data->root.data());
    return rc;
  }
  // The view points into the root's own data, so it stays valid only as long as that
  // CollectionRootItemData does.
  data->view = ViewOf(data->root.data());
  root = std::move(data);
  return ulo::result::kNoError;
}

ulo::ResultCode SerializableItemHelper::LoadCollection(const MemoryInput& input, ItemList& list,
                                                       const ByteView* expectedName, std::uint32_t* consumed) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SerializableItemHelper::LoadCollection");
  fn.Begin(kPrint);
  std::unique_ptr<CollectionRootItemData> root;
  ULO_RETURN_IF_FAILED(fn, LoadCollectionRootItemData(input, expectedName, root)) << "Failed to load collection item";
  // Each loaded item holds vectors of its own, so the root's copy of the children can be wiped
  // whether LoadItems succeeded or failed.
  const ulo::ResultCode loaded = LoadItems(root->view, list);
  Wipe(root->root.data());
  ULO_RETURN_IF_FAILED(fn, loaded) << "Failed to load items";
  // Set only on success, to the root item's full size, 14 + 13 + the children's bytes for the
  // default name.
  if (consumed != nullptr) *consumed = root->consumed;
  fn.End(ulo::result::kNoError, kPrint);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core
