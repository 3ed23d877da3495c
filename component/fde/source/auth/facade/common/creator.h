#pragma once
// The one creation sequence of the facade's services: release what the output held, make
// the object (and initialise it where the class wants that), hand it out as a shared
// pointer. A half-made object is destroyed and never leaves.

#include <memory>
#include <new>
#include <utility>

#include "component/ulo/result/result_code.h"
#include "auth/core/common/released_output.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::creation {

// A new object in `out`, whose previous object is destroyed; 0x80000041 when the heap is
// exhausted (reported, not raised).
template <class Class>
ulo::ResultCode Allocate(const ulo::trace::Function& fn, std::unique_ptr<Class>& out) noexcept {
  std::unique_ptr<Class> object(new (std::nothrow) Class);
  ULO_FAIL_IF(fn, object == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate object!";
  out = std::move(object);
  return ulo::result::kNoError;
}

// `make(std::unique_ptr<Class>&)` creates and initialises the object; its failure is traced
// `makeFailure`. Then the object moves into a new control block and `output` takes it.
template <class Class, class Interface, class Make>
ulo::ResultCode CreateShared(ulo::trace::Function& fn, std::shared_ptr<Interface>& output, const char* makeFailure,
                             Make&& make) noexcept {
  core::ReleaseOutput(fn, output);
  std::unique_ptr<Class> object;
  ULO_RETURN_IF_FAILED(fn, make(object)) << makeFailure;
  std::shared_ptr<Interface> shared;
  try {
    // When the control block cannot be made, `object` still owns the object and destroys it.
    shared = std::shared_ptr<Interface>(std::move(object));
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create ptr object!";
  }
  output = std::move(shared);
  return ulo::result::kNoError;
}

// A creator whose product is not built yet: the creation sequence's first step, then
// 0x80000043 "Not implemented" with `output` empty.
template <class Interface>
ulo::ResultCode NotImplemented(const char* name, std::shared_ptr<Interface>& output) noexcept {
  ulo::trace::Function fn(name);
  core::ReleaseOutput(fn, output);
  return fn.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

}  // namespace fde::auth::facade::creation
