#pragma once
// Reusable bodies for reference-counted framework objects.
//
// Two refusal conventions exist and callers rely on both:
// - single-interface objects (trace formatter, trace sinks) answer only id 0 and refuse
//   every other id with 0x80000043, leaving *out untouched;
// - service objects clear *out and refuse with 0x80000001.
//
// Example of a single-interface object:
//   class ConsoleSink final : public ulo::SingleInterfaceObject<ITraceCollector> { ... };
//   ITraceCollector* sink = new ConsoleSink();   // count 1, owned by the caller
//
// Example of a two-interface object (the second interface's AddRef/Release/QueryInterface
// are the primary ones, so releasing the last reference through either destroys it):
//   class Tracer final : public ulo::TwoInterfaceObject<ITracer, ITracerConfig> {
//     std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override;
//   };

#include <atomic>
#include <cstdint>

#include "component/ulo/rtl/interface.h"
#include "component/ulo/rtl/live_objects.h"

namespace ulo {

inline constexpr std::int32_t kRefusalInterfaceNotSupported = static_cast<std::int32_t>(0x80000001u);
inline constexpr std::int32_t kRefusalNotImplemented = static_cast<std::int32_t>(0x80000043u);

namespace detail {

// The reference count shared by both bodies: locked increments and decrements, starting
// at 1 because a creation function hands the object out with one reference.
class RefCount {
 public:
  std::uint32_t Increment() noexcept { return count_.fetch_add(1) + 1; }
  std::uint32_t Decrement() noexcept { return count_.fetch_sub(1) - 1; }
  std::uint32_t Value() const noexcept { return count_.load(); }

 private:
  std::atomic<std::uint32_t> count_{1};
};

}  // namespace detail

// An object with one interface. Interface must have a virtual destructor (slot 3 of the
// trace formatter and sinks is their deleting destructor).
template <class Interface>
class SingleInterfaceObject : public Interface {
 public:
  std::uint32_t AddRef() noexcept override { return refs_.Increment(); }

  std::uint32_t Release() noexcept override {
    const std::uint32_t left = refs_.Decrement();
    if (left == 0) delete this;
    return left;
  }

  std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override {
    if (iid != 0) return kRefusalNotImplemented;
    AddRef();
    *out = static_cast<Interface*>(this);
    return 0;
  }

  std::uint32_t ReferenceCount() const noexcept { return refs_.Value(); }

 protected:
  SingleInterfaceObject() = default;
  virtual ~SingleInterfaceObject() = default;

 private:
  detail::RefCount refs_;
};

// An object with a primary interface at its start and a second interface right after it.
// The derived class decides which interface id 0 yields; Answer() helps it write the
// answer. It counts itself as a live service object.
template <class Primary, class Second>
class TwoInterfaceObject : public Primary, public Second {
 public:
  // These override the slots of both bases, so the second interface forwards to them.
  std::uint32_t AddRef() noexcept override { return refs_.Increment(); }

  std::uint32_t Release() noexcept override {
    const std::uint32_t left = refs_.Decrement();
    if (left == 0) delete this;
    return left;
  }

  std::uint32_t ReferenceCount() const noexcept { return refs_.Value(); }

  Primary* AsPrimary() noexcept { return static_cast<Primary*>(this); }
  Second* AsSecond() noexcept { return static_cast<Second*>(this); }

 protected:
  TwoInterfaceObject() = default;
  virtual ~TwoInterfaceObject() = default;

  // Hands out `iface` with a reference added; returns 0.
  std::int32_t Answer(void* iface, void** out) noexcept {
    AddRef();
    *out = iface;
    return 0;
  }

  // The service objects' refusal: clear the output, 0x80000001.
  static std::int32_t Refuse(void** out) noexcept {
    *out = nullptr;
    return kRefusalInterfaceNotSupported;
  }

 private:
  LiveObject live_;
  detail::RefCount refs_;
};

}  // namespace ulo
