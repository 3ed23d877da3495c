#pragma once
// The getter of a product made once: the cached object, or a new one from `make` that the
// cache keeps. A failed creation leaves the cache and `out` as they were.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::creation {

template <class Interface, class Make>
ulo::ResultCode GetCached(const ulo::trace::Function& fn, std::shared_ptr<Interface>& cache,
                          std::shared_ptr<Interface>& out, const char* failure, Make&& make) noexcept {
  std::shared_ptr<Interface> product = cache;
  if (product == nullptr) {
    ULO_RETURN_IF_FAILED(fn, make(product)) << failure;
    cache = product;
  }
  out = std::move(product);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::creation
