#pragma once
// The machine's firmware: legacy BIOS, or UEFI of the processor's word size.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system {

// The boot subsystem's platform numbers are the same values.
enum class FirmwareType : std::uint32_t {
  LegacyBios = 1,
  Uefi32 = 2,
  Uefi64 = 3,
};

ulo::ResultCode DetectFirmwareType(ulo::ITracer* tracer, FirmwareType& type) noexcept;
// "BIOS", "UEFI32" or "UEFI64".
ulo::ResultCode GetFirmwareTypeAsString(ulo::ITracer* tracer, ulo::types::wstring_t& text) noexcept;
// The text of a firmware type; 0x80000040 for a number outside the three.
ulo::ResultCode FirmwareTypeToString(ulo::ITracer* tracer, FirmwareType type, ulo::types::wstring_t& text) noexcept;

// The machine's PROCESSOR_ARCHITECTURE as the registry holds it (not this process's
// environment, which a 32-bit process sees as "x86"). Registry errors are returned mapped,
// without a trace line.
ulo::ResultCode DetectProcessorArchitecture(ulo::types::wstring_t& architecture) noexcept;

}  // namespace fde::system
