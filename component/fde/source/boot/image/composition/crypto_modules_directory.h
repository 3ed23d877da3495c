#pragma once
// The folder of the crypto modules the pre-boot volume receives.

#include <cstdint>

#include "boot/four_string_record.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// The folder of the second module's 32-bit path for LegacyBios and Efi32, of its 64-bit
// path otherwise: everything before the last '/' or, without one, before the last '\';
// "\" for a bare name.
ulo::ResultCode GetCryptoModulesDirectory(const FourStringRecord& cryptoModulePaths, ulo::types::wstring_t& directory,
                                          std::uint32_t platform) noexcept;

}  // namespace fde::boot
