#pragma once
// An operation whose BEGIN line carries its arguments ("BEGIN Path: '...'") and whose END
// line may carry a word on the outcome after the code: the file helpers name what they touch
// in the entry line itself, so that a failure further down can be matched to its file without
// the arguments being traced twice.

#include <cstdint>
#include <string>
#include <string_view>

#include "component/ulo/util/trace/operation.h"

namespace fde::system::detail {

class DetailedOperation : public ulo::trace::Function {
 public:
  // `details(line)` appends the arguments after "BEGIN".
  template <class Details>
  DetailedOperation(std::string_view qualifiedName, ulo::trace::TracerRef tracer, Details&& details,
                    std::uint32_t line = __builtin_LINE()) noexcept
      : Function(qualifiedName, tracer), line_(line) {
    ulo::trace::Line entry(this->tracer(), ulo::trace_level::kInfo, [&](ulo::trace::Line& out) {
      out << "fde_pdk\t" << name() << "(" << line_ << ")\tBEGIN";
      details(out);
    });
  }
  DetailedOperation(const DetailedOperation&) = delete;
  DetailedOperation& operator=(const DetailedOperation&) = delete;
  ~DetailedOperation() {
    ulo::trace::Line exit(tracer(), ulo::trace_level::kInfo, [&](ulo::trace::Line& out) {
      out << "fde_pdk\t" << name() << "(" << line_ << ")\tEND: " << ulo::trace::Code(result) << endSuffix_;
    });
  }

  // Text written right after the code in the END line.
  void SetEndSuffix(std::string suffix) noexcept { endSuffix_ = std::move(suffix); }

  ulo::ResultCode Return(ulo::ResultCode code) noexcept {
    result = code;
    return code;
  }
  ulo::trace::ReturnLine Fail(ulo::trace::Status status, ulo::TraceLevel level = ulo::trace_level::kError,
                              std::uint32_t line = __builtin_LINE()) noexcept {
    result = status.AsResult();
    return Function::Fail(status, level, line);
  }

  ulo::ResultCode result = 0;

 private:
  std::uint32_t line_;
  std::string endSuffix_;
};

}  // namespace fde::system::detail
