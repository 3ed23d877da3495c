#pragma once
// What the pre-boot test left on the disk, turned into report issues and token results.

#include <memory>

#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// Not part of this program yet: fails with 0x80000043 ("Not implemented").
ulo::ResultCode AnalyzePrebootTestResults(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                          Report& report);
