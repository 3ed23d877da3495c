#pragma once
// Further service providers, asked in the order they were added. Lookups share the lock,
// changes take it alone, and no provider is called while it is held.

#include <cstdint>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/object_body.h"
#include "component/ulo/rtl/service_locator.h"
#include "component/ulo/system/sync/lock_traits.h"
#include "component/ulo/types/interface_ref.h"

namespace ulo {

class ServiceProviderChain final : public TwoInterfaceObject<IServiceProviderChain, IServiceLocator> {
 public:
  // A new chain with its lock ready, one reference owned by *out; 0x80000041 when memory
  // runs out, the lock's error when its semaphores cannot be made.
  static ResultCode Create(IServiceProviderChain** out) noexcept;

  // Ids 0 and 0xd7afc705 give the chain, 0x84b5bc07 its lookup; else 0x80000001.
  std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override;

  std::int32_t Add(IServiceLocator* provider) noexcept override;
  std::int32_t Remove(IServiceLocator* provider) noexcept override;
  // The first provider's answer other than 0x80000001.
  std::int32_t GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept override;

 private:
  ServiceProviderChain() = default;
  // Takes the list out under the exclusive lock and releases it after unlocking.
  ~ServiceProviderChain() override;

  std::vector<InterfaceRef<IServiceLocator>> providers_;
  ReadWriteLock lock_;
};

}  // namespace ulo
