/*
 * Converts an account's five descriptive texts to and from stored items. Texts pairs each text
 * field with the entry of Names at the same index, so both directions walk the same five name-text
 * pairs in the same order. Writing turns each text into raw UTF-16 bytes with TextToStoredBytes
 * and appends them as an item. Reading takes each named item out of the list and rebuilds the text
 * with StoredBytesToText.
 */
#include "auth/core/serializer/v50/account_attributes_serializer.h"

#include "auth/core/serializer/v50/record_fields.h"

namespace fde::auth::core::serializer::v50 {

namespace {

// The five texts in table order.
template <class Attributes>
auto Texts(Attributes& a) noexcept {
  // The order must match Names: index 0 is user-first-name and index 4 is user-contact-mail. Being
  // a template, it yields const pointers when serializing and writable ones when loading.
  return std::array{&a.userFirstName, &a.userMiddleName, &a.userLastName, &a.userContactPhone, &a.userContactMail};
}

}  // namespace

// Each unit becomes two bytes, low byte first, so unit 0x0161 gives 61 01. The result is built in
// a local vector and moved into bytes only on success, so a failed reserve leaves bytes as it was.
ulo::ResultCode TextToStoredBytes(const ulo_px::string16_t& text, ByteVector& bytes) noexcept {
  const auto& units = text.units();
  ByteVector fresh;
  if (const ulo::ResultCode rc = fresh.reserve(units.size() * 2); ulo::Failed(rc)) return rc;
  for (const char16_t unit : units) {
    const unsigned char pair[2] = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)};
    (void)fresh.append(pair, pair + 2);  // reserved above
  }
  bytes = std::move(fresh);
  return ulo::result::kNoError;
}

ulo::ResultCode StoredBytesToText(const ByteVector& bytes, ulo_px::string16_t& text) noexcept {
  const ulo::trace::Function fn("fde::auth::core::serializer::v50::StoredBytesToText");
  // Half a unit cannot be part of a text.
  ULO_FAIL_IF(fn, bytes.size() % 2 != 0, ulo::result::kNotMatched) << "Invalid blob size!";
  ulo_px::string16_t fresh;
  if (!bytes.empty()) {
    std::size_t count = bytes.size() / 2;
    // For 61 00 62 00 00 00, count starts at 3 and drops to 2. For 61 00 62 00 it stays 2, so both
    // yield the same two units.
    const bool terminated = bytes[bytes.size() - 2] == 0 && bytes[bytes.size() - 1] == 0;
    if (terminated) --count;  // the text keeps its terminator itself
    ulo::ResultCode rc = fresh.append(0, u'\0');
    for (std::size_t i = 0; i < count && ulo::Succeeded(rc); ++i) {
      rc = fresh.append(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    ULO_RETURN_IF_FAILED(fn, rc) << "Failed to allocate buffer";
  }
  text = std::move(fresh);
  return ulo::result::kNoError;
}

ulo::ResultCode AccountAttributesSerializer::InsensitiveSerialize(const AccountAttributes& attributes,
                                                                  WriteHolder& holder) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountAttributesSerializer::InsensitiveSerialize", {},
                           ulo::trace_level::kPrint);
  return WriteRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    const auto texts = Texts(attributes);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ByteVector bytes;
      if (const ulo::ResultCode rc = TextToStoredBytes(*texts[i], bytes); ulo::Failed(rc)) return rc;
      if (const ulo::ResultCode rc = SerializableItemHelper::ConvertAndAppend(ItemName(Names[i]), items, std::move(bytes));
          ulo::Failed(rc))
        return rc;
    }
    return ulo::result::kNoError;
  });
}

ulo::ResultCode AccountAttributesSerializer::InsensitiveDeserialize(ReadHolder& holder,
                                                                    AccountAttributes& attributes) noexcept {
  ulo::trace::Operation op("fde::auth::core::serializer::v50::AccountAttributesSerializer::InsensitiveDeserialize", {},
                           ulo::trace_level::kPrint);
  return ReadRecord(op, holder, [&](ItemList& items) noexcept -> ulo::ResultCode {
    const auto texts = Texts(attributes);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ByteVector bytes;
      if (const ulo::ResultCode rc = SerializableItemHelper::GetByNameAndRemove(ItemName(Names[i]), items, bytes);
          ulo::Failed(rc))
        return rc;
      if (const ulo::ResultCode rc = StoredBytesToText(bytes, *texts[i]); ulo::Failed(rc)) return rc;
    }
    return ulo::result::kNoError;
  });
}

}  // namespace fde::auth::core::serializer::v50
