/*
 * Keeps an ordered list of further service locators behind a read-write lock and answers lookups
 * by asking them in turn. Add and Remove change the list under the exclusive lock and compare
 * providers by pointer. GetService copies the list under the shared lock and calls the providers
 * on that copy, so a provider may change the chain while it answers. Errors thrown inside a method
 * become result codes, traced with that method's prefix.
 */
#include "component/ulo/rtl/service_provider_chain.h"

#include <algorithm>
#include <new>
#include <utility>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/global_tracer.h"

namespace ulo {
namespace {

constexpr const char* kAddPrefix = "fde_pdk\tulo::ServiceProviderChain::Add";
constexpr const char* kRemovePrefix = "fde_pdk\tulo::ServiceProviderChain::Remove";
constexpr const char* kGetServicePrefix = "fde_pdk\tulo::ServiceProviderChain::GetService";

}  // namespace

ResultCode ServiceProviderChain::Create(IServiceProviderChain** out) noexcept {
  auto* chain = new (std::nothrow) ServiceProviderChain();
  if (chain == nullptr) return result::kOutOfMemory;
  // The lock must work before the chain is handed out; if it fails, the new chain is released
  // instead of returned.
  if (const ResultCode rc = chain->lock_.Init(); rc < 0) {
    chain->Release();
    return rc;
  }
  *out = chain->AsPrimary();
  return 0;
}

ServiceProviderChain::~ServiceProviderChain() {
  std::vector<InterfaceRef<IServiceLocator>> released;
  try {
    ExclusiveLock hold(lock_);
    // Swapped out under the lock; the references in `released` are dropped only when the function
    // ends, after `hold` is gone.
    released.swap(providers_);
  } catch (...) {
    // A chain whose lock cannot be taken is being destroyed by its last owner: nobody
    // else can hold it, so the list is taken without it.
    released.swap(providers_);
  }
}

std::int32_t ServiceProviderChain::QueryInterface(InterfaceId iid, void** out) noexcept {
  if (iid == 0 || iid == IServiceProviderChain::kInterfaceId) return Answer(AsPrimary(), out);
  if (iid == IServiceLocator::kInterfaceId) return Answer(AsSecond(), out);
  return Refuse(out);
}

std::int32_t ServiceProviderChain::Add(IServiceLocator* provider) noexcept {
  try {
    ExclusiveLock hold(lock_);
    // Duplicates are judged by pointer identity, so one provider is in the list at most once.
    if (std::any_of(providers_.begin(), providers_.end(),
                    [&](const InterfaceRef<IServiceLocator>& p) { return p.get() == provider; })) {
      return result::kAlreadyExists;
    }
    providers_.emplace_back(provider);
    return 0;
  } catch (...) {
    return ResultFromCurrentException(::GetTracer(), kAddPrefix);
  }
}

std::int32_t ServiceProviderChain::Remove(IServiceLocator* provider) noexcept {
  // Declared before the lock so that it outlives `hold` and the provider is released after
  // unlocking.
  InterfaceRef<IServiceLocator> removed;  // released after the lock is left
  try {
    ExclusiveLock hold(lock_);
    const auto found = std::find_if(providers_.begin(), providers_.end(),
                                    [&](const InterfaceRef<IServiceLocator>& p) { return p.get() == provider; });
    if (found == providers_.end()) return result::kNotFound;
    // Moved out before erase so the erased slot holds nothing to release while the lock is held.
    removed = std::move(*found);
    providers_.erase(found);
    return 0;
  } catch (...) {
    return ResultFromCurrentException(::GetTracer(), kRemovePrefix);
  }
}

std::int32_t ServiceProviderChain::GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept {
  try {
    std::vector<InterfaceRef<IServiceLocator>> providers;
    {
      SharedLock hold(lock_);
      // A snapshot: providers are called after the shared lock is left, so a provider that adds to
      // or removes from this chain cannot block on it.
      providers = providers_;
    }
    for (const auto& provider : providers) {
      const std::int32_t rc = provider->GetService(iid, key, out);
      // Only the refusal code passes the question on; any other answer, success or failure, ends
      // the search.
      if (rc != kRefusalInterfaceNotSupported) return rc;
    }
    return Refuse(out);
  } catch (...) {
    *out = nullptr;
    return ResultFromCurrentException(::GetTracer(), kGetServicePrefix);
  }
}

}  // namespace ulo
