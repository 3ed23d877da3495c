#pragma once
// The one road to the encryption driver: its control device, disk devices opened by name,
// and RequestCtl, through which every request passes with its check of the returned length
// and the translation of the driver's own error codes.

#include <cstdint>
#include <string_view>

#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/interfaces/result_codes.h"

namespace fde::drivers::impl {

inline constexpr char16_t kControlDevicePath[] = u"\\\\.\\qvfde";

// One driver error code and what the channel makes of it.
struct DriverErrorRow {
  std::uint32_t driverCode;
  ulo::ResultCode result;
  ulo::TraceLevel level;
  std::string_view message;
};

// The row for a last error; an error without a row of its own is mapped as any Win32 error
// at warning level with an empty message.
DriverErrorRow TranslateDriverError(std::uint32_t error) noexcept;

// Opens "\\.\qvfde" (no access, no sharing, existing only) into the holder; any failure is
// 0xA0220015.
ulo::ResultCode CreateControlDevice(ulo::ITracer* tracer, ulo::File& controlDevice) noexcept;
// Opens a disk device by name (no access, shared for reading and writing, existing only).
ulo::ResultCode OpenDiskDevice(ulo::ITracer* tracer, const ulo::types::wstring_t& name, ulo::File& disk) noexcept;
// Sends one request; fails with 0x8000006A on a holder without a handle (nothing is sent)
// and with 0x800707D1 when fewer than `minimalOutputSize` bytes came back.
ulo::ResultCode RequestCtl(ulo::ITracer* tracer, const ulo::File& controlDevice, std::uint32_t ioControlCode,
                           const void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize,
                           std::uint32_t minimalOutputSize) noexcept;

}  // namespace fde::drivers::impl
