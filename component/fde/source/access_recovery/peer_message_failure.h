#pragma once
// The failure of a peer's message that could not be parsed: 0xa0220024, with the
// parser's own code in the trace as eight hexadecimal digits. Running out of memory
// is not the peer's fault and passes unchanged.

#include <cstdint>

#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery {

inline constexpr ulo::ResultCode kPeerMessageInvalid = static_cast<ulo::ResultCode>(0xa0220024);

inline ulo::ResultCode FailPeerMessage(const ulo::trace::Function& fn, const char* text,
                                       ulo::ResultCode reason) noexcept {
  if (reason == ulo::result::kOutOfMemory) return fn.Fail(reason) << "Not enough memory";
  auto line = fn.Fail(kPeerMessageInvalid);
  line << text;
  if (line) line.record().AppendNumber(static_cast<std::uint32_t>(reason), 16, 8, '0');
  return line;
}

}  // namespace fde::access_recovery
