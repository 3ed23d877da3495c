#pragma once
// A sector stream given by reference, presented as the shared stream the container layer
// takes: a window over the whole parent (as long as the parent was when the holder was
// made). Releasing the holder releases the window, never the parent, which must outlive it.

#include <memory>

#include "audit/try_make_shared.h"
#include "component/ulo/util/trace/operation.h"
#include "streams/composition.h"
#include "streams/relative_sector_stream.h"
#include "streams/sector_stream.h"

namespace fde::audit::details {

template <class Stream, class Policy>
class SectorStreamHolder {
 public:
  explicit SectorStreamHolder(Stream& parent) noexcept : parent_(parent) {}

  ulo::ResultCode Init() noexcept {
    const ulo::trace::Function fn("fde::audit::details::SectorStreamHolder::Init");
    auto window = TryMakeShared<streams::RelativeSectorStream<Policy>>(parent_);
    ULO_FAIL_IF(fn, window == nullptr, ulo::result::kUnspecifiedError) << "Failed to create object";
    ULO_RETURN_IF_FAILED(fn, window->SetRange(Extent{0, parent_.GetStreamSize()})) << "Failed to set range";
    window_ = std::move(window);
    return 0;
  }

  // A read-only holder's window refuses writes (0x80000042).
  std::shared_ptr<streams::ISectorStream> GetStream() const noexcept { return window_; }

 private:
  Stream& parent_;
  std::shared_ptr<streams::RelativeSectorStream<Policy>> window_;
};

using WritableSectorStreamHolder = SectorStreamHolder<streams::ISectorStream, ulo_px::composition::reference>;
using ReadonlySectorStreamHolder =
    SectorStreamHolder<const streams::ISectorStream, ulo_px::composition::const_reference>;

}  // namespace fde::audit::details
