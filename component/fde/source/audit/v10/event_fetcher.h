#pragma once
// The fetcher of the current log format. It keeps only its area: every call opens the
// container, loads header and ring, makes one storage call, saves the header and closes
// the container; a call that fails before the save leaves the stored log as it was.

#include <memory>

#include "audit/ievent_fetcher.h"

namespace fde::audit::v10 {

class EventFetcher final : public IEventFetcher {
 public:
  // 0x80000046 for a null stream.
  ulo::ResultCode Init(const std::shared_ptr<streams::ISectorStream>& storage) noexcept;

  ulo::ResultCode GetFrontEvent(SerializedEvent& out) noexcept override;
  ulo::ResultCode PopFrontEvent() noexcept override;

 private:
  std::shared_ptr<streams::ISectorStream> storage_;
};

}  // namespace fde::audit::v10
