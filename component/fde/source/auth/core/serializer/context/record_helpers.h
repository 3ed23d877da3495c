#pragma once
// Nesting one record in another. A stepchild is a sub-record written through a holder of
// its own; a child (a sub-record or a list) goes through the holder in the parent's child
// slot. A list of records is a "[collection]" of "[item]" items, each holding one record's
// own "[collection]"; an empty list is a collection with empty data.
//
// `Serializer` names the record's serializer: its static InsensitiveSerialize(record,
// holder) and InsensitiveDeserialize(holder, record), and for stepchildren its holder
// types WriteHolder and ReadHolder.

#include <cstddef>
#include <memory>
#include <utility>

#include "auth/core/common/record_copy.h"
#include "auth/core/serializer/context/contexts.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer {

namespace list_format {
// "[item]" with its zero byte: the name of every list element.
inline ByteView ElementName() noexcept { return ItemName("[item]"); }
}  // namespace list_format

// ---- Stepchildren ------------------------------------------------------------------------

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveSerializeStepchild(ByteView name, const Record& record, Parent& parent) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveSerializeStepchild");
  auto holder = context::MakeUnique<typename Serializer::WriteHolder>(parent.basic);
  ULO_FAIL_IF(fn, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(fn, Serializer::InsensitiveSerialize(record, *holder)) << "Failed to serialize policy";
  ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::ConvertAndAppend(name, parent.items, std::move(holder->output)))
      << "Failed to add child context";
  return ulo::result::kNoError;
}

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveDeserializeStepchild(ByteView name, Parent& parent, Record& record) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveDeserializeStepchild");
  auto holder = context::MakeUnique<typename Serializer::ReadHolder>(parent.basic);
  ULO_FAIL_IF(fn, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::GetByNameAndRemove(name, parent.items, holder->data))
      << "Failed to handle item";
  const ulo::ResultCode rc = Serializer::InsensitiveDeserialize(*holder, record);
  context::WipeReadHolder(*holder);
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to serialize policy";
  return ulo::result::kNoError;
}

// ---- Lists -------------------------------------------------------------------------------

// The records of `list` as a list collection in `holder`'s output; the output is replaced
// only when the whole list was written.
template <class Serializer, class T, class Holder>
ulo::ResultCode InsensitiveSerializeList(const List<T>& list, Holder& holder) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveSerializeList");
  fn.Begin(ulo::trace_level::kPrint);
  auto element = context::MakeUnique<Holder>(holder.basic);
  ULO_FAIL_IF(fn, element == nullptr, ulo::result::kOutOfMemory) << "Failed to create local helper";
  ItemList items;
  // The elements' collections, zeroed before they are freed like a record context's items.
  struct ItemsWipe {
    ItemList& list;
    ~ItemsWipe() { SerializableItemHelper::WipeItemData(list); }
  } wipe{items};
  ULO_RETURN_IF_FAILED(fn, items.reserve(list.size())) << "Failed to create local helper";
  for (const T& record : list) {
    ULO_RETURN_IF_FAILED(fn, Serializer::InsensitiveSerialize(record, *element)) << "Failed to serialize item";
    SerializableItem item;
    ULO_RETURN_IF_FAILED(fn, item.Set(list_format::ElementName(), std::move(element->output)))
        << "Failed to set data item";
    (void)items.append(std::move(item));  // reserved above
  }
  ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::SaveCollection(items, holder.output)) << "failed to save items";
  fn.End(ulo::result::kNoError, ulo::trace_level::kPrint);
  return ulo::result::kNoError;
}

// The records of the list collection in `holder`'s data. Elements not named "[item]" are
// refused unless the options carry 2; an element that does not load is dropped with a
// level-700 line when they carry 4, else it fails the list. `list` is replaced only on
// success.
template <class Serializer, class T, class Holder>
ulo::ResultCode InsensitiveDeserializeList(Holder& holder, List<T>& list) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveDeserializeList");
  fn.Begin(ulo::trace_level::kPrint);
  ItemList elements;
  {
    const ulo::trace::Function load("fde::auth::core::serializer::InsensitiveListDeserializationHelper::Load");
    std::shared_ptr<MemoryInput> input;
    ULO_RETURN_IF_FAILED(fn, CreateMemoryInput(holder.data.data(), holder.data.size(), holder.basic, input))
        << "Failed to create helper";
    const ByteView expected = SerializableItemHelper::CollectionName();
    if (const ulo::ResultCode rc = SerializableItemHelper::LoadCollection(*input, elements, &expected, nullptr);
        ulo::Failed(rc)) {
      load.Failed(rc) << "Failed to load collection";
      load.Failed(rc) << "Failed to load serialized items";
      return fn.Fail(rc) << "Failed to create helper";
    }
  }
  List<T> built;
  std::unique_ptr<Holder> element;
  {
    const ulo::trace::Function prepare("fde::auth::core::serializer::InsensitiveListDeserializationHelper::Prepare");
    ItemList unknown;
    ulo::ResultCode rc = SerializableItemHelper::SeparateByName_Unsafe(list_format::ElementName(), elements, unknown);
    if (ulo::Failed(rc)) {
      prepare.Failed(rc) << "Failed to filter unknown items";
    } else if (!unknown.empty() && (holder.basic.options & 2u) == 0) {
      rc = prepare.Fail(ulo::result::kMoreThan) << "Unknown items are found! Amount: " << unknown.size();
    } else if (rc = built.reserve(elements.size()); ulo::Failed(rc)) {
      prepare.Failed(rc) << "Failed to resize";
    } else if (element = context::MakeUnique<Holder>(holder.basic); element == nullptr) {
      rc = prepare.Fail(ulo::result::kOutOfMemory) << "Failed to create deep context";
    }
    if (ulo::Failed(rc)) {
      prepare.Failed(rc) << "Failed to prepare to load children";
      return fn.Fail(rc) << "Failed to create helper";
    }
  }
  for (SerializableItem& item : elements) {
    T record{};
    element->data = std::move(item.data());
    if (const ulo::ResultCode rc = Serializer::InsensitiveDeserialize(*element, record); ulo::Failed(rc)) {
      if ((holder.basic.options & 4u) != 0) {
        fn.ResultNote(rc, ulo::trace_level::kInfo) << "Skipping broken item";
        continue;
      }
      return fn.Fail(rc) << "Failed to deserialize item";
    }
    ULO_RETURN_IF_FAILED(fn, built.append(std::move(record))) << "Failed to append item";
  }
  list = std::move(built);
  fn.End(ulo::result::kNoError, ulo::trace_level::kPrint);
  return ulo::result::kNoError;
}

// ---- Children ----------------------------------------------------------------------------

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveSerializeChild(ByteView name, const Record& record, Parent& parent) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveSerializeChild");
  parent.child = context::MakeUnique<typename Parent::NextContext>(parent.basic);
  ULO_FAIL_IF(fn, parent.child == nullptr, ulo::result::kOutOfMemory) << "Failed to create child context";
  ulo::ResultCode rc;
  if constexpr (requires { InsensitiveSerializeList<Serializer>(record, *parent.child); }) {
    rc = InsensitiveSerializeList<Serializer>(record, *parent.child);
  } else {
    rc = Serializer::InsensitiveSerialize(record, *parent.child);
  }
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to serialize key child";
  ULO_RETURN_IF_FAILED(fn, parent.SaveChildContext(name)) << "failed to add item";
  return ulo::result::kNoError;
}

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveDeserializeChild(ByteView name, Parent& parent, Record& record) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveDeserializeChild");
  parent.child = context::MakeUnique<typename Parent::NextContext>(parent.basic);
  ULO_FAIL_IF(fn, parent.child == nullptr, ulo::result::kOutOfMemory) << "Failed to create child context";
  ULO_RETURN_IF_FAILED(fn, SerializableItemHelper::GetByNameAndRemove(name, parent.items, parent.child->data))
      << "Failed to handle item";
  ulo::ResultCode rc;
  if constexpr (requires { InsensitiveDeserializeList<Serializer>(*parent.child, record); }) {
    rc = InsensitiveDeserializeList<Serializer>(*parent.child, record);
  } else {
    rc = Serializer::InsensitiveDeserialize(*parent.child, record);
  }
  context::WipeReadHolder(*parent.child);
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to load key metadata";
  parent.child.reset();
  return ulo::result::kNoError;
}

// ---- Optional parts ----------------------------------------------------------------------
// With option 1 an empty record is not written and an absent one is accepted; both return 1
// after a level-700 line, and the record is left as it was.

template <class Record>
bool IsEmptyRecord(const Record& record) noexcept {
  if constexpr (requires { record.IsEmpty(); }) {
    return record.IsEmpty();
  } else {
    return record.empty();
  }
}

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveSerializeStepchildIfNotEmpty(ByteView name, const Record& record, Parent& parent) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveSerializeStepchildIfNotEmpty");
  if ((parent.basic.options & 1u) != 0 && IsEmptyRecord(record)) {
    fn.Note() << "Skipping serialization of empty object";
    return ulo::result::kFalse;
  }
  return InsensitiveSerializeStepchild<Serializer>(name, record, parent);
}

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveSerializeChildIfNotEmpty(ByteView name, const Record& record, Parent& parent) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveSerializeChildIfNotEmpty");
  if ((parent.basic.options & 1u) != 0 && IsEmptyRecord(record)) {
    fn.Note() << "Skipping serialization of empty object";
    return ulo::result::kFalse;
  }
  return InsensitiveSerializeChild<Serializer>(name, record, parent);
}

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveDeserializeStepchildIfExist(ByteView name, Parent& parent, Record& record) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveDeserializeStepchildIfExist");
  if ((parent.basic.options & 1u) != 0 && !SerializableItemHelper::Contains(name, parent.items)) {
    fn.Note() << "Skipping deserialization of empty object";
    return ulo::result::kFalse;
  }
  return InsensitiveDeserializeStepchild<Serializer>(name, parent, record);
}

template <class Serializer, class Record, class Parent>
ulo::ResultCode InsensitiveDeserializeChildIfExist(ByteView name, Parent& parent, Record& record) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::InsensitiveDeserializeChildIfExist");
  if ((parent.basic.options & 1u) != 0 && !SerializableItemHelper::Contains(name, parent.items)) {
    fn.Note() << "Skipping deserialization of empty object";
    return ulo::result::kFalse;
  }
  return InsensitiveDeserializeChild<Serializer>(name, parent, record);
}

}  // namespace fde::auth::core::serializer
