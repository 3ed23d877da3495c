/*
 * Opens the driver's control device and disk devices, and sends each control request through
 * RequestCtl. RequestCtl refuses a holder with no handle, checks how many bytes came back against
 * a required minimum, and turns a failed call's last error into a result, trace level and message.
 * The error table is read only on failure, by TranslateDriverError; a code it lacks falls back to
 * the general Win32 mapping.
 */
#include "drivers/facade/source/driver_impl/control_channel.h"

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/ioctl.h"

namespace fde::drivers::impl {
namespace {

using ulo::trace_level::kError;
using ulo::trace_level::kWarning;

// Turns a raw number into a result code inside a constant expression, so the table below can be
// built at compile time.
constexpr ulo::ResultCode R(std::uint32_t code) noexcept { return static_cast<ulo::ResultCode>(code); }

// Driver error codes with the result, trace level and message each one becomes;
// TranslateDriverError scans it from the top and returns the first row whose driver code matches.
constexpr DriverErrorRow kDriverErrors[] = {
    {0xE0000000u, R(0xA0220017u), kWarning, "encrypted disk not found"},
    {0xE0000001u, R(0xA0020006u), kError, "Failed to connect to Crypto Module Kernel Mode"},
    {0xE0009901u, R(0xA0220009u), kError, "operation lock is acquired"},
    {0xE0009902u, R(0xA022000Au), kError, "operation lock is not acquired"},
    {0xE0009903u, R(0xA022000Bu), kError, "management lock is set"},
    {0xE0009904u, R(0xA022000Cu), kError, "wrong management lock owner key"},
    {0xE0009905u, R(0xA022000Du), kError, "management lock is already set"},
    {0xE0009906u, R(0xA022000Eu), kError, "management lock is forbidden"},
    {0xE0009908u, R(0xA0220014u), kError, "operation is forbidden for legacy disk"},
    {0xE0009909u, R(0xA0250001u), kWarning, "defrag protection is disabled in the qvfdefsf driver"},
};

}  // namespace

DriverErrorRow TranslateDriverError(std::uint32_t error) noexcept {
  for (const DriverErrorRow& row : kDriverErrors)
    if (row.driverCode == error) return row;
  // A code absent from the table keeps its own value as driverCode, so the caller still sees the
  // number the failed call reported.
  return DriverErrorRow{error, ulo::ResultFromWin32Error(error), kWarning, ""};
}

ulo::ResultCode CreateControlDevice(ulo::ITracer* tracer, ulo::File& controlDevice) noexcept {
  const ulo::trace::Function fn("fde::drivers::impl::CreateControlDevice", tracer);
  // A negative CreateRaw result means failure; the Win32 reason is only traced as a warning, and
  // callers get kControlDeviceNotAvailable whatever the reason was.
  if (controlDevice.CreateRaw(kControlDevicePath, 0, 0, nullptr, platform::OPEN_EXISTING, 0) >= 0) return 0;
  fn.Failed(ulo::trace::Win32(platform::GetLastError()), kWarning) << "cannot create control device";
  return fn.Fail(kControlDeviceNotAvailable, ulo::trace_level::kInfo) << "control device is not available";
}

ulo::ResultCode OpenDiskDevice(ulo::ITracer* tracer, const ulo::types::wstring_t& name, ulo::File& disk) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::OpenDiskDevice", tracer);
  if (disk.CreateRaw(name.c_str(), 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                     platform::OPEN_EXISTING, 0) < 0) {
    return op.Fail(ulo::trace::Win32(platform::GetLastError())) << "Failed to open disk handle to " << name;
  }
  return op.Return(0);
}

ulo::ResultCode RequestCtl(ulo::ITracer* tracer, const ulo::File& controlDevice, std::uint32_t ioControlCode,
                           const void* input, std::uint32_t inputSize, void* output, std::uint32_t outputSize,
                           std::uint32_t minimalOutputSize) noexcept {
  const ulo::trace::Function fn("fde::drivers::impl::RequestCtl", tracer);
  ULO_FAIL_IF(fn, !controlDevice.IsOpen(), ulo::result::kInvalidState)
      << "controlDevice is not valid. First open the driver then request for its functions.";
  std::uint32_t bytesReturned = 0;
  if (platform::DeviceIoControl(controlDevice.handle(), ioControlCode, input, inputSize, output, outputSize,
                                &bytesReturned, nullptr)) {
    // A call that succeeds but returns too few bytes is turned into a failure; a minimum of 0
    // accepts any answer, including an empty one.
    if (bytesReturned < minimalOutputSize) {
      fn.Note(kError) << "Output data size validation failed. bytesReturned=" << bytesReturned
                      << ", minimalOutputSize=" << minimalOutputSize;
      return fn.Fail(ulo::trace::Win32(2001u));
    }
    return 0;
  }
  // The last error is read once and serves both the trace note and the table lookup.
  const std::uint32_t error = platform::GetLastError();
  fn.ResultNote(ulo::trace::Code(error), kWarning) << "::DeviceIoControl() failed";
  const DriverErrorRow row = TranslateDriverError(error);
  return fn.Fail(row.result, row.level) << row.message;
}

}  // namespace fde::drivers::impl
