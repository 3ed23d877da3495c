// Custom parts, record to bytes: the exact size first, one allocation, then the tagged
// fields in record order with no further checks.

#include "audit/traced_operation.h"
#include "audit/v10/serializer.h"
#include "audit/v10/value_codec.h"

namespace fde::audit::v10 {
namespace {

using persistent::kEnumFieldSize;
using persistent::kFixedBlockFieldSize;
using persistent::kUint64FieldSize;

constexpr char kName[] = "fde::audit::v10::Serializer::Serialize";

// Builds the blob in a local vector of exactly `size` bytes and replaces `out` only after the
// writer has run. If PrepareBlobSize fails, `out` keeps its previous contents. The writer gets
// only the start pointer, so `size` must account for every byte the lambda writes.
template <class WriteFields>
ulo::ResultCode Encode(std::size_t size, ByteVector& out, WriteFields&& write) noexcept {
  const TracedOperation op(kName);
  ByteVector local;
  ULO_RETURN_IF_FAILED(op, PrepareBlobSize(size, local)) << "Failed to prepare blob size";
  BlobWriter writer(local.data());
  // Runs the caller's field writes in order into the buffer that was just sized.
  write(writer);
  out = std::move(local);
  return op.Succeed();
}

// A record without own fields has an empty custom part.
ulo::ResultCode EncodeEmpty(ByteVector& out) noexcept {
  // A size of zero and a lambda that writes nothing together produce an empty vector in `out`.
  return Encode(0, out, [](BlobWriter&) {});
}

}  // namespace

ulo::ResultCode Serializer::Serialize(const StorageCreatedEvent& r, ByteVector& out) const noexcept {
  // One 64-bit field, sized by kUint64FieldSize, which is what the decoder checks for.
  return Encode(kUint64FieldSize, out, [&](BlobWriter& w) { w.Uint64(r.value); });
}

ulo::ResultCode Serializer::Serialize(const StorageCorruptedEvent& r, ByteVector& out) const noexcept {
  // value1 then value2, the same order the decoder reads them.
  return Encode(2 * kUint64FieldSize, out, [&](BlobWriter& w) {
    w.Uint64(r.value1);
    w.Uint64(r.value2);
  });
}

ulo::ResultCode Serializer::Serialize(const OverflowEvent& r, ByteVector& out) const noexcept {
  // The list goes out in the record's order; the merger keeps it free of repeats.
  return Encode(2 * kUint64FieldSize + Uint32ArrayFieldSize(r.deletedEventTypeIds), out, [&](BlobWriter& w) {
    w.Uint64(r.firstDeletedEventId);
    w.Uint64(r.lastDeletedEventId);
    w.Uint32Array(r.deletedEventTypeIds);
  });
}

ulo::ResultCode Serializer::Serialize(const DiskConversionStartedEvent& r, ByteVector& out) const noexcept {
  // The fourth enum goes after the 64-bit value, and the decoder reads in that same order. Moving
  // a field here shifts every later offset.
  return Encode(4 * kEnumFieldSize + kUint64FieldSize, out, [&](BlobWriter& w) {
    w.Enum(r.code1);
    w.Enum(r.code2);
    w.Enum(r.code3);
    w.Uint64(r.value);
    w.Enum(r.code4);
  });
}

ulo::ResultCode Serializer::Serialize(const DiskConversionStatusChangedEvent& r, ByteVector& out) const noexcept {
  // Three enums, then two 64-bit values, for a total of 3 * kEnumFieldSize + 2 * kUint64FieldSize
  // bytes.
  return Encode(3 * kEnumFieldSize + 2 * kUint64FieldSize, out, [&](BlobWriter& w) {
    w.Enum(r.code1);
    w.Enum(r.code2);
    w.Enum(r.code3);
    w.Uint64(r.value1);
    w.Uint64(r.value2);
  });
}

ulo::ResultCode Serializer::Serialize(const DiskConversionAreaFailedEvent& r, ByteVector& out) const noexcept {
  // The signed value takes as many bytes as an enumeration.
  return Encode(3 * kEnumFieldSize + 4 * kUint64FieldSize + kEnumFieldSize, out, [&](BlobWriter& w) {
    w.Enum(r.code1);
    w.Enum(r.code2);
    w.Enum(r.code3);
    w.Uint64(r.value1);
    w.Uint64(r.value2);
    w.Uint64(r.value3);
    w.Uint64(r.value4);
    w.Sint32(r.signedValue);
  });
}

// Carries no custom fields, so it encodes to an empty blob.
ulo::ResultCode Serializer::Serialize(const DiskUnlockedEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

ulo::ResultCode Serializer::Serialize(const DiskAuthenticationDataChangedEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

// One fixed-size block holds the version.
ulo::ResultCode Serializer::Serialize(const PrebootStartedEvent& r, ByteVector& out) const noexcept {
  return Encode(kFixedBlockFieldSize, out, [&](BlobWriter& w) { w.FixedBlock(r.version); });
}

ulo::ResultCode Serializer::Serialize(const PrebootFinishedEvent& r, ByteVector& out) const noexcept {
  return Encode(kEnumFieldSize, out, [&](BlobWriter& w) { w.Enum(r.code); });
}

ulo::ResultCode Serializer::Serialize(const UserAuthenticationSucceededEvent& r, ByteVector& out) const noexcept {
  // The size is the enum plus each string's array field size, summed in the order they are
  // written. Every string contributes its own length plus the array field overhead.
  const std::size_t size = kEnumFieldSize + ByteArrayFieldSize(r.basicCredentialInfo) +
                           ByteArrayFieldSize(r.extendedCredentialInfo) + ByteArrayFieldSize(r.userId) +
                           ByteArrayFieldSize(r.credentialId);
  return Encode(size, out, [&](BlobWriter& w) {
    w.Enum(r.credentialType);
    w.ByteArray(r.basicCredentialInfo);
    w.ByteArray(r.extendedCredentialInfo);
    w.ByteArray(r.userId);
    w.ByteArray(r.credentialId);
  });
}

ulo::ResultCode Serializer::Serialize(const UserAuthenticationFailedEvent& r, ByteVector& out) const noexcept {
  // The same as the success record, without the user-id and credential-id strings.
  const std::size_t size =
      kEnumFieldSize + ByteArrayFieldSize(r.basicCredentialInfo) + ByteArrayFieldSize(r.extendedCredentialInfo);
  return Encode(size, out, [&](BlobWriter& w) {
    w.Enum(r.credentialType);
    w.ByteArray(r.basicCredentialInfo);
    w.ByteArray(r.extendedCredentialInfo);
  });
}

ulo::ResultCode Serializer::Serialize(const AuthenticationDataAccountChangedEvent& r, ByteVector& out) const noexcept {
  // The strings come before the enum. This is why the decoder needs a second size check once it
  // knows where the strings end.
  const std::size_t size = ByteArrayFieldSize(r.userId) + ByteArrayFieldSize(r.loginName) + kEnumFieldSize;
  return Encode(size, out, [&](BlobWriter& w) {
    w.ByteArray(r.userId);
    w.ByteArray(r.loginName);
    w.Enum(r.code);
  });
}

ulo::ResultCode Serializer::Serialize(const AuthenticationDataAccountCredentialsChangedEvent& r,
                                      ByteVector& out) const noexcept {
  // Two strings, then credentialType and code, which the decoder reads after its second check.
  const std::size_t size = ByteArrayFieldSize(r.userId) + ByteArrayFieldSize(r.loginName) + 2 * kEnumFieldSize;
  return Encode(size, out, [&](BlobWriter& w) {
    w.ByteArray(r.userId);
    w.ByteArray(r.loginName);
    w.Enum(r.credentialType);
    w.Enum(r.code);
  });
}

ulo::ResultCode Serializer::Serialize(const AccessRecoveryStartedEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

ulo::ResultCode Serializer::Serialize(const AccessRecoverySucceededEvent& r, ByteVector& out) const noexcept {
  // Only the two strings, so the size is just their two array field sizes.
  return Encode(ByteArrayFieldSize(r.userId) + ByteArrayFieldSize(r.loginName), out, [&](BlobWriter& w) {
    w.ByteArray(r.userId);
    w.ByteArray(r.loginName);
  });
}

ulo::ResultCode Serializer::Serialize(const AccessRecoveryFailedEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

ulo::ResultCode Serializer::Serialize(const SsoCredentialsAvailableEvent& r, ByteVector& out) const noexcept {
  // The layout is an enum followed by the user-id string, identical to the synchronized record.
  // The decoder handles both with one shared template.
  return Encode(kEnumFieldSize + ByteArrayFieldSize(r.userId), out, [&](BlobWriter& w) {
    w.Enum(r.code);
    w.ByteArray(r.userId);
  });
}

ulo::ResultCode Serializer::Serialize(const SsoCredentialsSynchronizedEvent& r, ByteVector& out) const noexcept {
  return Encode(kEnumFieldSize + ByteArrayFieldSize(r.userId), out, [&](BlobWriter& w) {
    w.Enum(r.code);
    w.ByteArray(r.userId);
  });
}

// The update records at 591, 595 and 599 have no custom fields and produce empty blobs.
ulo::ResultCode Serializer::Serialize(const UpdateInitiatedEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

ulo::ResultCode Serializer::Serialize(const UpdateCompletedEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

ulo::ResultCode Serializer::Serialize(const UpdateRolledBackEvent&, ByteVector& out) const noexcept {
  return EncodeEmpty(out);
}

ulo::ResultCode Serializer::Serialize(const CompatibilityCheckStatusChangedEvent& r, ByteVector& out) const noexcept {
  // Two enums in a row, code1 then code2, with a total size of 2 * kEnumFieldSize.
  return Encode(2 * kEnumFieldSize, out, [&](BlobWriter& w) {
    w.Enum(r.code1);
    w.Enum(r.code2);
  });
}

}  // namespace fde::audit::v10
