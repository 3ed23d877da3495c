/*
 * Reads the nested item layout of format 3.3. Raw bytes become an item list through
 * SerializableItemHelper with the fixed read context, and each Take function removes one named
 * item from a list and converts it. TakeSection joins the two: it pulls a section item out of its
 * parent and parses that item's data as a new child list, so callers walk down the tree one level
 * at a time. LoadRootItems is the entry point for a whole blob; it requires the first item of the
 * service-data wrapper to be the collection.
 */
#include "auth/core/serializer/v33/sections.h"

#include <utility>

#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v33 {

namespace {

using Helper = SerializableItemHelper;

// Shared by the unsigned takers. GetByNameAndRemove finds and removes the item and fills the XIntY
// converter for T. `value` is written only after that succeeds, so a failed take leaves the
// caller's variable as it was.
template <class T>
ulo::ResultCode TakeUnsigned(NameIndex name, ItemList& items, T& value) noexcept {
  convert::val::XIntY<T> converter;
  if (const ulo::ResultCode rc = Helper::GetByNameAndRemove(NameAt(name), items, converter); ulo::Failed(rc))
    return rc;
  value = converter.value();
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode ReadSection(ByteView data, ItemList& items) noexcept {
  const MemoryInput input{data.data(), data.data() + data.size(), kReadContext};
  // No name filter and no extra argument are passed (both null), unlike LoadRootItems, which
  // filters on the service-data name.
  return Helper::LoadCollection(input, items, nullptr, nullptr);
}

ulo::ResultCode TakeSection(NameIndex name, ItemList& items, ItemList& children) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v33::TakeSection");
  SerializableItem section;
  // The section item leaves `items` before its data is parsed, so a failed parse still leaves the
  // parent without that item.
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(name), items, section)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, ReadSection(ViewOf(section.data()), children)) << "Failed to load items";
  return ulo::result::kNoError;
}

ulo::ResultCode TakeU32(NameIndex name, ItemList& items, std::uint32_t& value) noexcept {
  // Decodes through the unsigned int instantiation of TakeUnsigned and assigns the result to the
  // fixed-width field only on success.
  unsigned int wide = 0;
  if (const ulo::ResultCode rc = TakeUnsigned(name, items, wide); ulo::Failed(rc)) return rc;
  value = wide;
  return ulo::result::kNoError;
}

ulo::ResultCode TakeU16(NameIndex name, ItemList& items, std::uint16_t& value) noexcept {
  unsigned short narrow = 0;
  if (const ulo::ResultCode rc = TakeUnsigned(name, items, narrow); ulo::Failed(rc)) return rc;
  value = narrow;
  return ulo::result::kNoError;
}

ulo::ResultCode TakeFlag(NameIndex name, ItemList& items, std::uint8_t& flag) noexcept {
  unsigned char byte = 0;
  if (const ulo::ResultCode rc = TakeUnsigned(name, items, byte); ulo::Failed(rc)) return rc;
  // The flag is normalised: a stored byte of 7 reads as 1, and 0 stays 0.
  flag = byte != 0 ? 1 : 0;
  return ulo::result::kNoError;
}

ulo::ResultCode TakeShortDateTime(NameIndex name, ItemList& items, fde::system::DateTime& value) noexcept {
  // The converter is seeded with the current `value`, so the caller chooses what an empty item
  // leaves behind; the account readers reset to DateTime{} first.
  convert::val::DateTimeShort converter(value);
  if (const ulo::ResultCode rc = Helper::GetByNameAndRemove(NameAt(name), items, converter); ulo::Failed(rc))
    return rc;
  value = converter.value();
  return ulo::result::kNoError;
}

ulo::ResultCode LoadRootItems(const unsigned char* begin, const unsigned char* end, ItemList& items) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v33::DeviceSerializer::LoadRootItems");
  auto outer = context::MakeUnique<ItemList>();
  ULO_FAIL_IF(op, outer == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  const MemoryInput input{begin, end, kReadContext};
  const ByteView sectionName = NameAt(kServiceDataSection);
  // The name pointer limits the load to the item named by kServiceDataSection.
  ULO_RETURN_IF_FAILED(op, Helper::LoadCollection(input, *outer, &sectionName, nullptr))
      << "Failed to load root section";
  ULO_FAIL_IF(op, outer->empty(), ulo::result::kInvalidSize) << "No root item";
  // More than one root item is only logged, not rejected; every item after index 0 is ignored.
  if (outer->size() > 1) {
    op.Note(ulo::trace_level::kError) << "Unexpected root section: " << static_cast<std::uint64_t>(outer->size());
  }
  const SerializableItem& first = (*outer)[0];
  ULO_FAIL_IF(op, !first.NameEquals(NameAt(kCollectionSection)), ulo::result::kInvalidType)
      << "Failed find collection item";
  ItemList fresh;
  // The collection is parsed into a local list and moved out only on success, so `items` is
  // untouched when the collection is malformed.
  ULO_RETURN_IF_FAILED(op, Helper::LoadItems(ViewOf(first.data()), fresh)) << "Failed to root items";
  items = std::move(fresh);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v33
