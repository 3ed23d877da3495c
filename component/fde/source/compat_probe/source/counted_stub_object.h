#pragma once
// The body shared by the application's stand-ins for the product's host services: a
// reference count, a place in the framework's live-object count, and QueryInterface that
// answers id 0 and the class's own id with the object itself.

#include <cstdint>

#include "component/ulo/rtl/interface.h"
#include "component/ulo/rtl/live_objects.h"
#include "component/ulo/rtl/object_body.h"

namespace fde::tests {

template <class Interface, ulo::InterfaceId kOwnId>
class CountedStubObject : public Interface {
 public:
  static constexpr ulo::InterfaceId kStubInterfaceId = kOwnId;

  std::uint32_t AddRef() noexcept override { return ++references_; }
  std::uint32_t Release() noexcept override {
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  std::int32_t QueryInterface(ulo::InterfaceId iid, void** out) noexcept override {
    if (iid != 0 && iid != kOwnId) return ulo::kRefusalInterfaceNotSupported;
    AddRef();
    *out = static_cast<Interface*>(this);
    return 0;
  }

  std::uint32_t ReferenceCount() const noexcept { return references_; }

 protected:
  CountedStubObject() = default;
  virtual ~CountedStubObject() = default;

 private:
  ulo::LiveObject live_;
  // One reference belongs to whoever created the object.
  std::uint32_t references_ = 1;
};

}  // namespace fde::tests
