#pragma once
// A copy of a password held as secure UTF-16 text, unit for unit (its terminator included).

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

// 0 or 0x80000041 with `target` unchanged.
inline ulo::ResultCode CopySecureText(const SecureText16& source, SecureText16& target) noexcept {
  SecureText16 copy;
  if (!source.empty()) {
    if (const ulo::ResultCode rc = copy.append(source.data(), source.data() + source.size()); ulo::Failed(rc))
      return rc;
  }
  target = std::move(copy);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core
