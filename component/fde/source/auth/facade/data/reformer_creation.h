#pragma once
// The creation sequence of the reformers and their factory: release what the output held
// (noted), make the object, initialise it, hand it out as a shared pointer. Making and
// initialising fail with their own lines; a half-made object never leaves.

#include <memory>
#include <new>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "auth/core/common/released_output.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::local {

template <class Class, class Interface, class Init>
ulo::ResultCode CreateInitialized(const ulo::trace::Function& fn, std::shared_ptr<Interface>& out,
                                  Init&& init) noexcept {
  core::ReleaseOutput(fn, out);
  std::unique_ptr<Class> object;
  ULO_RETURN_IF_FAILED(fn, Class::Create(object)) << "Failed to create object!";
  ULO_FAIL_IF(fn, object == nullptr, ulo::result::kInvalidArgument) << "Failed to create ptr object!";
  ULO_RETURN_IF_FAILED(fn, init(*object)) << "Failed to initialize object!";
  try {
    // When the control block cannot be made, `object` still owns the object and destroys it.
    out = std::shared_ptr<Interface>(std::move(object));
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create ptr object!";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::local
