#pragma once
// Typed fields of the small records: flags as one byte (1 for any non-zero value, any
// non-zero byte read as set) and unsigned integers big-endian at their width. A field read
// from an item with no data keeps its value.

#include <cstdint>
#include <type_traits>

#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

inline ulo::ResultCode AppendFlag(ByteView name, std::uint8_t flag, ItemList& items) noexcept {
  return SerializableItemHelper::ConvertAndAppend(name, items, convert::bin::XIntY<unsigned char>(flag != 0 ? 1 : 0));
}

template <class T>
  requires(std::is_unsigned_v<T> && sizeof(T) > 1)
ulo::ResultCode AppendInteger(ByteView name, T value, ItemList& items) noexcept {
  using Wire = std::conditional_t<sizeof(T) == 2, unsigned short, unsigned int>;
  return SerializableItemHelper::ConvertAndAppend(name, items, convert::bin::XIntY<Wire>(value));
}

inline ulo::ResultCode TakeFlag(ByteView name, ItemList& items, std::uint8_t& flag) noexcept {
  convert::val::XIntY<unsigned char> value(flag);
  if (const ulo::ResultCode rc = SerializableItemHelper::GetByNameAndRemove(name, items, value); ulo::Failed(rc))
    return rc;
  flag = value.value() != 0 ? 1 : 0;
  return ulo::result::kNoError;
}

// Each field reads through a converter of its own, started at the field's value, so that
// nothing of one field can reach another.
template <class T>
  requires(std::is_unsigned_v<T> && sizeof(T) > 1)
ulo::ResultCode TakeInteger(ByteView name, ItemList& items, T& field) noexcept {
  using Wire = std::conditional_t<sizeof(T) == 2, unsigned short, unsigned int>;
  convert::val::XIntY<Wire> value(field);
  if (const ulo::ResultCode rc = SerializableItemHelper::GetByNameAndRemove(name, items, value); ulo::Failed(rc))
    return rc;
  field = value.value();
  return ulo::result::kNoError;
}

// The frame every small record shares on write: a record context in the holder, the fields
// appended by `fields(items)`, the saved collection in the holder's output.
template <class Holder, class Fields>
ulo::ResultCode WriteRecord(ulo::trace::Operation& op, Holder& holder, Fields&& fields) noexcept {
  ULO_RETURN_IF_FAILED(op, holder.CreateChildContext()) << "Failed to create child context";
  ULO_RETURN_IF_FAILED(op, fields(holder.child->items)) << "failed to add item";
  ULO_RETURN_IF_FAILED(op, holder.SaveChildContext()) << "Failed to save child context";
  return op.Return(ulo::result::kNoError);
}

// And on read: the holder's data loaded into a record context, the fields taken out by
// `fields(items)`, nothing unknown left unless the options allow it.
template <class Holder, class Fields>
ulo::ResultCode ReadRecord(ulo::trace::Operation& op, Holder& holder, Fields&& fields) noexcept {
  ULO_RETURN_IF_FAILED(op, holder.LoadChildContext(holder.data)) << "Failed to load child context";
  ULO_RETURN_IF_FAILED(op, fields(holder.child->items)) << "Failed to handle item";
  ULO_RETURN_IF_FAILED(op, holder.child->CheckUnknownItems()) << "Failed to check unknown items";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50
