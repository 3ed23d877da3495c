#pragma once
// The texts that logs and messages print for the framework's result codes.

#include <string_view>

#include "component/ulo/result/result_code.h"

namespace ulo {

// Never empty: a code without a text of its own gives "Unknown result code". The view refers
// to a static NUL-terminated text; callers copy it.
std::string_view GetResultCodeText(ResultCode code) noexcept;

}  // namespace ulo
