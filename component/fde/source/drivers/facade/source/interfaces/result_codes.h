#pragma once
// The result codes the drivers facade gives for the driver's own answers and its refusals.

#include "component/ulo/result/result_code.h"

namespace fde::drivers {

// No disk the driver manages is the boot disk.
inline constexpr ulo::ResultCode kManagedBootDiskNotFound = static_cast<ulo::ResultCode>(0xA0220004u);
// The maintenance flag's owner key is not the one that set it.
inline constexpr ulo::ResultCode kInvalidOwnerKey = static_cast<ulo::ResultCode>(0xA022000Fu);
// The control device cannot be opened: callers take exactly this as "no driver installed".
inline constexpr ulo::ResultCode kControlDeviceNotAvailable = static_cast<ulo::ResultCode>(0xA0220015u);
// The driver's "encrypted disk not found", and the code for a short answer (Win32 error 2001).
inline constexpr ulo::ResultCode kEncryptedDiskNotFound = static_cast<ulo::ResultCode>(0xA0220017u);
inline constexpr ulo::ResultCode kShortAnswer = static_cast<ulo::ResultCode>(0x800707D1u);
// An answer of the driver that breaks the layout it promises.
inline constexpr ulo::ResultCode kBrokenContract = static_cast<ulo::ResultCode>(0x80000074u);

}  // namespace fde::drivers
