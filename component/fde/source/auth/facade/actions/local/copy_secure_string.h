#pragma once
// Text helpers of the facade: a NUL-terminated UTF-16 text copied into wipe-on-free storage.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade::local {

// `target` becomes the units of `source` before its terminator, followed by a terminator of
// its own; a source with no units gives an empty target. 0 or 0x80000041 with `target`
// unchanged.
inline ulo::ResultCode CopySecureString(const core::SecureText16& source, core::SecureText16& target) noexcept {
  core::SecureText16 copy;
  if (!source.empty()) {
    std::size_t length = 0;
    while (length < source.size() && source[length] != u'\0') ++length;
    if (ulo::ResultCode rc = copy.reserve(length + 1); ulo::Failed(rc)) return rc;
    if (length != 0) {
      if (ulo::ResultCode rc = copy.append(source.data(), source.data() + length); ulo::Failed(rc)) return rc;
    }
    if (ulo::ResultCode rc = copy.append(u'\0'); ulo::Failed(rc)) return rc;
  }
  target = std::move(copy);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::local
