#pragma once
// The 23 audit event records: the common head followed by each type's own fields, in the
// order the blob stores them. Records with byte strings or a list own them and move only.

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "audit/base_event.h"
#include "component/ulo/px/vector.h"

namespace fde::audit {

using ByteVector = ulo_px::vector_t<std::uint8_t>;

struct StorageCreatedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kStorageCreated;
  std::uint64_t value = 0;
};

struct StorageCorruptedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kStorageCorrupted;
  std::uint64_t value1 = 0;
  std::uint64_t value2 = 0;
};

// Stands for the events evicted from a full log.
struct OverflowEvent : BaseEvent {
  static constexpr EventType kType = EventType::kOverflow;
  std::uint64_t firstDeletedEventId = 0;
  std::uint64_t lastDeletedEventId = 0;
  ulo_px::vector_t<std::uint32_t> deletedEventTypeIds;  // each id once, in order of first eviction
};

struct DiskConversionStartedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kDiskConversionStarted;
  std::uint32_t code1 = 0;
  std::uint32_t code2 = 0;
  std::uint32_t code3 = 0;
  std::uint64_t value = 0;
  std::uint32_t code4 = 0;
};

struct DiskConversionStatusChangedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kDiskConversionStatusChanged;
  std::uint32_t code1 = 0;
  std::uint32_t code2 = 0;
  std::uint32_t code3 = 0;
  std::uint64_t value1 = 0;
  std::uint64_t value2 = 0;
};

struct DiskConversionAreaFailedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kDiskConversionAreaFailed;
  std::uint32_t code1 = 0;
  std::uint32_t code2 = 0;
  std::uint32_t code3 = 0;
  std::uint64_t value1 = 0;
  std::uint64_t value2 = 0;
  std::uint64_t value3 = 0;
  std::uint64_t value4 = 0;
  std::int32_t signedValue = 0;
};

struct DiskUnlockedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kDiskUnlocked;
};

struct DiskAuthenticationDataChangedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kDiskAuthenticationDataChanged;
};

struct PrebootStartedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kPrebootStarted;
  // The pre-boot version bytes, zero-padded. It hides the head's record version, which
  // stays reachable as BaseEvent::version.
  std::array<std::uint8_t, 64> version{};
};

struct PrebootFinishedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kPrebootFinished;
  std::uint32_t code = 0;
};

struct UserAuthenticationSucceededEvent : BaseEvent {
  static constexpr EventType kType = EventType::kUserAuthenticationSucceeded;
  std::uint32_t credentialType = 0;  // CredentialType
  ByteVector basicCredentialInfo;
  ByteVector extendedCredentialInfo;
  ByteVector userId;
  ByteVector credentialId;
};

struct UserAuthenticationFailedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kUserAuthenticationFailed;
  std::uint32_t credentialType = 0;  // CredentialType
  ByteVector basicCredentialInfo;
  ByteVector extendedCredentialInfo;
};

struct AuthenticationDataAccountChangedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kAuthenticationDataAccountChanged;
  ByteVector userId;
  ByteVector loginName;  // UTF-16LE units without the terminator
  std::uint32_t code = 0;
};

struct AuthenticationDataAccountCredentialsChangedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kAuthenticationDataAccountCredentialsChanged;
  ByteVector userId;
  ByteVector loginName;  // UTF-16LE units without the terminator
  std::uint32_t credentialType = 0;  // CredentialType, converted from the caller's
  std::uint32_t code = 0;
};

struct AccessRecoveryStartedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kAccessRecoveryStarted;
};

struct AccessRecoverySucceededEvent : BaseEvent {
  static constexpr EventType kType = EventType::kAccessRecoverySucceeded;
  ByteVector userId;
  ByteVector loginName;  // UTF-16LE units without the terminator
};

struct AccessRecoveryFailedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kAccessRecoveryFailed;
};

struct SsoCredentialsAvailableEvent : BaseEvent {
  static constexpr EventType kType = EventType::kSsoCredentialsAvailable;
  std::uint32_t code = 0;
  ByteVector userId;
};

struct SsoCredentialsSynchronizedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kSsoCredentialsSynchronized;
  std::uint32_t code = 0;
  ByteVector userId;
};

struct UpdateInitiatedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kUpdateInitiated;
};

struct UpdateCompletedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kUpdateCompleted;
};

struct UpdateRolledBackEvent : BaseEvent {
  static constexpr EventType kType = EventType::kUpdateRolledBack;
};

struct CompatibilityCheckStatusChangedEvent : BaseEvent {
  static constexpr EventType kType = EventType::kCompatibilityCheckStatusChanged;
  std::uint32_t code1 = 0;
  std::uint32_t code2 = 0;
};

// The type id a record stands for.
template <class Record>
constexpr std::uint32_t TypeIdOf() noexcept {
  return static_cast<std::uint32_t>(Record::kType);
}

template <class Record>
concept EventRecord = std::is_base_of_v<BaseEvent, Record> && requires { Record::kType; };

// The 23 record types, for code that handles each of them in turn.
using EventRecordTypes =
    std::tuple<StorageCreatedEvent, StorageCorruptedEvent, OverflowEvent, DiskConversionStartedEvent,
               DiskConversionStatusChangedEvent, DiskConversionAreaFailedEvent, DiskUnlockedEvent,
               DiskAuthenticationDataChangedEvent, PrebootStartedEvent, PrebootFinishedEvent,
               UserAuthenticationSucceededEvent, UserAuthenticationFailedEvent, AuthenticationDataAccountChangedEvent,
               AuthenticationDataAccountCredentialsChangedEvent, AccessRecoveryStartedEvent,
               AccessRecoverySucceededEvent, AccessRecoveryFailedEvent, SsoCredentialsAvailableEvent,
               SsoCredentialsSynchronizedEvent, UpdateInitiatedEvent, UpdateCompletedEvent, UpdateRolledBackEvent,
               CompatibilityCheckStatusChangedEvent>;

// Calls f(Record{}) with a fresh record of each type.
template <class F>
void ForEachEventRecordType(F&& f) {
  std::apply([&](auto... records) { (f(std::move(records)), ...); }, EventRecordTypes{});
}

}  // namespace fde::audit
