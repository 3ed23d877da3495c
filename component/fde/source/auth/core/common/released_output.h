#pragma once
// The first step of every creator of the authentication layers: an output that still holds
// an object is noted and emptied before anything new is made into it.

#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

template <class Trace, class Pointer>
void ReleaseOutput(const Trace& trace, Pointer& output) noexcept {
  if (output != nullptr) {
    trace.Note() << "Output pointer is not empty!";
    output.reset();
  }
}

}  // namespace fde::auth::core
