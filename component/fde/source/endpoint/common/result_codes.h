#pragma once
// The result codes the endpoint's operations give for their own refusals.

#include "component/ulo/result/result_code.h"

namespace fde::endpoint {

// The disk's state (or what its metadata says) does not allow the operation.
inline constexpr ulo::ResultCode kDiskStateDoesNotAllow = static_cast<ulo::ResultCode>(0xA0220004u);
// An update is refused while the FDE management lock is not set.
inline constexpr ulo::ResultCode kManagementLockNotSet = static_cast<ulo::ResultCode>(0xA022000Cu);
// The disk was made by a product version an update does not take over.
inline constexpr ulo::ResultCode kCreatorDoesNotAllowUpdate = static_cast<ulo::ResultCode>(0xA0220010u);
// Every disk was skipped: an update found nothing to do.
inline constexpr ulo::ResultCode kAllDisksSkipped = static_cast<ulo::ResultCode>(0xA0220025u);

}  // namespace fde::endpoint
