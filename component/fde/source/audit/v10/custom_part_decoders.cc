// Custom parts, bytes to record. Each decoder first checks the bytes against the size of
// its fields with every array empty, reads into locals, and touches the record only once
// everything has been read; bytes after the last field are ignored.

#include "audit/traced_operation.h"
#include "audit/v10/serializer.h"
#include "audit/v10/value_codec.h"

namespace fde::audit::v10 {
namespace {

using persistent::kArrayOverhead;
using persistent::kEnumFieldSize;
using persistent::kFixedBlockFieldSize;
using persistent::kUint64FieldSize;

constexpr char kName[] = "fde::audit::v10::Serializer::Deserialize";

// The minimal size of a record with byte strings counts the strings the output already
// holds; the callers pass fresh records, whose strings are empty.
template <class... Strings>
std::uint64_t MinimalSize(std::uint64_t fixed, const Strings&... strings) noexcept {
  return fixed + (std::uint64_t{0} + ... + ByteArrayFieldSize(strings));
}

// Records without own fields accept any bytes and stay as they are.
ulo::ResultCode DecodeEmpty() noexcept {
  const TracedOperation op(kName);
  return op.Succeed();
}

}  // namespace

// Checks that the bytes can hold one 64-bit field, reads it from offset zero into a local, and
// only then stores it. A blob that is too short leaves the record as it was.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, StorageCreatedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(kUint64FieldSize, in)) << "Failed to check blob size";
  std::size_t pos = 0;
  std::uint64_t value = 0;
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, value)) << "Failed to load item";
  record.value = value;
  return op.Succeed();
}

// The two 64-bit values come in the order value1, then value2, as the encoder writes them. Both
// are read into locals before either is stored, so a failure on the second read leaves value1 in
// the record untouched.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, StorageCorruptedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(2 * kUint64FieldSize, in)) << "Failed to check blob size";
  std::size_t pos = 0;
  std::uint64_t value1 = 0;
  std::uint64_t value2 = 0;
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, value1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, value2)) << "Failed to load item";
  record.value1 = value1;
  record.value2 = value2;
  return op.Succeed();
}

// The minimal size counts the two ids plus kArrayOverhead, which is the cost of an empty type-id
// array. The array's real length is only known once ReadString reaches it, so any shortfall in the
// array is caught by that read.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, OverflowEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(2 * kUint64FieldSize + kArrayOverhead, in))
      << "Failed to check minimal blob size";
  std::size_t pos = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  ulo_px::vector_t<std::uint32_t> typeIds;
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, first)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, last)) << "Failed to load item";
  // The type-id list follows the two ids. It is read into a fresh vector, which is moved into the
  // record only after all three fields have been read.
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, typeIds)) << "Failed to read deleted events";
  record.firstDeletedEventId = first;
  record.lastDeletedEventId = last;
  record.deletedEventTypeIds = std::move(typeIds);
  return op.Succeed();
}

// Field order is three enums, the 64-bit value, then the fourth enum. It must match the encoder
// exactly, because the enum after the value shifts every offset. A default-constructed local
// record collects the fields before they are copied into the output.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, DiskConversionStartedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(4 * kEnumFieldSize + kUint64FieldSize, in)) << "Failed to check blob size";
  std::size_t pos = 0;
  DiskConversionStartedEvent local;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code2)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code3)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code4)) << "Failed to load item";
  record.code1 = local.code1;
  record.code2 = local.code2;
  record.code3 = local.code3;
  record.value = local.value;
  record.code4 = local.code4;
  return op.Succeed();
}

// Layout is three enums, then two 64-bit values, in the order the encoder writes them. The fixed
// size check covers all five fields, so the reads that follow only fail if a field itself is
// rejected.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes,
                                        DiskConversionStatusChangedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(3 * kEnumFieldSize + 2 * kUint64FieldSize, in))
      << "Failed to check blob size";
  std::size_t pos = 0;
  DiskConversionStatusChangedEvent local;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code2)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code3)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value2)) << "Failed to load item";
  record.code1 = local.code1;
  record.code2 = local.code2;
  record.code3 = local.code3;
  record.value1 = local.value1;
  record.value2 = local.value2;
  return op.Succeed();
}

// Three enums, four 64-bit values, then the signed 32-bit value. The size check adds one more enum
// width for that last field.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, DiskConversionAreaFailedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  // The signed value takes as many bytes as an enumeration.
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(3 * kEnumFieldSize + 4 * kUint64FieldSize + kEnumFieldSize, in))
      << "Failed to check blob size";
  std::size_t pos = 0;
  DiskConversionAreaFailedEvent local;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code2)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, local.code3)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value2)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value3)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeUint64(in, pos, local.value4)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeSint32(in, pos, local.signedValue)) << "Failed to load item";
  record.code1 = local.code1;
  record.code2 = local.code2;
  record.code3 = local.code3;
  record.value1 = local.value1;
  record.value2 = local.value2;
  record.value3 = local.value3;
  record.value4 = local.value4;
  record.signedValue = local.signedValue;
  return op.Succeed();
}

// Carries no custom fields, so it ignores the bytes and leaves the record untouched.
ulo::ResultCode Serializer::Deserialize(const ByteVector&, DiskUnlockedEvent&) const noexcept {
  return DecodeEmpty();
}

ulo::ResultCode Serializer::Deserialize(const ByteVector&, DiskAuthenticationDataChangedEvent&) const noexcept {
  return DecodeEmpty();
}

// The single fixed-size block is read straight into record.version without a local, because it is
// the record's only field.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, PrebootStartedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(kFixedBlockFieldSize, in)) << "Failed to check blob size";
  std::size_t pos = 0;
  ULO_RETURN_IF_FAILED(op, DeserializeFixedBlock(in, pos, record.version)) << "Failed to load item";
  return op.Succeed();
}

// Reads one enum into a local and stores it only after the read succeeds.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, PrebootFinishedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(kEnumFieldSize, in)) << "Failed to check blob size";
  std::size_t pos = 0;
  std::uint32_t code = 0;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, code)) << "Failed to load item";
  record.code = code;
  return op.Succeed();
}

// The enum comes first, then four strings in the order basic, extended, userId, credentialId. The
// size check can only cover each string's empty form. A string whose stated length runs past the
// end is caught by its own ReadString. The record is changed only after all five reads succeed.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes,
                                        UserAuthenticationSucceededEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(MinimalSize(kEnumFieldSize, record.basicCredentialInfo,
                                                     record.extendedCredentialInfo, record.userId,
                                                     record.credentialId),
                                         in))
      << "Failed to check minimal blob size";
  std::size_t pos = 0;
  std::uint32_t credentialType = 0;
  ByteVector basic;
  ByteVector extended;
  ByteVector userId;
  ByteVector credentialId;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, credentialType)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, basic)) << "Failed to read basic credential info";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, extended)) << "Failed to read extended credential info";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, userId)) << "Failed to read user id";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, credentialId)) << "Failed to read qualified credential id";
  record.credentialType = credentialType;
  record.basicCredentialInfo = std::move(basic);
  record.extendedCredentialInfo = std::move(extended);
  record.userId = std::move(userId);
  record.credentialId = std::move(credentialId);
  return op.Succeed();
}

// Same opening as the success record, but with only the two credential-info strings after the
// enum.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, UserAuthenticationFailedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(
      op, CheckBlobSize(MinimalSize(kEnumFieldSize, record.basicCredentialInfo, record.extendedCredentialInfo), in))
      << "Failed to check minimal blob size";
  std::size_t pos = 0;
  std::uint32_t credentialType = 0;
  ByteVector basic;
  ByteVector extended;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, credentialType)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, basic)) << "Failed to read basic credential info";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, extended)) << "Failed to read extended credential info";
  record.credentialType = credentialType;
  record.basicCredentialInfo = std::move(basic);
  record.extendedCredentialInfo = std::move(extended);
  return op.Succeed();
}

// Here the enum follows two variable-length strings. The first check counts the enum but can only
// assume empty strings, so a second check is needed once the strings' real lengths are known.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes,
                                        AuthenticationDataAccountChangedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(MinimalSize(kEnumFieldSize, record.userId, record.loginName), in))
      << "Failed to check minimal blob size";
  std::size_t pos = 0;
  ByteVector userId;
  ByteVector loginName;
  std::uint32_t code = 0;
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, userId)) << "Failed to load user id";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, loginName)) << "Failed to login name";
  // Now that pos sits just past both strings, this confirms an enum's width remains before reading
  // it. For example, if the two string fields end at offset 30, the blob must hold at least 30 +
  // kEnumFieldSize bytes. Widening pos to 64 bits keeps the sum from wrapping.
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(std::uint64_t{pos} + kEnumFieldSize, in)) << "Failed to check blob size";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, code)) << "Failed to load item";
  record.userId = std::move(userId);
  record.loginName = std::move(loginName);
  record.code = code;
  return op.Succeed();
}

// Same scheme as the account-changed record, but two enums follow the strings, so the second check
// asks for 2 * kEnumFieldSize bytes past pos.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes,
                                        AuthenticationDataAccountCredentialsChangedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(MinimalSize(2 * kEnumFieldSize, record.userId, record.loginName), in))
      << "Failed to check minimal blob size";
  std::size_t pos = 0;
  ByteVector userId;
  ByteVector loginName;
  std::uint32_t credentialType = 0;
  std::uint32_t code = 0;
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, userId)) << "Failed to load user id";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, loginName)) << "Failed to load user name";
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(std::uint64_t{pos} + 2 * kEnumFieldSize, in)) << "Failed to check blob size";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, credentialType)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, code)) << "Failed to load item";
  record.userId = std::move(userId);
  record.loginName = std::move(loginName);
  record.credentialType = credentialType;
  record.code = code;
  return op.Succeed();
}

ulo::ResultCode Serializer::Deserialize(const ByteVector&, AccessRecoveryStartedEvent&) const noexcept {
  return DecodeEmpty();
}

// Has only two strings and no fixed fields, so the minimal size starts at zero.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, AccessRecoverySucceededEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(MinimalSize(0, record.userId, record.loginName), in))
      << "Failed to check minimal blob size";
  std::size_t pos = 0;
  ByteVector userId;
  ByteVector loginName;
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, userId)) << "Failed to load user id";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, loginName)) << "Failed to load user name";
  record.userId = std::move(userId);
  record.loginName = std::move(loginName);
  return op.Succeed();
}

// Carries no custom fields, so it ignores the bytes and leaves the record untouched.
ulo::ResultCode Serializer::Deserialize(const ByteVector&, AccessRecoveryFailedEvent&) const noexcept {
  return DecodeEmpty();
}

namespace {

// Types 19 and 20 share their layout; only the size check's message differs.
template <class SsoEvent>
ulo::ResultCode DecodeSsoEvent(const ByteVector& bytes, SsoEvent& record, const char* sizeFailure) noexcept {
  // Reads the enum, then the user-id string, into locals. They are stored only after both reads
  // succeed. The caller's message text is used only if the size check fails.
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(MinimalSize(kEnumFieldSize, record.userId), in)) << sizeFailure;
  std::size_t pos = 0;
  std::uint32_t code = 0;
  ByteVector userId;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, code)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, ReadString(in, pos, userId)) << "Failed to load user id";
  record.code = code;
  record.userId = std::move(userId);
  return op.Succeed();
}

}  // namespace

// Shares its layout with the synchronized record through DecodeSsoEvent.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes, SsoCredentialsAvailableEvent& record) const noexcept {
  return DecodeSsoEvent(bytes, record, "Failed to check minimal blob size");
}

ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes,
                                        SsoCredentialsSynchronizedEvent& record) const noexcept {
  return DecodeSsoEvent(bytes, record, "Failed to check blob minimal size");
}

// The update records at 386, 390 and 394 carry no custom fields and leave the record untouched.
ulo::ResultCode Serializer::Deserialize(const ByteVector&, UpdateInitiatedEvent&) const noexcept {
  return DecodeEmpty();
}

ulo::ResultCode Serializer::Deserialize(const ByteVector&, UpdateCompletedEvent&) const noexcept {
  return DecodeEmpty();
}

ulo::ResultCode Serializer::Deserialize(const ByteVector&, UpdateRolledBackEvent&) const noexcept {
  return DecodeEmpty();
}

// Two enums in a row, code1 then code2. The fixed size check covers both.
ulo::ResultCode Serializer::Deserialize(const ByteVector& bytes,
                                        CompatibilityCheckStatusChangedEvent& record) const noexcept {
  const TracedOperation op(kName);
  const ByteView in = View(bytes);
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(2 * kEnumFieldSize, in)) << "Failed to check blob size";
  std::size_t pos = 0;
  std::uint32_t code1 = 0;
  std::uint32_t code2 = 0;
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, code1)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(op, DeserializeEnum(in, pos, code2)) << "Failed to load item";
  record.code1 = code1;
  record.code2 = code2;
  return op.Succeed();
}

}  // namespace fde::audit::v10
