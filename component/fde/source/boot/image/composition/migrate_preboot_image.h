#pragma once
// Builds a new version 6 image in a second pair of areas from an existing image of any
// version, carrying over its startup settings and its "pba.jsn". The old image is only read:
// its header is never written and its volume is always closed discarding changes.

#include <cstdint>

#include "boot/four_string_record.h"
#include "boot/image/pbe_image_parameters.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "metadata/boot_stream_set.h"

namespace fde::boot {

ulo::ResultCode MigratePrebootImage(const metadata::BootStreamSet& oldStreams, const metadata::BootStreamSet& newStreams,
                                    std::uint32_t platform, const ulo::types::wstring_t& componentsPath,
                                    const FourStringRecord& cryptoModulePaths,
                                    const PbeImageParameters& newParameters) noexcept;

}  // namespace fde::boot
