#pragma once
// The metadata code's own trace forms beside the shared ones of the framework: the first
// cause of a failure is written once, where it is found, as a critical note
//   name "(" line "): Root Cause Error: '" text "'."
// and the callers up the chain add their ordinary failed-call lines.

#include <cstdint>

#include "component/ulo/util/trace/operation.h"

namespace fde::metadata::detail {

// Writes the root-cause note; the text after the call is the cause. Close it with EndCause:
//   return RootCause(fn, __LINE__) << "Metafile is invalid" << EndCause(code);
class RootCauseLine {
 public:
  RootCauseLine(const ulo::trace::Function& fn, std::uint32_t line) noexcept
      : line_(fn.Note(ulo::trace_level::kCritical, line)) {
    line_ << "Root Cause Error: '";
  }
  template <class T>
  RootCauseLine& operator<<(const T& value) noexcept {
    line_ << value;
    return *this;
  }
  ~RootCauseLine() { line_ << "'."; }

 private:
  ulo::trace::Line line_;
};

// Writes "Root Cause Error: '<text>'." and returns `code`.
inline ulo::ResultCode RootCause(const ulo::trace::Function& fn, ulo::ResultCode code, const char* text,
                                 std::uint32_t line = __builtin_LINE()) noexcept {
  RootCauseLine(fn, line) << text;
  return code;
}

}  // namespace fde::metadata::detail
