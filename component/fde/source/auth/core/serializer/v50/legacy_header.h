#pragma once
// The front of a blob of format 5.0: an item "[service-data]" holding a "[collection]" with
// "Data-Format-Version" and the marker "Legacy Data Format Emulation". It is laid out as
// the front of a format 3.3 blob, so that a reader knowing only 3.3 finds the true version
// there instead of reading the data as its own. Readers of 5.0 skip it; a blob without it
// (the root "[collection]" at offset 0) reads the same.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/memory_input.h"
#include "auth/core/serializer/item/serializable_item_helper.h"

namespace fde::auth::core::serializer::v50::legacy {

// The 137 header bytes for `version`.
ulo::ResultCode PrepareLegacyFormatHeader(std::uint32_t version, ByteVector& output) noexcept;

// The size of the header at the front of `input` (0 when the first item is not
// "[service-data]"). Under option 4 of the input's context only its size is taken.
ulo::ResultCode GetLegacyHeaderSize(const MemoryInput& input, std::uint32_t& size) noexcept;

// The items of the root "[collection]" that follows a header, if there is one.
ulo::ResultCode LoadRootItems(const MemoryInput& input, ItemList& items) noexcept;

}  // namespace fde::auth::core::serializer::v50::legacy
