/*
 * Maps IEventSerializer's per-type virtual calls onto two private templates. There are 23
 * Serialize and 23 Deserialize overrides, one for each EventType record, and each hands its record
 * to SerializeEvent or DeserializeEvent. Those templates deduce the record type and pass it on to
 * the encoder or decoder together with serializer_. EventSerializerCreator makes the object and
 * calls Init before handing it out.
 */
#pragma once
// The event serializer over the serializer of the current blob format, which it keeps for
// its whole life. Every overload forwards to one routine per direction.

#include <memory>

#include "audit/ievent_serializer.h"
#include "audit/iserializer.h"

namespace fde::audit {

// Every overloaded call dereferences serializer_, so an object must go through Init with a
// non-null serializer before any Serialize or Deserialize; the creator is the only shown path that
// does so.
class EventSerializer final : public IEventSerializer {
 public:
  // Called once, by the creator.
  ulo::ResultCode Init(std::shared_ptr<ISerializer> serializer) noexcept;

  // The record's static type picks the override at compile time. The list starts at the highest
  // type id, 24, and mostly runs downward from there.
  ulo::ResultCode Serialize(const CompatibilityCheckStatusChangedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const UpdateRolledBackEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const UpdateCompletedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const UpdateInitiatedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // The two SSO records, types 20 and 19.
  ulo::ResultCode Serialize(const SsoCredentialsSynchronizedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const SsoCredentialsAvailableEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // The access-recovery trio breaks the falling order: succeeded is type 17, started 16 and failed
  // 18.
  ulo::ResultCode Serialize(const AccessRecoverySucceededEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const AccessRecoveryStartedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const AccessRecoveryFailedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // Each of these is marked override, so it needs a matching virtual in IEventSerializer; a new
  // record type needs a Serialize and a Deserialize added on both sides.
  ulo::ResultCode Serialize(const AuthenticationDataAccountCredentialsChangedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const AuthenticationDataAccountChangedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // Succeeded (type 12) comes before failed (type 13) here, the other break in the order.
  ulo::ResultCode Serialize(const UserAuthenticationSucceededEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const UserAuthenticationFailedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const PrebootFinishedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const PrebootStartedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const DiskAuthenticationDataChangedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const DiskUnlockedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const DiskConversionAreaFailedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // Disk conversion status changed is type 6 and started is type 4, with nothing for type 5
  // between them.
  ulo::ResultCode Serialize(const DiskConversionStatusChangedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const DiskConversionStartedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // Corrupted (type 2) sits before overflow (type 3); type 5 has no record and so no overload.
  ulo::ResultCode Serialize(const StorageCorruptedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  ulo::ResultCode Serialize(const OverflowEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }
  // StorageCreated, type 1, ends the list: 23 overloads in all, one per EventType value.
  ulo::ResultCode Serialize(const StorageCreatedEvent& event, SerializedEvent& out) noexcept override {
    return SerializeEvent(event, out);
  }

  // Deserialize fills the caller's record; what the record holds after a failed decode depends on
  // DecodeCustomPart alone, since the forwarding adds no reset.
  ulo::ResultCode Deserialize(const SerializedEvent& event, CompatibilityCheckStatusChangedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, UpdateRolledBackEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, UpdateCompletedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, UpdateInitiatedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, SsoCredentialsSynchronizedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, SsoCredentialsAvailableEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, AccessRecoverySucceededEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, AccessRecoveryStartedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, AccessRecoveryFailedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  // The deserialize list keeps the same order as the serialize list, so a missing type shows as a
  // gap when the two are compared.
  ulo::ResultCode Deserialize(const SerializedEvent& event, AuthenticationDataAccountCredentialsChangedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, AuthenticationDataAccountChangedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, UserAuthenticationSucceededEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, UserAuthenticationFailedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, PrebootFinishedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, PrebootStartedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, DiskAuthenticationDataChangedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, DiskUnlockedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, DiskConversionAreaFailedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, DiskConversionStatusChangedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, DiskConversionStartedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, StorageCorruptedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, OverflowEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }
  ulo::ResultCode Deserialize(const SerializedEvent& event, StorageCreatedEvent& out) noexcept override {
    return DeserializeEvent(event, out);
  }

 private:
  // The body sits beside EventSerializerCreator; it traces the call and forwards to
  // EncodeCustomPart, only reading the record.
  template <class Record>
  ulo::ResultCode SerializeEvent(const Record& event, SerializedEvent& out) noexcept;
  // Mirror of SerializeEvent that forwards to DecodeCustomPart; the serialized event is only read.
  template <class Record>
  ulo::ResultCode DeserializeEvent(const SerializedEvent& event, Record& out) noexcept;

  // Set by Init and read by both templates through a dereference with no null check.
  std::shared_ptr<ISerializer> serializer_;
};

}  // namespace fde::audit
