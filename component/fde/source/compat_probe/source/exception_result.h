#pragma once
// The catch-all of an operation: the exception in flight as a result code, with the
// framework's one error record about it, headed like a failed-call line of `fn`.
// Call it only inside a catch handler.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace compat_probe {

ulo::ResultCode ResultFromExceptionInFlight(const ulo::trace::Function& fn,
                                            std::uint32_t line = __builtin_LINE()) noexcept;

}  // namespace compat_probe
