/*
 * Finds the running program's full path with GetModuleFileNameW. The buffer starts at 512 units
 * and doubles until the returned length is shorter than the buffer, then the path is traced.
 */
#include "compat_probe/source/executable_path.h"

#include <vector>

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/library.h"

ulo::ResultCode GetExecutableFilePath(ulo::types::wstring_t& path) {
  ulo::trace::Operation op("GetExecutableFilePath");
  try {
    std::vector<char16_t> buffer(512);
    for (;;) {
      const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
      const std::uint32_t length = platform::GetModuleFileNameW(nullptr, buffer.data(), size);
      ULO_FAIL_IF(op, length == 0, ulo::trace::Win32(platform::GetLastError())) << "GetModuleFileNameW failed.";
      // A length equal to the size means the path was cut to fit. Only a shorter length, e.g. 300
      // of 512, proves that the whole path and its terminator fit.
      if (length < size) {
        path.assign(buffer.data(), length);
        break;
      }
      // The path was cut to the buffer: try again with twice the room.
      buffer.resize(buffer.size() * 2);
    }
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "GetModuleFileNameW failed.";
  }
  op.Note() << "GetExecutableFilePath result:" << path;
  return op.Return(0);
}
