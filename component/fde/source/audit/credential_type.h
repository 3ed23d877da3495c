#pragma once
// The credential type an audit event stores, and the conversion of the caller's value.

#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::audit {

enum class CredentialType : std::uint32_t {
  kNone = 0,
  kPassword = 1,
  kToken = 2,
  kOther = 4,
};

// 0, 1 and 2 keep their value and 128 becomes 4; anything else is refused with 0x80000040
// and `stored` is left as it was.
ulo::ResultCode ConvertCredentialType(std::uint32_t callerType, CredentialType& stored) noexcept;

}  // namespace fde::audit
