#pragma once
// The boot log as the rest of the system sees it: made empty when a pre-boot image is
// deployed, read back after the test boot. The text is the bytes the pre-boot programs
// wrote, unconverted (UTF-8 lines in practice).

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "metadata/boot_stream_set.h"
#include "streams/sector_stream.h"

namespace fde::boot {

// Writes the header sector of an empty, masked log over the whole area.
ulo::ResultCode CreateBootLog(std::shared_ptr<streams::ISectorStream> logStream) noexcept;

// Everything appended since the previous call, NUL bytes included, and marks it read. A
// failed mark leaves the text to be collected again next time.
ulo::ResultCode CollectLastBootLog(const metadata::BootStreamSet& set, ulo::types::string_t* text) noexcept;

// Everything the ring still holds, up to the first NUL byte; marks nothing.
ulo::ResultCode ReadBootLog(const metadata::BootStreamSet& set, ulo::types::string_t* text) noexcept;

}  // namespace fde::boot
