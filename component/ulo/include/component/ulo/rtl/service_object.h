#pragma once
// The body of a service object with one interface: it answers id 0 and its own id, and
// refuses any other id with 0x80000001 and a cleared output. Counted as a live object.

#include <atomic>
#include <cstdint>

#include "component/ulo/rtl/interface.h"
#include "component/ulo/rtl/live_objects.h"
#include "component/ulo/rtl/object_body.h"

namespace ulo {

template <class Interface>
class ServiceObject : public Interface {
 public:
  std::uint32_t AddRef() noexcept override { return refs_.fetch_add(1) + 1; }

  std::uint32_t Release() noexcept override {
    const std::uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override {
    if (iid != 0 && iid != Interface::kInterfaceId) {
      *out = nullptr;
      return kRefusalInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<Interface*>(this);
    return 0;
  }

  std::uint32_t ReferenceCount() const noexcept { return refs_.load(); }

 protected:
  ServiceObject() = default;
  virtual ~ServiceObject() = default;

 private:
  std::atomic<std::uint32_t> refs_{1};
  LiveObject live_;
};

}  // namespace ulo
