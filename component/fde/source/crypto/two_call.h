#pragma once
// The measuring convention of the crypto module, written once: a first call with a
// null buffer and size 0 learns the size (answered with 0x80000044 or success), a
// fresh vector of that size is allocated, and the second call fills it. The
// temporary is wiped (secure form) and freed on every path; the caller's output is
// replaced only on success.

#include <cstdint>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

enum class TwoCallStep { kNone, kMeasure, kAllocate, kCall, kResize };

struct TwoCallResult {
  ulo::ResultCode code = 0;
  TwoCallStep failedAt = TwoCallStep::kNone;
  // The size the measuring call reported and, after success, the size the second call
  // reported back.
  std::uint32_t measured = 0;
  std::uint32_t reported = 0;
};

// `call(buffer, &size)` makes one module call. `shrinkToReported`: after the second
// call the vector is cut to the size the module reported back (never grown).
template <class Traits, class Call>
TwoCallResult CallWithMeasuredBuffer(Call&& call, ulo_px::vector_t<unsigned char, Traits>& out,
                                     bool shrinkToReported = false) noexcept {
  TwoCallResult result;
  std::uint32_t size = 0;
  if (const CmResult rc = call(nullptr, &size); rc < 0 && rc != ulo::result::kBufferTooSmall) {
    result.code = rc;
    result.failedAt = TwoCallStep::kMeasure;
    return result;
  }
  result.measured = size;
  ulo_px::vector_t<unsigned char, Traits> temporary;
  if (const ulo::ResultCode rc = ResizeBytes(temporary, size); ulo::Failed(rc)) {
    result.code = rc;
    result.failedAt = TwoCallStep::kAllocate;
    return result;
  }
  std::uint32_t produced = size;
  if (const CmResult rc = call(temporary.data(), &produced); rc < 0) {
    result.code = rc;
    result.failedAt = TwoCallStep::kCall;
    return result;
  }
  result.reported = produced;
  if (shrinkToReported && produced < temporary.size()) {
    if (const ulo::ResultCode rc = ResizeBytes(temporary, produced); ulo::Failed(rc)) {
      result.code = rc;
      result.failedAt = TwoCallStep::kResize;
      return result;
    }
  }
  out = std::move(temporary);
  return result;
}

}  // namespace fde::crypto
