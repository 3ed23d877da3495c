#pragma once
// Text helper of the facade: a framework text copied unit by unit.

#include "auth/core/common/byte_strings.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade::local {

// `target` becomes the text of `source` with a terminator of its own; a source without
// storage gives an empty text. 0 or 0x80000041 with `target` unchanged.
inline ulo::ResultCode CopyString(const ulo_px::string16_t& source, ulo_px::string16_t& target) noexcept {
  if (&source == &target) return ulo::result::kNoError;
  ulo_px::string16_t copy;
  if (const ulo::ResultCode rc = core::AppendUnits(copy, source.data(), source.data() + source.size());
      ulo::Failed(rc))
    return rc;
  target = std::move(copy);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::local
