/*
 * Fills one audit record per Put call and hands it on to be written. Each Put runs three steps.
 * First, PrepareEvent allocates the record and sets its type, record version, zero id and event
 * time. Next, the Put copies its arguments in, converting texts to their stored byte form.
 * Finally, FinishEvent opens the container, gives the record the next id, the disk id and a record
 * time, and pushes it. A failure before FinishEvent returns with nothing written. Init must
 * succeed first, because these steps use the stored stream and time provider.
 */
#include "audit/v10/event_writer.h"

#include <cstring>

#include "audit/credential_type.h"
#include "audit/traced_operation.h"
#include "audit/v10/event_write_path.h"

namespace fde::audit::v10 {
namespace {

// Bytes of a vector, whole.
ulo::ResultCode CopyBytes(const ByteVector& from, ByteVector& to) noexcept {
  // Builds into a local and moves it in only on success, so `to` keeps its old contents when the
  // append fails. An empty input yields an empty vector.
  ByteVector copy;
  if (const ulo::ResultCode rc = copy.append(from.data(), from.data() + from.size()); ulo::Failed(rc)) return rc;
  to = std::move(copy);
  return 0;
}

// An 8-bit text held with its terminator: everything but the last byte.
ulo::ResultCode CopyTextBytes(const ByteVector& from, ByteVector& to) noexcept {
  ByteVector copy;
  // The last byte is dropped whatever its value, so {'a','b','c',0} gives 3 bytes. An empty input
  // is checked first and yields an empty result, so size() - 1 is never taken on zero.
  if (!from.empty()) {
    if (const ulo::ResultCode rc = copy.append(from.data(), from.data() + from.size() - 1); ulo::Failed(rc)) {
      return rc;
    }
  }
  to = std::move(copy);
  return 0;
}

// A UTF-16 text held with its terminator: its units but the last, little-endian.
ulo::ResultCode CopyUtf16Units(const Utf16Text& from, ByteVector& to) noexcept {
  ByteVector copy;
  // The same rule applies to 16-bit units: a text of 3 units including the terminator yields 2
  // units, which is 4 bytes. An empty text yields none.
  const std::size_t units = from.empty() ? 0 : from.size() - 1;
  // Room for every byte is reserved first, and a failed reserve returns before `to` is touched.
  if (const ulo::ResultCode rc = copy.reserve(units * 2); ulo::Failed(rc)) return rc;
  for (std::size_t i = 0; i < units; ++i) {
    // Low byte first, so unit 0x1234 becomes bytes 34 12.
    copy.append(static_cast<std::uint8_t>(from[i] & 0xFF));
    copy.append(static_cast<std::uint8_t>(from[i] >> 8));
  }
  to = std::move(copy);
  return 0;
}

// Upper bound on the preboot version size. Sizes up to and including 64 are accepted.
constexpr std::uint32_t kPrebootVersionCapacity = 64;

}  // namespace

// Both pointers must be non-null. On a failed check, neither member is assigned.
template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::Init(const std::shared_ptr<streams::ISectorStream>& storage,
                                                 const std::shared_ptr<system::DatetimeProvider>& timeProvider) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::Init");
  ULO_FAIL_IF(op, storage == nullptr, ulo::result::kInvalidArgument) << "Invalid storage object";
  ULO_FAIL_IF(op, timeProvider == nullptr, ulo::result::kInvalidArgument) << "Invalid time provider object";
  storage_ = storage;
  time_provider_ = timeProvider;
  return op.Succeed();
}

// Every Put: prepare, fill (each step may fail with its own line), finish.
#define AUDIT_PREPARE(op, Record, record)   \
  std::unique_ptr<Record> record;           \
  ULO_RETURN_IF_FAILED(op, PrepareEvent(record)) << "Failed to prepare event"

// Ends with a return, so it must be the last statement of a Put, and any field copy placed after
// it would never run. AUDIT_PREPARE declares `record` in the caller's scope, so each Put can use
// it only once.
#define AUDIT_FINISH(op, record)                                                      \
  ULO_RETURN_IF_FAILED(op, FinishEvent(*record)) << "Failed to finish event"; \
  return op.Succeed()

// Shared by the Puts whose records carry only what PrepareEvent and FinishEvent fill. The passed
// name becomes the trace operation's name, so traces show the public Put rather than this helper.
template <std::uint32_t RecordVersion>
template <EventRecord Record>
ulo::ResultCode EventWriter<RecordVersion>::PutHeadOnly(const char* qualifiedName) noexcept {
  const TracedOperation op(qualifiedName);
  AUDIT_PREPARE(op, Record, record);
  AUDIT_FINISH(op, record);
}

// The value is stored as given. As with every Put, the id and disk id come later from the header,
// not from the caller.
template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutStorageCreatedEvent(std::uint64_t value) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutStorageCreatedEvent");
  AUDIT_PREPARE(op, StorageCreatedEvent, record);
  record->value = value;
  AUDIT_FINISH(op, record);
}

// Both values are stored as given, in argument order.
template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutStorageCorruptedEvent(std::uint64_t value1,
                                                                     std::uint64_t value2) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutStorageCorruptedEvent");
  AUDIT_PREPARE(op, StorageCorruptedEvent, record);
  record->value1 = value1;
  record->value2 = value2;
  AUDIT_FINISH(op, record);
}

// The five arguments land one to one in the record's fields, in argument order.
template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutDiskConversionStartedEvent(const std::uint32_t& code1,
                                                                          const std::uint32_t& code2,
                                                                          const std::uint32_t& code3,
                                                                          const std::uint64_t& value,
                                                                          const std::uint32_t& code4) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutDiskConversionStartedEvent");
  AUDIT_PREPARE(op, DiskConversionStartedEvent, record);
  record->code1 = code1;
  record->code2 = code2;
  record->code3 = code3;
  record->value = value;
  record->code4 = code4;
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutDiskConversionStatusChangedEvent(const std::uint32_t& code1,
                                                                                const std::uint32_t& code2,
                                                                                const std::uint32_t& code3,
                                                                                const std::uint64_t& value1,
                                                                                const std::uint64_t& value2) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutDiskConversionStatusChangedEvent");
  AUDIT_PREPARE(op, DiskConversionStatusChangedEvent, record);
  record->code1 = code1;
  record->code2 = code2;
  record->code3 = code3;
  record->value1 = value1;
  record->value2 = value2;
  AUDIT_FINISH(op, record);
}

// signedValue is the only signed field any Put here stores.
template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutDiskConversionAreaFailedEvent(
    const std::uint32_t& code1, const std::uint32_t& code2, const std::uint32_t& code3, const std::uint64_t& value1,
    const std::uint64_t& value2, const std::uint64_t& value3, const std::uint64_t& value4,
    std::int32_t signedValue) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutDiskConversionAreaFailedEvent");
  AUDIT_PREPARE(op, DiskConversionAreaFailedEvent, record);
  record->code1 = code1;
  record->code2 = code2;
  record->code3 = code3;
  record->value1 = value1;
  record->value2 = value2;
  record->value3 = value3;
  record->value4 = value4;
  record->signedValue = signedValue;
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutDiskUnlockedEvent() noexcept {
  return PutHeadOnly<DiskUnlockedEvent>("fde::audit::v10::EventWriter<3>::PutDiskUnlockedEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutDiskAuthenticationDataChangedEvent() noexcept {
  return PutHeadOnly<DiskAuthenticationDataChangedEvent>(
      "fde::audit::v10::EventWriter<3>::PutDiskAuthenticationDataChangedEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutPrebootStartedEvent(const std::uint8_t* version,
                                                                   std::uint32_t size) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutPrebootStartedEvent");
  AUDIT_PREPARE(op, PrebootStartedEvent, record);
  // These checks come after PrepareEvent, so a bad argument costs an allocation and a time query
  // but never reaches the storage. A null pointer is refused even with size 0. Sizes 0 to 64 pass,
  // and 65 is refused.
  ULO_FAIL_IF(op, version == nullptr, ulo::result::kInvalidArgument) << "Invalid version.";
  ULO_FAIL_IF(op, size > kPrebootVersionCapacity, ulo::result::kInvalidArgument) << "Invalid version size!";
  // Only `size` bytes are copied; the rest of the record's version keeps what the new record held.
  if (size != 0) std::memcpy(record->version.data(), version, size);
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutPrebootFinishedEvent(const std::uint32_t& code) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutPrebootFinishedEvent");
  AUDIT_PREPARE(op, PrebootFinishedEvent, record);
  record->code = code;
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUserAuthenticationByPasswordFailedEvent(
    const Utf16Text& loginName) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutUserAuthenticationByPasswordFailedEvent");
  AUDIT_PREPARE(op, UserAuthenticationFailedEvent, record);
  // The login name goes into basicCredentialInfo as little-endian UTF-16 bytes, the same field the
  // token Puts fill with 8-bit text. credentialType is what distinguishes the two.
  ULO_RETURN_IF_FAILED(op, CopyUtf16Units(loginName, record->basicCredentialInfo)) << "Failed to copy credential id";
  record->credentialType = static_cast<std::uint32_t>(CredentialType::kPassword);
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUserAuthenticationByPasswordSucceededEvent(
    const Utf16Text& loginName, const ByteVector& credentialId, const ByteVector& userId) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutUserAuthenticationByPasswordSucceededEvent");
  AUDIT_PREPARE(op, UserAuthenticationSucceededEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyUtf16Units(loginName, record->basicCredentialInfo)) << "Failed to copy credential id";
  // The ids are copied whole, with no terminator dropped, unlike the texts.
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  ULO_RETURN_IF_FAILED(op, CopyBytes(credentialId, record->credentialId)) << "Failed to copy credential id";
  record->credentialType = static_cast<std::uint32_t>(CredentialType::kPassword);
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUserAuthenticationByTokenFailedEvent(
    const ByteVector& basicCredentialInfo, const ByteVector& extendedCredentialInfo) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutUserAuthenticationByTokenFailedEvent");
  AUDIT_PREPARE(op, UserAuthenticationFailedEvent, record);
  // Both infos are 8-bit texts held with a terminator, so each loses its last byte, and an empty
  // info is stored empty.
  ULO_RETURN_IF_FAILED(op, CopyTextBytes(basicCredentialInfo, record->basicCredentialInfo))
      << "Failed to copy basic info";
  ULO_RETURN_IF_FAILED(op, CopyTextBytes(extendedCredentialInfo, record->extendedCredentialInfo))
      << "Failed to copy extended info";
  record->credentialType = static_cast<std::uint32_t>(CredentialType::kToken);
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUserAuthenticationByTokenSucceededEvent(
    const ByteVector& basicCredentialInfo, const ByteVector& extendedCredentialInfo, const ByteVector& credentialId,
    const ByteVector& userId) noexcept {
  // Combines the token texts' last-byte trimming with whole copies of the two ids. Any copy
  // failure returns before FinishEvent, so a partly filled record is never written.
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutUserAuthenticationByTokenSucceededEvent");
  AUDIT_PREPARE(op, UserAuthenticationSucceededEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyTextBytes(basicCredentialInfo, record->basicCredentialInfo))
      << "Failed to copy basic credential info";
  ULO_RETURN_IF_FAILED(op, CopyTextBytes(extendedCredentialInfo, record->extendedCredentialInfo))
      << "Failed to copy extended credential info";
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  ULO_RETURN_IF_FAILED(op, CopyBytes(credentialId, record->credentialId)) << "Failed to copy credential id";
  record->credentialType = static_cast<std::uint32_t>(CredentialType::kToken);
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutAuthenticationDataAccountChangedEvent(
    const ByteVector& userId, const Utf16Text& loginName, const std::uint32_t& code) noexcept {
  // Here the UTF-16 login name has its own loginName field instead of basicCredentialInfo.
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutAuthenticationDataAccountChangedEvent");
  AUDIT_PREPARE(op, AuthenticationDataAccountChangedEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  ULO_RETURN_IF_FAILED(op, CopyUtf16Units(loginName, record->loginName)) << "Failed to copy login name";
  record->code = code;
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutAuthenticationDataAccountCredentialsChangedEvent(
    const ByteVector& userId, const Utf16Text& loginName, const std::uint32_t& credentialType,
    std::uintptr_t /*reserved*/, const std::uint32_t& code) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutAuthenticationDataAccountCredentialsChangedEvent");
  AUDIT_PREPARE(op, AuthenticationDataAccountCredentialsChangedEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  ULO_RETURN_IF_FAILED(op, CopyUtf16Units(loginName, record->loginName)) << "Failed to copy login named";
  // `stored` starts as kNone and is written only by the conversion. If ConvertCredentialType fails
  // for the given value, the Put returns and no event is logged. The reserved pointer argument is
  // ignored.
  CredentialType stored = CredentialType::kNone;
  ULO_RETURN_IF_FAILED(op, ConvertCredentialType(credentialType, stored)) << "Failed to convert credential type";
  record->credentialType = static_cast<std::uint32_t>(stored);
  record->code = code;
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutAccessRecoveryStartedEvent() noexcept {
  return PutHeadOnly<AccessRecoveryStartedEvent>("fde::audit::v10::EventWriter<3>::PutAccessRecoveryStartedEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutAccessRecoverySucceededEvent(const ByteVector& userId,
                                                                            const Utf16Text& loginName) noexcept {
  // Same user id and login name handling as the account Puts, but with no code field.
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutAccessRecoverySucceededEvent");
  AUDIT_PREPARE(op, AccessRecoverySucceededEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  ULO_RETURN_IF_FAILED(op, CopyUtf16Units(loginName, record->loginName)) << "Failed to copy login name";
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutAccessRecoveryFailedEvent() noexcept {
  return PutHeadOnly<AccessRecoveryFailedEvent>("fde::audit::v10::EventWriter<3>::PutAccessRecoveryFailedEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutSsoCredentialsAvailableEvent(const ByteVector& userId,
                                                                            const std::uint32_t& code) noexcept {
  // The user id is kept as raw bytes next to the code, and the synchronised variant below fills
  // its record the same way.
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutSsoCredentialsAvailableEvent");
  AUDIT_PREPARE(op, SsoCredentialsAvailableEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  record->code = code;
  AUDIT_FINISH(op, record);
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutSsoCredentialsSynchronizedEvent(const ByteVector& userId,
                                                                               const std::uint32_t& code) noexcept {
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutSsoCredentialsSynchronizedEvent");
  AUDIT_PREPARE(op, SsoCredentialsSynchronizedEvent, record);
  ULO_RETURN_IF_FAILED(op, CopyBytes(userId, record->userId)) << "Failed to copy user id";
  record->code = code;
  AUDIT_FINISH(op, record);
}

// The three update Puts write head-only records.
template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUpdateInitiatedEvent() noexcept {
  return PutHeadOnly<UpdateInitiatedEvent>("fde::audit::v10::EventWriter<3>::PutUpdateInitiatedEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUpdateCompletedEvent() noexcept {
  return PutHeadOnly<UpdateCompletedEvent>("fde::audit::v10::EventWriter<3>::PutUpdateCompletedEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutUpdateRolledBackEvent() noexcept {
  return PutHeadOnly<UpdateRolledBackEvent>("fde::audit::v10::EventWriter<3>::PutUpdateRolledBackEvent");
}

template <std::uint32_t RecordVersion>
ulo::ResultCode EventWriter<RecordVersion>::PutCompatibilityCheckStatusChangedEvent(
    const std::uint32_t& code1, const std::uint32_t& code2) noexcept {
  // Two codes, stored as given.
  const TracedOperation op("fde::audit::v10::EventWriter<3>::PutCompatibilityCheckStatusChangedEvent");
  AUDIT_PREPARE(op, CompatibilityCheckStatusChangedEvent, record);
  record->code1 = code1;
  record->code2 = code2;
  AUDIT_FINISH(op, record);
}

#undef AUDIT_PREPARE
#undef AUDIT_FINISH

// The templates defined here and in event_write_path.h are compiled only for record version 3, so
// every record's BaseEvent::version is 3. An EventWriter with any other version would have no
// definitions to link against.
template class EventWriter<3>;

}  // namespace fde::audit::v10
