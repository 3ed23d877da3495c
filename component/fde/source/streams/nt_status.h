#pragma once
// Setting a file's length, and the mapping of native status codes to result codes.

#include <cstdint>

#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"

namespace fde::streams {

// Sets the end of the open file to `length` bytes, longer or shorter, without writing data.
// The file pointer is left where it was.
ulo::ResultCode NtSetEndOfFile(ulo::File& file, std::uint64_t length) noexcept;

// A native status as a result code: 0 for success statuses (except 0x00000102, a timeout),
// the fixed table for the statuses the file calls meet, else 0x80070000 | the Win32 error
// the system gives for the status.
ulo::ResultCode NtStatusToResult(std::int32_t status) noexcept;

}  // namespace fde::streams
