#pragma once
// How format 3.3 nests its items. A section is an item whose data is one "[collection]"
// item; its children are looked up by name, each name at most once, and what a record does
// not take is dropped. Bytes after the "[collection]" item are tolerated: every read runs
// over an input with the fixed context {2, 31}.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/memory_input.h"
#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/serializer/v33/names.h"

namespace fde::auth::core::serializer::v33 {

inline constexpr BasicContext kReadContext{2, 31};

// The children of the "[collection]" at the front of `data` replace `items`.
ulo::ResultCode ReadSection(ByteView data, ItemList& items) noexcept;

// The section stored under `name` in `items` (taken out of them) read into `children`.
ulo::ResultCode TakeSection(NameIndex name, ItemList& items, ItemList& children) noexcept;

// A u32 or u16 field big-endian at its full width; an item with no data reads as 0.
ulo::ResultCode TakeU32(NameIndex name, ItemList& items, std::uint32_t& value) noexcept;
ulo::ResultCode TakeU16(NameIndex name, ItemList& items, std::uint16_t& value) noexcept;
// One byte, any non-zero value set (read as 1); no data reads as 0.
ulo::ResultCode TakeFlag(NameIndex name, ItemList& items, std::uint8_t& flag) noexcept;
// The 8-byte short date-time; no data keeps `value`.
ulo::ResultCode TakeShortDateTime(NameIndex name, ItemList& items, fde::system::DateTime& value) noexcept;

// The root items of a blob: "[service-data]" at the front of the bytes (anything after it
// tolerated) holding a "[collection]" whose children are the root items.
ulo::ResultCode LoadRootItems(const unsigned char* begin, const unsigned char* end, ItemList& items) noexcept;

}  // namespace fde::auth::core::serializer::v33
