#pragma once
// The end of a cycle on the audit container, whose commit point is the sealing of the
// master volume inside the flush. When the seal was written and only what follows failed
// (replicating to the other volume, which the next open repairs, or the closing), the
// changes are durable: the failure is traced and the cycle reported as done, so that a
// caller neither abandons work whose log is sound nor repeats a change that was made (a
// second removal would drop another event).

#include <cstdint>

#include "audit/ft/container.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit::ft::v10 {

inline ulo::ResultCode CloseCommitted(WriteableContainer& container, const ulo::trace::Function& fn,
                                      std::uint32_t line = __builtin_LINE()) noexcept {
  bool committed = false;
  const ulo::ResultCode rc = container.Close(&committed);
  if (ulo::Succeeded(rc)) return 0;
  if (!committed) return fn.Fail(rc, ulo::trace_level::kError, line) << "Failed to close container";
  fn.Failed(rc, ulo::trace_level::kError, line) << "Failed to close container";
  return 0;
}

}  // namespace fde::audit::ft::v10
