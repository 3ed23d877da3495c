#pragma once
// The traced steps every wrapper of a crypto-module object goes through, written once:
// filling a measured buffer (each failed step with its own line), creating an object
// in a context buffer the module builds it in, and destroying it. The wrappers keep
// their own qualified names and texts; only the sequence lives here.

#include <cstdint>
#include <string_view>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/secure_vector.h"
#include "crypto/two_call.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

// The failure lines of a measured call that differ between entries.
struct MeasuredCallTexts {
  const char* measure;  // the measuring call failed
  const char* call;     // the filling call failed
};

// `call(buffer, &size)` through the measuring convention into `out`, which is replaced
// only on success; a failed step is traced on `fn` and its code returned.
template <class Traits, class Call>
ulo::ResultCode FillMeasured(const ulo::trace::Function& fn, ulo_px::vector_t<unsigned char, Traits>& out,
                             MeasuredCallTexts texts, Call&& call, bool shrinkToReported = false) noexcept {
  const TwoCallResult r = CallWithMeasuredBuffer(std::forward<Call>(call), out, shrinkToReported);
  switch (r.failedAt) {
    case TwoCallStep::kNone:
      return 0;
    case TwoCallStep::kMeasure:
      return fn.Fail(r.code) << texts.measure;
    case TwoCallStep::kAllocate:
      return fn.Fail(r.code) << "Failed to allocate buffer";
    case TwoCallStep::kCall:
      return fn.Fail(r.code) << texts.call;
    case TwoCallStep::kResize:
      break;
  }
  return fn.Fail(r.code) << "Failed to resize";
}

// Creates a module object: `create(buffer, &size, &handle)` is the creating entry with
// its own inputs bound. The module builds the object inside `context`, so the pair is
// stored together and only on success; an object already held stays (0x8000006A).
template <class Create>
ulo::ResultCode CreateModuleObject(const ulo::trace::Function& fn, CmHandle& handle, SecureByteVector& context,
                                   const char* measureFailure, Create&& create) noexcept {
  ULO_FAIL_IF(fn, handle != 0, ulo::result::kInvalidState) << "Already initialized";
  CmHandle created = 0;
  if (const ulo::ResultCode rc =
          FillMeasured(fn, context, {measureFailure, "Failed to create context"},
                       [&](std::uint8_t* data, std::uint32_t* size) { return create(data, size, &created); });
      ulo::Failed(rc))
    return rc;
  handle = created;
  return 0;
}

// Destroys a held module object (the caller has checked that one is held) and empties
// its context buffer whatever the module answers; a failure is noted on a line of
// `name`. Returns the module's answer, which some owners pass on and others drop.
template <class Destroy>
CmResult DestroyModuleObject(std::string_view name, CmHandle& handle, SecureByteVector& context,
                             Destroy&& destroy) noexcept {
  const ulo::trace::Function fn(name);
  const CmResult rc = destroy(handle);
  if (rc < 0) fn.ResultNote(rc);
  handle = 0;
  context.clear();
  return rc;
}

}  // namespace fde::crypto
