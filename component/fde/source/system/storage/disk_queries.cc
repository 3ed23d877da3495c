/*
 * Wraps the two disk IOCTLs that several storage lookups share: the drive layout, read into a
 * buffer that grows until the answer fits, and the fixed-size extended geometry. Each fills its
 * out-parameter only on success and turns failures into result codes through a trace operation.
 */
#include "system/storage/disk_queries.h"

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/ioctl.h"
#include "streams/trace_text.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system::storage::helpers {

ulo::ResultCode GetDriveLayoutData(ulo::ITracer* tracer, platform::HANDLE disk,
                                   ulo::types::vector_t<std::uint8_t>& layout) noexcept {
  ulo::trace::Operation op("fde::system::storage::helpers::GetDriveLayoutData", tracer);
  try {
    // The tries run 256, 512, 1024 and so on up to 2^31 bytes, and the next doubling reaches 2^32
    // and fails with kOutOfMemory. size is 64-bit so that the doubling cannot wrap before that
    // check.
    std::uint64_t size = 256;
    for (;;) {
      // The answer's size is the disk's business; a size the 32-bit call cannot express is
      // as far as the doubling can go.
      ULO_FAIL_IF(op, size > 0xFFFFFFFFu, ulo::result::kOutOfMemory) << "Buffer size: " << size;
      op.Note(ulo::trace_level::kPrint) << "Buffer size: " << size;
      ulo::types::vector_t<std::uint8_t> buffer(ulo::types::zero_filled, static_cast<std::size_t>(size));
      std::uint32_t returned = 0;
      if (platform::DeviceIoControl(disk, platform::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                                    static_cast<std::uint32_t>(size), &returned, nullptr)) {
        // The whole buffer is kept, not only the bytes returned, so readers must also bound
        // records by the count in the header.
        layout = std::move(buffer);
        return op.Return(0);
      }
      const std::uint32_t error = platform::GetLastError();
      // Only ERROR_INSUFFICIENT_BUFFER leads to a retry; every other error ends the loop.
      if (error == platform::ERROR_INSUFFICIENT_BUFFER) {
        size *= 2;
        continue;
      }
      return op.Fail(ulo::trace::Win32(error)) << "Failed to invoke IOCTL_DISK_GET_DRIVE_LAYOUT_EX, native error: "
                                               << ulo::trace::Code(error);
    }
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetDiskGeometryEx(ulo::ITracer* tracer, platform::HANDLE disk, DiskGeometryEx& geometry) noexcept {
  ulo::trace::Operation op("fde::system::storage::helpers::GetDiskGeometryEx", tracer);
  // Filled in a local, so geometry is left untouched when the call fails.
  DiskGeometryEx buffer{};
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(disk, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer.data(),
                                 kDiskGeometryExSize, &returned, nullptr)) {
    return op.Fail(ulo::trace::Win32(platform::GetLastError())) << "Failed to invoke IOCTL_DISK_GET_DRIVE_GEOMETRY_EX";
  }
  geometry = buffer;
  return op.Return(0);
}

}  // namespace fde::system::storage::helpers
