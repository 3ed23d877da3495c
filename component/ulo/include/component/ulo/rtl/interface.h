#pragma once
// The base of every framework interface: reference counting and a cast by a plain 32-bit
// interface id, in the manner of COM but without its runtime. Slots, in order: AddRef,
// Release, QueryInterface. Id 0 asks an object for its default interface.

#include <cstdint>

namespace ulo {

using InterfaceId = std::uint32_t;

class IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = 0;

  // Both return the new count; Release destroys the object when it reaches 0.
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;
  // On success stores the interface with one reference added and returns 0; on refusal
  // returns the class's refusal code (see object_body.h for the two conventions).
  virtual std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept = 0;

 protected:
  ~IInterface() = default;
};

}  // namespace ulo
