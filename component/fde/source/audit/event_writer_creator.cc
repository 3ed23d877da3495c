/*
 * Allocates a v10::EventWriter<3>, initialises it over the given sector stream and time provider,
 * and publishes it through `out` only when both steps succeed.
 */
#include "audit/event_writer_creator.h"

#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"
#include "audit/v10/event_writer.h"

namespace fde::audit {

ulo::ResultCode EventWriterCreator::CreateEventWriter(const std::shared_ptr<streams::ISectorStream>& storage,
                                                      const std::shared_ptr<system::DatetimeProvider>& timeProvider,
                                                      std::shared_ptr<IEventWriter>* out) noexcept {
  const TracedOperation op("fde::audit::EventWriterCreator::CreateEventWriter");
  auto writer = TryMakeShared<v10::EventWriter<3>>();
  ULO_FAIL_IF(op, writer == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  // Init's failure code is returned as it is; the half-built writer is then dropped and `*out`
  // keeps its previous value.
  ULO_RETURN_IF_FAILED(op, writer->Init(storage, timeProvider)) << "Failed to initialize object";
  *out = std::move(writer);
  return op.Succeed();
}

}  // namespace fde::audit
