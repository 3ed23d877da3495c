#pragma once
// The registry of services: entries (interface id, key, object) kept sorted by id and key,
// looked up through its IServiceLocator side.

#include <cstdint>
#include <span>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/object_body.h"
#include "component/ulo/rtl/service_locator.h"
#include "component/ulo/types/interface_ref.h"

namespace ulo {

class ServiceRegistry final : public TwoInterfaceObject<IServiceLocator, IServiceRegistry> {
 public:
  // A new registry, one reference owned by *out; 0x80000041 when memory runs out.
  static ResultCode Create(IServiceRegistry** out) noexcept;

  // Ids 0 and 0x8e3f07a2 give IServiceRegistry, 0x84b5bc07 the lookup; else 0x80000001.
  std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override;

  // Key 0 with the registry's own ids: the registry. With a key: the entry (iid, key);
  // with key 0: the entry of `iid` with the lowest key. Id 0 with a key: the default
  // interface of the first entry of that key.
  std::int32_t GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept override;

  std::int32_t Register(std::uint32_t key, std::span<const InterfaceId> ids,
                        IInterface* object) noexcept override;
  std::int32_t Unregister(std::uint32_t key) noexcept override;

 private:
  struct Entry {
    InterfaceId iid;
    std::uint32_t key;
    InterfaceRef<IInterface> object;
  };

  ServiceRegistry() = default;
  // The entries are released after the lock is left.
  ~ServiceRegistry() override;

  CriticalSection lock_;
  std::vector<Entry> entries_;
};

}  // namespace ulo
