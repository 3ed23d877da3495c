#pragma once
// Allocation of the audit objects inside operations that report failures as result codes:
// an empty pointer instead of std::bad_alloc.

#include <memory>
#include <new>
#include <utility>

namespace fde::audit {

template <class T, class... Args>
std::shared_ptr<T> TryMakeShared(Args&&... args) noexcept {
  try {
    return std::make_shared<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace fde::audit
