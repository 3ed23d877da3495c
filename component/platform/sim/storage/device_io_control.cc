/*
 * Implements DeviceIoControl by checking the handle and buffers and then passing the request to
 * the ControlTarget behind a file handle, whose Win32 error becomes the last error and the boolean
 * result.
 */
#include "platform/ioctl.h"

#include "platform/error.h"
#include "platform/kernel_object.h"
#include "sim/storage/namespaces.h"
#include "src/file_handle.h"

namespace platform {

// Fails with ERROR_INVALID_HANDLE when the handle is not a FileHandle and with
// ERROR_INVALID_FUNCTION when its object is not a ControlTarget. Overlapped requests and null
// buffers with nonzero sizes are refused.
bool DeviceIoControl(HANDLE device, std::uint32_t io_control_code, const void* in_buffer,
                     std::uint32_t in_buffer_size, void* out_buffer, std::uint32_t out_buffer_size,
                     std::uint32_t* bytes_returned, void* overlapped) {
  // Cleared first so that every early failure reports zero bytes.
  if (bytes_returned != nullptr) *bytes_returned = 0;
  auto handle = LookupObjectAs<detail::FileHandle>(device);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (overlapped != nullptr || (in_buffer == nullptr && in_buffer_size != 0) ||
      (out_buffer == nullptr && out_buffer_size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto* target = dynamic_cast<sim::storage::ControlTarget*>(handle->object.get());
  if (target == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  std::uint32_t returned = 0;
  const Win32Error error = target->Control(io_control_code, static_cast<const std::uint8_t*>(in_buffer),
                                           in_buffer_size, static_cast<std::uint8_t*>(out_buffer),
                                           out_buffer_size, returned);
  if (bytes_returned != nullptr) *bytes_returned = returned;
  // Set even on success, to ERROR_SUCCESS, so a caller reading the last error afterwards never
  // sees an older code.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

}  // namespace platform
