#include "compat_probe/source/exception_result.h"

#include <string>

#include "component/ulo/result/current_exception.h"

namespace compat_probe {

ulo::ResultCode ResultFromExceptionInFlight(const ulo::trace::Function& fn, std::uint32_t line) noexcept {
  try {
    std::string prefix = "fde_pdk\t";
    prefix.append(fn.name());
    prefix += "(" + std::to_string(line) + ") returned";
    return ulo::ResultFromCurrentException(fn.tracer(), prefix.c_str());
  } catch (...) {
    // No room even for the prefix: the code without it.
  }
  return ulo::ResultFromCurrentException(fn.tracer(), nullptr);
}

}  // namespace compat_probe
