#pragma once
// Computer and motherboard identity from WMI, the computer and user names and the last boot
// time. The WMI queries need COM on the calling thread: they take the caller's COM guard,
// which shows that, without reading it.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "system/com_initialization_guard.h"
#include "system/wide_text_stream.h"

namespace fde::system {

struct ComputerInformation {
  ulo::types::wstring_t systemManufacturer;     // Win32_ComputerSystem.Manufacturer
  ulo::types::wstring_t systemModel;            // Win32_ComputerSystem.Model
  ulo::types::wstring_t baseBoardManufacturer;  // Win32_BaseBoard.Manufacturer
  ulo::types::wstring_t baseBoardProduct;       // Win32_BaseBoard.Product
  ulo::types::wstring_t baseBoardVersion;       // Win32_BaseBoard.Version
  ulo::types::wstring_t biosManufacturer;       // Win32_BIOS.Manufacturer
};

// Fails only when the namespace cannot be reached; fields it could not read stay "<Unknown>".
ulo::ResultCode GetComputerInformation(ulo::ITracer* tracer, const ComInitializationGuard& comGuard,
                                       ComputerInformation& information) noexcept;
// The "[Computer and motherboard]" section.
void LogComputerInformation(ulo::ITracer* tracer, const ComInitializationGuard& comGuard,
                            WideTextStream& stream) noexcept;

ulo::ResultCode GetComputerNameAsString(ulo::ITracer* tracer, ulo::types::wstring_t& name) noexcept;
ulo::ResultCode GetUserNameAsString(ulo::ITracer* tracer, ulo::types::wstring_t& name) noexcept;
// Win32_OperatingSystem.LastBootUpTime as WMI gives it (CIM date-time text).
ulo::ResultCode GetLastBootTime(ulo::ITracer* tracer, ulo::types::wstring_t& text) noexcept;

}  // namespace fde::system
