#pragma once
// UEFI firmware variables. Every firmware call runs with "SeSystemEnvironmentPrivilege"
// enabled on the calling thread for just that call. A variable that does not exist gives
// 0x8000004C (traced at the information level), never an error line.

#include <cstdint>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/com.h"

namespace fde::system::uefi {

// EFI_GLOBAL_VARIABLE 8BE4DF61-93CA-11D2-AA0D-00E098032B8C.
inline constexpr platform::GUID kEfiGlobalVariable = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// The growing read starts at this many bytes and doubles up to kMaxReadBufferSize.
inline constexpr std::uint32_t kInitialReadBufferSize = 128;
inline constexpr std::uint32_t kMaxReadBufferSize = 0x40000000;

using ByteVector = ulo_px::vector_t<std::uint8_t>;

// Whether the machine has UEFI variables at all (false on legacy BIOS).
ulo::ResultCode AreFirmwareVariablesSupported(ulo::ITracer* tracer, bool& supported) noexcept;

// The variable's bytes, in a buffer grown until they fit. On failure `data` keeps the last
// size tried.
ulo::ResultCode GetFirmwareVariable(ulo::ITracer* tracer, const platform::GUID& namespaceGuid, const char16_t* name,
                                    ByteVector& data) noexcept;

// Into the caller's buffer: `size` is its capacity on entry and the variable's length on
// success (0 when the firmware call failed). This form does not grow.
ulo::ResultCode GetFirmwareVariable(ulo::ITracer* tracer, const platform::GUID& namespaceGuid, const char16_t* name,
                                    std::uint32_t& size, void* buffer) noexcept;

// No data and size 0 delete the variable.
ulo::ResultCode SetFirmwareVariable(ulo::ITracer* tracer, const platform::GUID& namespaceGuid, const char16_t* name,
                                    const void* data, std::uint32_t size) noexcept;

// Sets the vector to exactly `size` bytes, new bytes zero; the vector is unchanged on failure.
ulo::ResultCode ResizeBytes(ByteVector& data, std::size_t size) noexcept;

}  // namespace fde::system::uefi
