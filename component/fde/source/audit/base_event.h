#pragma once
// The head every audit event record begins with, and the event type ids.

#include <cstdint>

#include "platform/com.h"
#include "system/datetime_provider.h"

namespace fde::audit {

// Type ids as stored in an event blob. 5 was never given a record.
enum class EventType : std::uint32_t {
  kStorageCreated = 1,
  kStorageCorrupted = 2,
  kOverflow = 3,
  kDiskConversionStarted = 4,
  kDiskConversionStatusChanged = 6,
  kDiskConversionAreaFailed = 7,
  kDiskUnlocked = 8,
  kDiskAuthenticationDataChanged = 9,
  kPrebootStarted = 10,
  kPrebootFinished = 11,
  kUserAuthenticationSucceeded = 12,
  kUserAuthenticationFailed = 13,
  kAuthenticationDataAccountChanged = 14,
  kAuthenticationDataAccountCredentialsChanged = 15,
  kAccessRecoveryStarted = 16,
  kAccessRecoverySucceeded = 17,
  kAccessRecoveryFailed = 18,
  kSsoCredentialsAvailable = 19,
  kSsoCredentialsSynchronized = 20,
  kUpdateInitiated = 21,
  kUpdateCompleted = 22,
  kUpdateRolledBack = 23,
  kCompatibilityCheckStatusChanged = 24,
};

struct BaseEvent {
  std::uint32_t type = 0;
  std::uint32_t version = 0;  // record version stamped by the writer
  std::uint64_t eventId = 0;  // 0 until the log assigns one
  platform::GUID diskId{};
  system::DateTime eventTime;   // when the event was prepared
  system::DateTime recordTime;  // when its write into the log started; the time traces show

  friend bool operator==(const BaseEvent&, const BaseEvent&) = default;
};

}  // namespace fde::audit
