/*
 * Builds, measures and skips the item that may precede the root collection of a 5.0 blob.
 * PrepareLegacyFormatHeader nests three levels: the version and the empty marker are saved as
 * bytes, those bytes become a "[collection]" item, and that list is saved and becomes the data of
 * a single "[service-data]" item. GetLegacyHeaderSize loads only a collection with that section
 * name and reports how many bytes it consumed. LoadRootItems uses it through SkipOptionalData to
 * find where the root "[collection]" starts.
 */
#include "auth/core/serializer/v50/legacy_header.h"

#include <memory>
#include <utility>

#include "auth/core/common/result_codes.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/item/value_converters.h"
#include "auth/core/serializer/v50/serializer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50::legacy {

namespace {

// These values index Serializer::Names, so their order must follow that array. Only the last four
// are used here.
enum NameIndex { kRootVersion, kDevice, kServiceData, kCollection, kHeaderVersion, kLegacyMarker };
ByteView NameAt(NameIndex index) noexcept { return ItemName(Serializer::Names[index]); }

using ulo::trace_level::kInfo;
using Helper = SerializableItemHelper;

// The size of the input the way the trace lines show it.
std::uint64_t SizeOf(const MemoryInput& input) noexcept { return static_cast<std::uint64_t>(input.end - input.begin); }

// Sets rest to the bytes after the header. When GetLegacyHeaderSize reports no header, size is 0
// and rest covers the whole input.
ulo::ResultCode SkipOptionalData(const MemoryInput& input, MemoryInput& rest) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::`anonymous-namespace'::SkipOptionalData");
  // The header is followed by the root: bytes after it are expected.
  MemoryInput copy = input;
  // The option is set on a copy, so the caller's input context and the returned rest keep their
  // original options.
  copy.context.options |= 2u;
  std::uint32_t size = 0;
  ULO_RETURN_IF_FAILED(op, GetLegacyHeaderSize(copy, size)) << "Failed to load legacy header";
  // For example, a 137-byte header measured in a 100-byte input is rejected.
  ULO_FAIL_IF(op, size > SizeOf(input), ulo::result::kInvalidSize)
      << "Invalid legacy header size! Detected:" << size << ", Expected:" << SizeOf(input);
  rest = MemoryInput{input.begin + size, input.end, input.context};
  return op.Return(ulo::result::kNoError);
}

}  // namespace

ulo::ResultCode PrepareLegacyFormatHeader(std::uint32_t version, ByteVector& output) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::PrepareLegacyFormatHeader");
  auto inner = context::MakeUnique<ItemList>();
  auto outer = context::MakeUnique<ItemList>();
  ULO_FAIL_IF(fn, inner == nullptr || outer == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kHeaderVersion), *inner,
                                                    convert::bin::XIntY<unsigned int>(version)))
      << "Failed to add version item";
  // The marker item carries no data. Its name alone marks the header.
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kLegacyMarker), *inner, ByteVector{}))
      << "Failed to add version item";
  ByteVector versionItems;
  ULO_RETURN_IF_FAILED(fn, Helper::SaveItems(*inner, versionItems)) << "Failed to items to collection blob";
  ULO_RETURN_IF_FAILED(fn, Helper::ConvertAndAppend(NameAt(kCollection), *outer, versionItems))
      << "Failed to add version item";
  ByteVector collection;
  ULO_RETURN_IF_FAILED(fn, Helper::SaveItems(*outer, collection)) << "Failed to items to collection blob";
  SerializableItem section;
  ULO_RETURN_IF_FAILED(fn, section.Set(NameAt(kServiceData), std::move(collection))) << "Failed to set section item";
  ByteVector saved;
  ULO_RETURN_IF_FAILED(fn, section.Save(saved)) << "Failed to save section item";
  // output is assigned only after every step has succeeded, so a failure leaves it unchanged.
  output = std::move(saved);
  return ulo::result::kNoError;
}

ulo::ResultCode GetLegacyHeaderSize(const MemoryInput& input, std::uint32_t& size) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::GetLegacyHeaderSize");
  auto items = context::MakeUnique<ItemList>();
  ULO_FAIL_IF(fn, items == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  std::uint32_t consumed = 0;
  const ByteView sectionName = NameAt(kServiceData);
  // Loading fails with kInvalidCollectionName when the first item is not named "[service-data]".
  // consumed receives the bytes that the item took.
  if (const ulo::ResultCode rc = Helper::LoadCollection(input, *items, &sectionName, &consumed); ulo::Failed(rc)) {
    // Only the wrong-name error means no header is present. Any other load failure is a real
    // error.
    if (rc != fde::auth::core::result::kInvalidCollectionName) return fn.Fail(rc) << "Failed to load root section";
    size = 0;
    fn.ResultNote(ulo::result::kFalse, kInfo) << "Suppressed error:" << static_cast<std::int32_t>(rc)
                                              << ", Legacy header size: " << 0u;
    // kFalse with size 0 tells the caller that the input starts directly with the root.
    return ulo::result::kFalse;
  }
  convert::val::XIntY<unsigned int> version;
  // Under option 4 the inner items are not parsed, so version keeps its default, which is what the
  // trace line then shows.
  if ((input.context.options & 4u) == 0) {
    ULO_FAIL_IF(fn, items->empty(), ulo::result::kInvalidSize) << "No root item";
    const SerializableItem& first = (*items)[0];
    ULO_FAIL_IF(fn, !first.NameEquals(NameAt(kCollection)), ulo::result::kInvalidType) << "Failed find collection item";
    ItemList versionItems;
    ULO_RETURN_IF_FAILED(fn, Helper::LoadItems(ViewOf(first.data()), versionItems)) << "Failed to root items";
    // The version item is required. The marker and any other inner items are not checked.
    ULO_RETURN_IF_FAILED(fn, Helper::GetByNameAndRemove(NameAt(kHeaderVersion), versionItems, version))
        << "Failed to load version";
  }
  size = consumed;
  fn.Note(kInfo) << "Legacy Header. Data Format Version: " << ulo::trace::Code(version.value())
                 << ", Size: " << consumed;
  return ulo::result::kNoError;
}

ulo::ResultCode LoadRootItems(const MemoryInput& input, ItemList& items) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::LoadRootItems");
  MemoryInput rest;
  ULO_RETURN_IF_FAILED(op, SkipOptionalData(input, rest)) << "Failed to prepare input";
  const ByteView rootName = SerializableItemHelper::CollectionName();
  // Loads from rest and not from input, so a header at the front is never taken for the root.
  ULO_RETURN_IF_FAILED(op, Helper::LoadCollection(rest, items, &rootName, nullptr)) << "Failed to load root collection";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::serializer::v50::legacy
