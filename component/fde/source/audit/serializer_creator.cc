/*
 * Builds the serializer for an event-blob format version. Only the v10 persistent format version
 * is accepted, and a failed allocation becomes a result code rather than an exception escaping
 * this noexcept call.
 */
#include "audit/serializer_creator.h"

#include <new>

#include "audit/traced_operation.h"
#include "audit/v10/persistent.h"
#include "audit/v10/serializer.h"

namespace fde::audit {

ulo::ResultCode SerializerCreator::CreateSerializer(std::uint32_t version, std::shared_ptr<ISerializer>& out) noexcept {
  const TracedOperation op("fde::audit::SerializerCreator::CreateSerializer");
  ULO_FAIL_IF(op, version != v10::persistent::kFormatVersion, ulo::result::kInvalidVersion)
      << "Invalid version:" << ulo::trace::Code(version);
  std::shared_ptr<ISerializer> created;
  try {
    created = std::make_shared<v10::Serializer>();
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to allocate object";
  }
  // `out` is assigned only here, after construction succeeded, so every failure path leaves the
  // caller's pointer unchanged.
  out = std::move(created);
  return op.Succeed();
}

}  // namespace fde::audit
