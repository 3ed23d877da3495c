#pragma once
// The catch-all at the end of an operation: the exception in flight becomes the operation's
// result code, with the framework's one error record about it, headed like a failed-call
// line of `fn` ("fde_pdk\t" name "(" line ") returned"). The name is never cut, however
// long. Call it only inside a catch handler:
//
//   } catch (...) {
//     return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
//   }

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace ulo::trace {

ResultCode ResultFromExceptionInFlight(const Function& fn, std::uint32_t line = __builtin_LINE()) noexcept;

}  // namespace ulo::trace
