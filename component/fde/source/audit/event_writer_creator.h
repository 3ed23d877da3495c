#pragma once
// Makes the writer of the current log format over an audit-log area.

#include <memory>

#include "audit/ievent_writer.h"
#include "streams/sector_stream.h"
#include "system/datetime_provider.h"

namespace fde::audit {

class EventWriterCreator {
 public:
  // `*out` changes only on success.
  static ulo::ResultCode CreateEventWriter(const std::shared_ptr<streams::ISectorStream>& storage,
                                           const std::shared_ptr<system::DatetimeProvider>& timeProvider,
                                           std::shared_ptr<IEventWriter>* out) noexcept;
};

}  // namespace fde::audit
