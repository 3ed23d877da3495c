/*
 * Implements the untemplated blob steps of SerializationHelper. Each makes one ISerializer call
 * into a local and, only once it succeeds, moves the result into the caller's output; Deserialize
 * copies the head and moves the custom part.
 */
#include "audit/serialization_helper.h"

namespace fde::audit {

ulo::ResultCode SerializationHelper::Serialize(const ISerializer& serializer, const SerializedEvent& event,
                                               ByteVector& blob) noexcept {
  const TracedOperation op("fde::audit::SerializationHelper::Serialize");
  ByteVector local;
  ULO_RETURN_IF_FAILED(op, serializer.Serialize(event.head, event.customPart, local)) << "Failed to serialize base part";
  blob = std::move(local);
  return op.Succeed();
}

ulo::ResultCode SerializationHelper::Deserialize(const ISerializer& serializer, const ByteVector& blob,
                                                 SerializedEvent& out) noexcept {
  const TracedOperation op("fde::audit::SerializationHelper::Deserialize");
  SerializedEvent local;
  ULO_RETURN_IF_FAILED(op, serializer.Deserialize(blob, local.head, local.customPart))
      << "Failed to deserialize base part";
  out.head = local.head;
  out.customPart = std::move(local.customPart);
  return op.Succeed();
}

}  // namespace fde::audit
