#pragma once
// The result codes deployment support gives its callers for its own findings.

#include "component/ulo/result/result_code.h"

namespace fde::deployment_support::codes {

// The system's code for want of space on the volume (the file system says 0x80000062).
inline constexpr ulo::ResultCode kNoSpaceLeft = static_cast<ulo::ResultCode>(0xA0220007);
// A GPT whose structures give no sound set of regions.
inline constexpr ulo::ResultCode kGptLayoutInvalid = static_cast<ulo::ResultCode>(0x80000075);

}  // namespace fde::deployment_support::codes
