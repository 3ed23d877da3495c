#pragma once
// Services are found by interface id and service key. The locator, the registry's lookup
// and the chain of further providers all answer through this one interface.

#include <cstdint>
#include <span>

#include "component/ulo/rtl/interface.h"
#include "component/ulo/rtl/interface_ids.h"

namespace ulo {

// The service keys of the environment's own services (their class ids are the same numbers).
namespace service_key {
inline constexpr std::uint32_t kModuleLoader = 0xbce4edbf;
inline constexpr std::uint32_t kObjectTable = 0x75690304;
}  // namespace service_key

class IServiceLocator : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = iid::kServiceLocator;

  // The service's interface `iid` with one reference added, or 0x80000001 with *out
  // cleared when nobody offers it. Key 0 means "any key" where the answerer allows it.
  virtual std::int32_t GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept = 0;

 protected:
  ~IServiceLocator() = default;
};

class IServiceRegistry : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = iid::kServiceRegistry;

  // One entry per id, each holding its own reference to `object`. 0x80000067 when the key
  // is taken already (whatever its ids).
  virtual std::int32_t Register(std::uint32_t key, std::span<const InterfaceId> ids,
                                IInterface* object) noexcept = 0;
  // 0 when entries were removed, 1 when none had the key.
  virtual std::int32_t Unregister(std::uint32_t key) noexcept = 0;

 protected:
  ~IServiceRegistry() = default;
};

class IServiceProviderChain : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = iid::kServiceProviderChain;

  // 0x80010105 when the provider is in the chain already.
  virtual std::int32_t Add(IServiceLocator* provider) noexcept = 0;
  // 0x8000004C when it is not.
  virtual std::int32_t Remove(IServiceLocator* provider) noexcept = 0;

 protected:
  ~IServiceProviderChain() = default;
};

}  // namespace ulo
