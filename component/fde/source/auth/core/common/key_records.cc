/*
 * Deep-copy and comparison helpers for the key records. Metadata and DRBG parameters are copied
 * field by field through DeepCopy, and metadata can also be tested for emptiness and equality.
 * Each copy lambda stops at the first field copy that fails and returns that code.
 */
#include "auth/core/common/key_records.h"

namespace fde::auth::core {

ulo::ResultCode KeyMetadata::assign_copy(const KeyMetadata& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::KeyMetadata::assign_copy");
  // Times are plain values and are assigned directly; only the two byte strings go through
  // CopyField, which can fail.
  return DeepCopy(*this, source, [&](KeyMetadata& copy) noexcept -> ulo::ResultCode {
    copy.activatedTime = source.activatedTime;
    copy.deactivatedTime = source.deactivatedTime;
    ULO_RETURN_IF_FAILED(fn, CopyField(source.redepositionData, copy.redepositionData))
        << "failed to copy redepositionData";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.customData, copy.customData)) << "failed to copy customData";
    return ulo::result::kNoError;
  });
}

bool KeyMetadata::IsEmpty() const noexcept {
  return activatedTime == DateTime{} && deactivatedTime == DateTime{} && redepositionData.empty() &&
         customData.empty();
}

bool operator==(const KeyMetadata& a, const KeyMetadata& b) noexcept {
  // Byte strings are compared with BytesEqual, and all four fields must match for the records to
  // be equal.
  return a.activatedTime == b.activatedTime && a.deactivatedTime == b.deactivatedTime &&
         BytesEqual(a.redepositionData, b.redepositionData) && BytesEqual(a.customData, b.customData);
}

ulo::ResultCode DrbgContextStruct::assign_copy(const DrbgContextStruct& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::DrbgContextStruct::assign_copy");
  // Copied in the order entropy, nonce, personalization, so a failed nonce copy skips
  // personalization.
  return DeepCopy(*this, source, [&](DrbgContextStruct& copy) noexcept -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(fn, CopyField(source.entropy, copy.entropy)) << "Failed to copy entropy";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.nonce, copy.nonce)) << "Failed to copy nonce";
    ULO_RETURN_IF_FAILED(fn, CopyField(source.personalization, copy.personalization))
        << "Failed to copy personalization";
    return ulo::result::kNoError;
  });
}

}  // namespace fde::auth::core
