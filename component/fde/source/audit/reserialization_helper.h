#pragma once
// Re-encoding of stored events from one blob format into another, as a log migration
// needs it: every event is decoded completely into its typed record and encoded again, so
// the result holds exactly the fields its decoder read (surplus bytes are dropped) and the
// new format's header.

#include <cstdint>

#include "audit/events.h"
#include "audit/iserializer.h"
#include "audit/serialization_helper.h"
#include "audit/serialized_event.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit {

// Hands a serialized event to `handler.template Handle<Record>(serializer, event)` for the
// record type of its type id; 0x80000040 for a type without a record (0, 5, above 24).
class EventDeserializationHelper {
 public:
  template <class Handler>
  static ulo::ResultCode DeserializeEvent(const ISerializer& serializer, const SerializedEvent& event,
                                          Handler& handler) noexcept {
    const ulo::trace::Function fn("fde::audit::EventDeserializationHelper::DeserializeEvent");
    fn.Note() << "Event ID:" << event.head.eventId << ", Type:" << event.head.type;
    ulo::ResultCode rc = ulo::result::kUnexpected;
    bool handled = false;
    // The order in which the ids are tried is kept as it has always been.
    const auto try_type = [&](auto record) {
      using Record = decltype(record);
      if (handled || event.head.type != TypeIdOf<Record>()) return;
      handled = true;
      rc = handler.template Handle<Record>(serializer, event);
    };
    try_type(StorageCreatedEvent{});
    try_type(StorageCorruptedEvent{});
    try_type(OverflowEvent{});
    try_type(DiskConversionStartedEvent{});
    try_type(DiskConversionStatusChangedEvent{});
    try_type(DiskConversionAreaFailedEvent{});
    try_type(DiskUnlockedEvent{});
    try_type(DiskAuthenticationDataChangedEvent{});
    try_type(PrebootStartedEvent{});
    try_type(PrebootFinishedEvent{});
    try_type(UserAuthenticationFailedEvent{});
    try_type(UserAuthenticationSucceededEvent{});
    try_type(AuthenticationDataAccountChangedEvent{});
    try_type(AuthenticationDataAccountCredentialsChangedEvent{});
    try_type(AccessRecoveryStartedEvent{});
    try_type(AccessRecoverySucceededEvent{});
    try_type(AccessRecoveryFailedEvent{});
    try_type(SsoCredentialsAvailableEvent{});
    try_type(SsoCredentialsSynchronizedEvent{});
    try_type(UpdateInitiatedEvent{});
    try_type(UpdateCompletedEvent{});
    try_type(UpdateRolledBackEvent{});
    try_type(CompatibilityCheckStatusChangedEvent{});
    if (!handled) {
      return fn.Fail(ulo::result::kUnexpected) << "Unexpected event type:" << event.head.type << ".";
    }
    fn.End(rc);
    return rc;
  }
};

class ReserializationHelper {
 public:
  // A blob of the old format into one of the new; `out` may be `blob` itself.
  static ulo::ResultCode Reserialize(const ISerializer& oldSerializer, const ByteVector& blob,
                                     const ISerializer& newSerializer, ByteVector& out) noexcept;
  // A serialized event decoded with the old serializer into one whose custom part is in the
  // new format; `out` changes only on success.
  static ulo::ResultCode Reserialize(const ISerializer& oldSerializer, const SerializedEvent& event,
                                     const ISerializer& newSerializer, SerializedEvent& out) noexcept;

  // Decodes the event into its record with the given (old) serializer and encodes it again
  // with the handler's (new) one into `output`.
  class DeserializedEventHandler {
   public:
    explicit DeserializedEventHandler(const ISerializer& newSerializer) noexcept : serializer_(newSerializer) {}

    template <EventRecord Record>
    ulo::ResultCode Handle(const ISerializer& oldSerializer, const SerializedEvent& event) noexcept {
      Record record;
      if (const ulo::ResultCode rc = SerializationHelper::Deserialize(oldSerializer, event, record); ulo::Failed(rc)) {
        return rc;
      }
      return SerializationHelper::Serialize(serializer_, record, output);
    }

    SerializedEvent output;

   private:
    const ISerializer& serializer_;
  };
};

}  // namespace fde::audit
