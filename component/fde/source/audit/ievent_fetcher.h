#pragma once
// Reads a disk's audit log from the front: GetFrontEvent gives the oldest stored event
// (head and encoded custom part) and leaves it where it is; PopFrontEvent drops it. Each
// call is one complete transaction on the log.

#include <memory>

#include "audit/serialized_event.h"
#include "component/ulo/result/result_code.h"
#include "streams/sector_stream.h"

namespace fde::audit {

class IEventFetcher {
 public:
  virtual ~IEventFetcher() = default;
  // `out` changes only on success; 0x8000006A on an empty log.
  virtual ulo::ResultCode GetFrontEvent(SerializedEvent& out) noexcept = 0;
  // Succeeds on an empty log as well.
  virtual ulo::ResultCode PopFrontEvent() noexcept = 0;
};

class EventFetcherCreator {
 public:
  // The fetcher of the current log format over an audit-log area; `*out` changes only on
  // success.
  static ulo::ResultCode CreateEventFetcher(const std::shared_ptr<streams::ISectorStream>& storage,
                                            std::shared_ptr<IEventFetcher>* out) noexcept;
};

}  // namespace fde::audit
