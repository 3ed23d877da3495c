#pragma once
// The creation sequence of the credential key encryptors and decryptors: release a
// non-empty output, make the empty object, Init it, hand it out as a shared pointer. A
// half-made object never leaves.

#include <memory>
#include <new>

#include "component/ulo/result/result_code.h"
#include "auth/core/common/released_output.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::creation {

// The empty object in `holder` (whatever it held is destroyed first); 0x80000041.
template <class Class>
ulo::ResultCode MakeEmpty(std::unique_ptr<Class>& holder) noexcept {
  const ulo::trace::Function fn("fde::auth::core::Create");
  holder.reset();
  holder.reset(new (std::nothrow) Class);
  ULO_FAIL_IF(fn, holder == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate object!";
  return ulo::result::kNoError;
}

// `init` runs on the new object; on success the object goes out through `output`.
template <class Class, class Interface, class Init>
ulo::ResultCode CreateObject(ulo::trace::Operation& op, std::shared_ptr<Interface>& output, Init&& init) noexcept {
  ReleaseOutput(op, output);
  std::unique_ptr<Class> object;
  ULO_RETURN_IF_FAILED(op, MakeEmpty(object)) << "Failed to create object!";
  ULO_RETURN_IF_FAILED(op, init(*object)) << "Failed to initialize object!";
  try {
    // On a failed control block the object stays with `object` and is destroyed.
    output = std::shared_ptr<Interface>(std::move(object));
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create ptr object!";
  }
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::creation
