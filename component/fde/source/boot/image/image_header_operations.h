#pragma once
// Operations on the header of an image already on the disk: the boot log's verbosity and the
// header version.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "metadata/boot_stream_set.h"

namespace fde::boot {

// Sets Logging and the log level of a version 6 image (0x80000071 for other versions).
ulo::ResultCode SetLogSeverity(const metadata::BootStreamSet& streams, std::uint32_t traceLevel) noexcept;
// 3 to 6; 0x8000005B when no version recognises the header.
ulo::ResultCode GetPbeVersion(const metadata::BootStreamSet& streams, std::uint32_t& version) noexcept;

}  // namespace fde::boot
