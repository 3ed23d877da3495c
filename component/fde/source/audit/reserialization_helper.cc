/*
 * Implements both re-encoding paths. The blob path unwraps with the old serializer, re-encodes the
 * custom part through the event path, then wraps it with the new serializer.
 */
#include "audit/reserialization_helper.h"

#include "audit/traced_operation.h"

namespace fde::audit {

ulo::ResultCode ReserializationHelper::Reserialize(const ISerializer& oldSerializer, const ByteVector& blob,
                                                   const ISerializer& newSerializer, ByteVector& out) noexcept {
  const TracedOperation op("fde::audit::ReserializationHelper::Reserialize");
  // The input is decoded whole before the output is touched, so both may be one vector.
  SerializedEvent decoded;
  ULO_RETURN_IF_FAILED(op, SerializationHelper::Deserialize(oldSerializer, blob, decoded))
      << "Failed to deserialize base part";
  SerializedEvent converted;
  // An event type without a record fails here with kUnexpected, before out is written.
  ULO_RETURN_IF_FAILED(op, Reserialize(oldSerializer, decoded, newSerializer, converted))
      << "Failed to serialize base event";
  ByteVector local;
  ULO_RETURN_IF_FAILED(op, SerializationHelper::Serialize(newSerializer, converted, local))
      << "Failed to serialize base part";
  out = std::move(local);
  return op.Succeed();
}

ulo::ResultCode ReserializationHelper::Reserialize(const ISerializer& oldSerializer, const SerializedEvent& event,
                                                   const ISerializer& newSerializer, SerializedEvent& out) noexcept {
  const TracedOperation op("fde::audit::ReserializationHelper::Reserialize");
  // handler.output starts empty and is filled only if Handle<Record> succeeds for the event's
  // type.
  DeserializedEventHandler handler(newSerializer);
  ULO_RETURN_IF_FAILED(op, EventDeserializationHelper::DeserializeEvent(oldSerializer, event, handler))
      << "Failed to reserialize custom event";
  // The head passes through unchanged from the old event, since decoding leaves it untouched and
  // encoding copies it; only the custom part is re-encoded.
  out.head = handler.output.head;
  out.customPart = std::move(handler.output.customPart);
  return op.Succeed();
}

}  // namespace fde::audit
