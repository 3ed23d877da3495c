#pragma once
// The result codes deployment support gives its callers for its own findings.

#include "component/ulo/result/result_code.h"

namespace fde::deployment_support::codes {

// The system's code for want of space on the volume (the file system says 0x80000062).
inline constexpr ulo::ResultCode kNoSpaceLeft = static_cast<ulo::ResultCode>(0xA0220007);
inline constexpr ulo::ResultCode kFileSystemFull = static_cast<ulo::ResultCode>(0x80000062);
// A protected file that is not one contiguous run where it must be.
inline constexpr ulo::ResultCode kNotContinuous = static_cast<ulo::ResultCode>(0x80000040);
inline constexpr ulo::ResultCode kInvalidArgument = static_cast<ulo::ResultCode>(0x80000046);
inline constexpr ulo::ResultCode kNotSupported = static_cast<ulo::ResultCode>(0x80000042);
inline constexpr ulo::ResultCode kInvalidState = static_cast<ulo::ResultCode>(0x8000006A);

}  // namespace fde::deployment_support::codes
