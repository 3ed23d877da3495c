#pragma once
// Interface ids of the framework's own interfaces. The ids are part of the binary
// contract between components, so they never change.

#include "component/ulo/rtl/interface.h"

namespace ulo::iid {

inline constexpr InterfaceId kDefault = 0;
inline constexpr InterfaceId kTracer = 0x6ef3329b;
inline constexpr InterfaceId kTracerConfig = 0x966e24b7;
inline constexpr InterfaceId kAllocator = 0x9cca5603;
inline constexpr InterfaceId kServiceLocator = 0x84b5bc07;
inline constexpr InterfaceId kServiceRegistry = 0x8e3f07a2;
inline constexpr InterfaceId kServiceProviderChain = 0xd7afc705;
inline constexpr InterfaceId kObjectTable = 0x0ff1d94d;
inline constexpr InterfaceId kModuleLoader = 0x943ffbe5;

}  // namespace ulo::iid
