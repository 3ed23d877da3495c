#pragma once
// An operation whose BEGIN or END line carries more text after its fixed part
// ("BEGIN forced 1", "END: 0x00000000 User skipped preboot tests"). Otherwise it is used
// like ulo::trace::Operation, with the same check-and-return macros.

#include <cstdint>
#include <string_view>

#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/operation.h"

class TracedOperation : public ulo::trace::Function {
 public:
  explicit TracedOperation(std::string_view qualified_name, std::string_view begin_text = {},
                           std::uint32_t line = __builtin_LINE()) noexcept
      : Function(qualified_name), line_(line) {
    HeadLine() << "BEGIN" << begin_text;
  }
  TracedOperation(const TracedOperation&) = delete;
  TracedOperation& operator=(const TracedOperation&) = delete;
  ~TracedOperation() {
    ulo::trace::Line end = HeadLine();
    end << "END: " << ulo::trace::Code(result) << end_text_;
    if (!end_text16_.empty()) end << end_text16_;
  }

  ulo::ResultCode Return(ulo::ResultCode code) noexcept {
    result = code;
    return code;
  }
  // Returns `code` with `text` after the END line's code.
  ulo::ResultCode Return(ulo::ResultCode code, std::string_view text) noexcept {
    end_text_ = text;
    return Return(code);
  }
  // Wide text after the END line's code (taken at the end, so the caller keeps it alive).
  void SetEndText(std::string_view text, const ulo::types::wstring_t& wide) noexcept {
    end_text_ = text;
    end_text16_ = std::u16string_view(wide.data(), wide.size());
  }

  ulo::trace::ReturnLine Fail(ulo::trace::Status status, ulo::TraceLevel level = ulo::trace_level::kError,
                              std::uint32_t line = __builtin_LINE()) noexcept {
    result = status.AsResult();
    return Function::Fail(status, level, line);
  }

  ulo::ResultCode result = 0;

 private:
  ulo::trace::Line HeadLine() const noexcept {
    return ulo::trace::Line(tracer(), ulo::trace_level::kInfo, [&](ulo::trace::Line& out) {
      out << "fde_pdk\t" << name() << "(" << line_ << ")\t";
    });
  }

  std::uint32_t line_;
  std::string_view end_text_;
  std::u16string_view end_text16_;
};
