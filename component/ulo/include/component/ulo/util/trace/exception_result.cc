#include "component/ulo/util/trace/exception_result.h"

#include <string>

#include "component/ulo/result/current_exception.h"

namespace ulo::trace {

ResultCode ResultFromExceptionInFlight(const Function& fn, std::uint32_t line) noexcept {
  try {
    std::string prefix = "fde_pdk\t";
    prefix.append(fn.name());
    prefix += "(" + std::to_string(line) + ") returned";
    return ResultFromCurrentException(fn.tracer(), prefix.c_str());
  } catch (...) {
    // No room even for the prefix: the code without it.
  }
  return ResultFromCurrentException(fn.tracer(), nullptr);
}

}  // namespace ulo::trace
