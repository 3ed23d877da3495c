/*
 * Builds the event serializer over the serializer for v10::persistent::kFormatVersion. It also
 * implements the two forwarding routines, which hand each record to EncodeCustomPart or
 * DecodeCustomPart with the held serializer.
 */
#include "audit/event_serializer.h"

#include <new>

#include "audit/serialization_helper.h"
#include "audit/serializer_creator.h"
#include "audit/traced_operation.h"
#include "audit/v10/persistent.h"

namespace fde::audit {

// Always returns 0 and replaces any serializer held before.
ulo::ResultCode EventSerializer::Init(std::shared_ptr<ISerializer> serializer) noexcept {
  serializer_ = std::move(serializer);
  return 0;
}

template <class Record>
ulo::ResultCode EventSerializer::SerializeEvent(const Record& event, SerializedEvent& out) noexcept {
  // The trace name is the same for every record type.
  const TracedOperation op("fde::audit::EventSerializer::Serialize");
  ULO_RETURN_IF_FAILED(op, EncodeCustomPart(*serializer_, event, out)) << "Failed to serialize event";
  return op.Succeed();
}

template <class Record>
ulo::ResultCode EventSerializer::DeserializeEvent(const SerializedEvent& event, Record& out) noexcept {
  const TracedOperation op("fde::audit::EventSerializer::Deserialize");
  ULO_RETURN_IF_FAILED(op, DecodeCustomPart(*serializer_, event, out)) << "Failed to deserialize event";
  return op.Succeed();
}

ulo::ResultCode EventSerializerCreator::CreateEventSerializer(std::shared_ptr<IEventSerializer>& out) noexcept {
  const TracedOperation op("fde::audit::EventSerializerCreator::CreateEventSerializer");
  std::shared_ptr<ISerializer> serializer;
  ULO_RETURN_IF_FAILED(op, SerializerCreator::CreateSerializer(v10::persistent::kFormatVersion, serializer))
      << "Failed to create serializer";
  std::shared_ptr<EventSerializer> created;
  // The function is noexcept, so an allocation failure is caught here and reported as
  // kUnspecifiedError, with out left untouched.
  try {
    created = std::make_shared<EventSerializer>();
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to allocate object";
  }
  // Init's result is not checked; it returns 0 in every case.
  created->Init(std::move(serializer));
  out = std::move(created);
  return op.Succeed();
}

}  // namespace fde::audit
