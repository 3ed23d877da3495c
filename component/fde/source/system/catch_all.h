#pragma once
// The catch-all at the end of an operation: the exception in flight becomes the operation's
// result code, with one error record that names the function and the line.

#include <cstdint>
#include <cstdio>
#include <string>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::system::detail {

inline ulo::ResultCode ResultFromCurrentException(const ulo::trace::Function& fn,
                                                  std::uint32_t line = __builtin_LINE()) noexcept {
  char prefix[256];
  std::snprintf(prefix, sizeof(prefix), "fde_pdk\t%.*s(%u) returned", static_cast<int>(fn.name().size()),
                fn.name().data(), line);
  return ulo::ResultFromCurrentException(fn.tracer(), prefix);
}

}  // namespace fde::system::detail
