#pragma once
// An account's five descriptive texts. Each is stored as its buffer holds it: UTF-16 units
// low byte first, the terminating zero unit included ("ab" is 61 00 62 00 00 00); a text
// without a buffer is an item with no data.

#include <array>
#include <string_view>

#include "auth/core/common/policies.h"
#include "auth/core/serializer/context/contexts.h"

namespace fde::auth::core::serializer::v50 {

class AccountAttributesSerializer {
 public:
  static constexpr std::array<std::string_view, 5> Names = {
      StoredName("user-first-name"), StoredName("user-middle-name"), StoredName("user-last-name"),
      StoredName("user-contact-phone"), StoredName("user-contact-mail")};

  using WriteHolder = context::InsensitiveSerialization<Names, context::Stub>;
  using ReadHolder = context::InsensitiveDeserialization<Names, context::Stub>;

  static ulo::ResultCode InsensitiveSerialize(const AccountAttributes& attributes, WriteHolder& holder) noexcept;
  // A text of an odd byte count is refused (0x8000004A); one without its zero unit gains it.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, AccountAttributes& attributes) noexcept;
};

// The stored bytes of a text and back.
ulo::ResultCode TextToStoredBytes(const ulo_px::string16_t& text, ByteVector& bytes) noexcept;
ulo::ResultCode StoredBytesToText(const ByteVector& bytes, ulo_px::string16_t& text) noexcept;

}  // namespace fde::auth::core::serializer::v50
