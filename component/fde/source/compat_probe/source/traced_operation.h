#pragma once
// An operation of the program whose BEGIN or END line carries more text after its fixed part
// ("BEGIN forced 1", "END: 0x00000000 User skipped preboot tests"): the framework's detailed
// operation, with BEGIN written at once.

#include <cstdint>
#include <string_view>

#include "component/ulo/util/trace/operation.h"

class TracedOperation : public ulo::trace::DetailedOperation {
 public:
  explicit TracedOperation(std::string_view qualified_name, std::string_view begin_text = {},
                           std::uint32_t line = __builtin_LINE()) noexcept
      : DetailedOperation(qualified_name, {}, line) {
    Begin() << begin_text;
  }

  using DetailedOperation::Return;
  // Returns `code` with `text` after the END line's code.
  ulo::ResultCode Return(ulo::ResultCode code, std::string_view text) noexcept {
    EndSuffix() << text;
    return Return(code);
  }
};
