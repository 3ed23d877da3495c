/*
 * Writes a key's metadata as a child collection and reads it back. On write, the holder's child
 * context is created, the four items are appended in the order of Name, and the child is saved. On
 * read, the child is loaded from the holder's data, each item is taken out by name, and whatever
 * is left is checked as unknown.
 */
#include "auth/core/serializer/v50/key_metadata_serializer.h"

#include "auth/core/serializer/item/value_converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50 {

namespace {
// These values index KeyMetadataSerializer::Name, so their order must match that array:
// kCustomData = 3 selects "custom-data".
enum NameIndex { kActivatedTime, kDeactivatedTime, kRedepositionData, kCustomData };

ByteView NameAt(NameIndex index) noexcept { return ItemName(KeyMetadataSerializer::Name[index]); }
}  // namespace

ulo::ResultCode KeyMetadataSerializer::InsensitiveSerialize(const KeyMetadata& metadata, WriteHolder& holder) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::KeyMetadataSerializer::InsensitiveSerialize");
  // The items are appended to holder.child, so the child context must exist before any append.
  ULO_RETURN_IF_FAILED(fn, holder.CreateChildContext()) << "Failed to create child context";
  ItemList& items = holder.child->items;
  using Helper = SerializableItemHelper;
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kActivatedTime), items,
                                                    convert::bin::DateTimeLong(metadata.activatedTime)))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kDeactivatedTime), items,
                                                    convert::bin::DateTimeLong(metadata.deactivatedTime)))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kRedepositionData), items, metadata.redepositionData))
      << "failed to add item";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kCustomData), items, metadata.customData))
      << "failed to add item";
  // Nothing reaches the holder's output until this save. A failed append returns before it.
  ULO_RETURN_IF_FAILED(fn, holder.SaveChildContext()) << "Failed to save child context";
  return ulo::result::kNoError;
}

ulo::ResultCode KeyMetadataSerializer::InsensitiveDeserialize(ReadHolder& holder, KeyMetadata& metadata) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::KeyMetadataSerializer::InsensitiveDeserialize");
  ULO_RETURN_IF_FAILED(fn, holder.LoadChildContext(holder.data)) << "Failed to load child context";
  ItemList& items = holder.child->items;
  using Helper = SerializableItemHelper;
  // The converter starts from the field's current value and is copied back only after a successful
  // take, so a failed take leaves activatedTime as it was.
  convert::val::DateTimeLong activated(metadata.activatedTime);
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kActivatedTime), items, activated))
      << "Failed to handle item";
  metadata.activatedTime = activated.value();
  convert::val::DateTimeLong deactivated(metadata.deactivatedTime);
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kDeactivatedTime), items, deactivated))
      << "Failed to handle item";
  metadata.deactivatedTime = deactivated.value();
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kRedepositionData), items, metadata.redepositionData))
      << "Failed to handle item";
  ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kCustomData), items, metadata.customData))
      << "Failed to handle item";
  // Runs only after all four names have been removed, so any other item still in the list is
  // unknown.
  ULO_RETURN_IF_FAILED(fn, holder.child->CheckUnknownItems()) << "Failed to check unknown items";
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core::serializer::v50
