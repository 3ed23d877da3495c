#pragma once
// What an exception caught by a loader operation means for its result: only a failed
// allocation is out of memory; anything else is an unspecified failure. Call it only inside
// a catch handler; the failure line names the handler's line:
//
//   } catch (...) {
//     return FailCaughtException(op);
//   }

#include <cstdint>
#include <new>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::uefi {

// `scope` is the function's ulo::trace::Function or Operation (whose result the code becomes).
template <class Scope>
ulo::ResultCode FailCaughtException(Scope& scope, std::uint32_t line = __builtin_LINE()) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return scope.Fail(ulo::result::kOutOfMemory, ulo::trace_level::kError, line) << "Out of memory";
  } catch (...) {
    return scope.Fail(ulo::result::kUnspecifiedError, ulo::trace_level::kError, line) << "Unexpected exception";
  }
}

}  // namespace fde::boot::uefi
