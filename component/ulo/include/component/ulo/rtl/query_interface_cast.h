#pragma once
// The framework's interface cast: QueryInterface by id, with a refusal thrown as
// BadQueryInterfaceException. The result holds one reference.
//
//   ulo::InterfaceRef<ulo::ITracerConfig> config = ulo::query_interface_cast<ulo::ITracerConfig>(tracer);
//   auto sink = ulo::query_interface_cast<ulo::ITraceCollector>(collector, 0);  // default interface

#include <cstdint>

#include "component/ulo/exception/exception.h"
#include "component/ulo/rtl/interface.h"
#include "component/ulo/types/interface_ref.h"

namespace ulo {
namespace detail {

inline constexpr const char* kQueryInterfaceCastFile =
    "component\\ulo\\include\\component\\ulo\\rtl\\query_interface_cast";
inline constexpr std::int32_t kQueryInterfaceCastLine = 20;

}  // namespace detail

// A null source gives a null result without a call. `iid` defaults to the target's own id.
template <class Target, class Source>
InterfaceRef<Target> query_interface_cast(Source* source, InterfaceId iid = Target::kInterfaceId) {
  if (source == nullptr) return {};
  void* out = nullptr;
  if (source->QueryInterface(iid, &out) < 0) {
    throw BadQueryInterfaceException(iid, detail::kQueryInterfaceCastFile, detail::kQueryInterfaceCastLine);
  }
  return InterfaceRef<Target>::Adopt(static_cast<Target*>(out));
}

template <class Target, class Source>
InterfaceRef<Target> query_interface_cast(const InterfaceRef<Source>& source,
                                          InterfaceId iid = Target::kInterfaceId) {
  return query_interface_cast<Target>(source.get(), iid);
}

}  // namespace ulo
