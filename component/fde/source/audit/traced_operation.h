#pragma once
// The audit operations' tracing shape: "BEGIN" on entry, one line per failure, and
// "END: " only when the operation succeeds (a failure's own line closes it).

#include <cstdint>
#include <string_view>

#include "component/ulo/util/trace/operation.h"

namespace fde::audit {

class TracedOperation : public ulo::trace::Function {
 public:
  explicit TracedOperation(std::string_view qualifiedName, std::uint32_t line = __builtin_LINE()) noexcept
      : Function(qualifiedName), line_(line) {
    Begin(ulo::trace_level::kInfo, line_);
  }
  TracedOperation(const TracedOperation&) = delete;
  TracedOperation& operator=(const TracedOperation&) = delete;

  // "END: 0x00000000", and 0 to return.
  ulo::ResultCode Succeed() const noexcept {
    End(0, ulo::trace_level::kInfo, line_);
    return 0;
  }

 private:
  std::uint32_t line_;
};

}  // namespace fde::audit
