#pragma once
// The conversions between typed event records, serialized events and blobs, each over the
// serializer of the log's format:
//
//   record  --Serialize-->  SerializedEvent  --Serialize-->  blob
//   record <--Deserialize-- SerializedEvent <--Deserialize-- blob
//
// plus the two whole conversions that chain both steps. Every operation leaves its output
// untouched on failure.

#include "audit/events.h"
#include "audit/iserializer.h"
#include "audit/serialized_event.h"
#include "audit/traced_operation.h"

namespace fde::audit {

// The custom-part steps without tracing, shared with the public event serializer: the head
// is copied as it is, whatever type id it carries.
template <EventRecord Record>
ulo::ResultCode EncodeCustomPart(const ISerializer& serializer, const Record& record, SerializedEvent& out) noexcept {
  SerializedEvent local;
  local.head = static_cast<const BaseEvent&>(record);
  if (const ulo::ResultCode rc = serializer.Serialize(record, local.customPart); ulo::Failed(rc)) return rc;
  out.head = local.head;
  out.customPart = std::move(local.customPart);
  return 0;
}

// The local record starts fresh: the decoders' minimal sizes count on its empty strings.
template <EventRecord Record>
ulo::ResultCode DecodeCustomPart(const ISerializer& serializer, const SerializedEvent& event, Record& out) noexcept {
  Record local;
  static_cast<BaseEvent&>(local) = event.head;
  if (const ulo::ResultCode rc = serializer.Deserialize(event.customPart, local); ulo::Failed(rc)) return rc;
  out = std::move(local);
  return 0;
}

class SerializationHelper {
 public:
  // Record to serialized event.
  template <EventRecord Record>
  static ulo::ResultCode Serialize(const ISerializer& serializer, const Record& record, SerializedEvent& out) noexcept {
    const TracedOperation op("fde::audit::SerializationHelper::Serialize");
    ULO_RETURN_IF_FAILED(op, EncodeCustomPart(serializer, record, out)) << "Failed to serialize custom part";
    return op.Succeed();
  }

  // Serialized event to blob.
  static ulo::ResultCode Serialize(const ISerializer& serializer, const SerializedEvent& event, ByteVector& blob) noexcept;

  // Blob to serialized event.
  static ulo::ResultCode Deserialize(const ISerializer& serializer, const ByteVector& blob, SerializedEvent& out) noexcept;

  // Serialized event to record; the event must be of the record's type (0x8000005D).
  template <EventRecord Record>
  static ulo::ResultCode Deserialize(const ISerializer& serializer, const SerializedEvent& event, Record& out) noexcept {
    const TracedOperation op("fde::audit::SerializationHelper::Deserialize");
    ULO_FAIL_IF(op, event.head.type != TypeIdOf<Record>(), ulo::result::kInvalidType)
        << "Invalid event type! Expected:" << TypeIdOf<Record>() << ", Provided:" << event.head.type;
    ULO_RETURN_IF_FAILED(op, DecodeCustomPart(serializer, event, out)) << "Failed to deserialize custom part";
    return op.Succeed();
  }

  // Record to blob, as the event writer and the merger store it.
  template <EventRecord Record>
  static ulo::ResultCode Serialize(const ISerializer& serializer, const Record& record, ByteVector& blob) noexcept {
    const TracedOperation op("fde::audit::SerializationHelper::Serialize");
    SerializedEvent event;
    ULO_RETURN_IF_FAILED(op, Serialize(serializer, record, event)) << "Failed to serialize custom part";
    ByteVector local;
    ULO_RETURN_IF_FAILED(op, Serialize(serializer, event, local)) << "Failed to serialize base part";
    blob = std::move(local);
    return op.Succeed();
  }

  // Blob to record, as the merger reads a stored overflow record.
  template <EventRecord Record>
  static ulo::ResultCode Deserialize(const ISerializer& serializer, const ByteVector& blob, Record& out) noexcept {
    const TracedOperation op("fde::audit::SerializationHelper::Deserialize");
    SerializedEvent event;
    ULO_RETURN_IF_FAILED(op, Deserialize(serializer, blob, event)) << "Failed to deserialize base part";
    Record local;
    ULO_RETURN_IF_FAILED(op, Deserialize(serializer, event, local)) << "Failed to deserialize custom part";
    out = std::move(local);
    return op.Succeed();
  }
};

}  // namespace fde::audit
