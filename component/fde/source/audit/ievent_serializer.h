/*
 * Declares an abstract serializer with one Serialize and one Deserialize overload for each of the
 * 23 event record types, plus a factory that hands out an implementation through a shared pointer.
 * Overload resolution picks the slot from the static type of the record argument; there is no
 * overload taking a plain BaseEvent. Every slot is noexcept and reports failure only through its
 * ulo::ResultCode, which the caller must check before using the output. Turning a serialized event
 * into stored bytes is not part of this interface; SerializationHelper does that step with an
 * ISerializer.
 */
#pragma once
// The public event serializer: typed records to and from serialized events (head plus
// encoded custom part). `Deserialize` does not compare the event's type id with the
// record's; the caller picks the overload that matches. Outputs change only on success.
// The slot order is part of the interface and stays as declared.

#include <memory>

#include "audit/events.h"
#include "audit/serialized_event.h"
#include "component/ulo/result/result_code.h"

namespace fde::audit {

// All slots are pure, so adding a record type means adding a Serialize and a Deserialize slot here
// and giving both a body in every implementation.
class IEventSerializer {
 public:
  // Public and virtual, so an implementation held through a pointer to this interface is destroyed
  // through its own destructor.
  virtual ~IEventSerializer() = default;

  // Each overload takes its record by const reference and writes only into out, so the same record
  // can be encoded again after a failed call.
  virtual ulo::ResultCode Serialize(const CompatibilityCheckStatusChangedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const UpdateRolledBackEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const UpdateCompletedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const UpdateInitiatedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const SsoCredentialsSynchronizedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const SsoCredentialsAvailableEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const AccessRecoverySucceededEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const AccessRecoveryStartedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const AccessRecoveryFailedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const AuthenticationDataAccountCredentialsChangedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const AuthenticationDataAccountChangedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const UserAuthenticationSucceededEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const UserAuthenticationFailedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const PrebootFinishedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const PrebootStartedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskAuthenticationDataChangedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskUnlockedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskConversionAreaFailedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskConversionStatusChangedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const DiskConversionStartedEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const StorageCorruptedEvent& event, SerializedEvent& out) noexcept = 0;
  // The overflow record has a slot here although IEventWriter has no Put for it; the serialization
  // helper's notes name the merger as the code that stores and reads it.
  virtual ulo::ResultCode Serialize(const OverflowEvent& event, SerializedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Serialize(const StorageCreatedEvent& event, SerializedEvent& out) noexcept = 0;

  // EventDeserializationHelper shows one way to pick the overload from the event's type id.
  // SerializationHelper::Deserialize checks the id itself and fails with kInvalidType on a
  // mismatch.
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, CompatibilityCheckStatusChangedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, UpdateRolledBackEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, UpdateCompletedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, UpdateInitiatedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, SsoCredentialsSynchronizedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, SsoCredentialsAvailableEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, AccessRecoverySucceededEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, AccessRecoveryStartedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, AccessRecoveryFailedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, AuthenticationDataAccountCredentialsChangedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, AuthenticationDataAccountChangedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, UserAuthenticationSucceededEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, UserAuthenticationFailedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, PrebootFinishedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, PrebootStartedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, DiskAuthenticationDataChangedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, DiskUnlockedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, DiskConversionAreaFailedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, DiskConversionStatusChangedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, DiskConversionStartedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, StorageCorruptedEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, OverflowEvent& out) noexcept = 0;
  virtual ulo::ResultCode Deserialize(const SerializedEvent& event, StorageCreatedEvent& out) noexcept = 0;
};

// Holds nothing but the static factory. Because out is written only on success, a failed call
// leaves any pointer already in out in place, so test the result code rather than out for null.
class EventSerializerCreator {
 public:
  // The serializer of the current blob format behind the interface; `out` changes only on
  // success.
  static ulo::ResultCode CreateEventSerializer(std::shared_ptr<IEventSerializer>& out) noexcept;
};

}  // namespace fde::audit
