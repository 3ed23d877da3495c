#pragma once
// What the pre-boot test left on the disk, turned into report issues and token results.

#include <functional>
#include <memory>

#include "boot/extended_test_boot_status.h"
#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/driver_records.h"

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// Reads the passport of the disk the pre-boot test was deployed on and the boot log the
// pre-boot environment wrote there.
using PrebootTestStatusReader =
    std::function<ulo::ResultCode(fde::drivers::DiskPassport& passport, ulo::types::string_t& bootLog)>;

// Reading through the endpoint's disk deployment is not part of this program yet: fails with
// 0x80000043 ("Not implemented").
ulo::ResultCode AnalyzePrebootTestResults(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                          Report& report);

// The analysis over any source of the passport and the log. Token lines and issues added
// before a failure stay in the report.
ulo::ResultCode AnalyzePrebootTestResults(const PrebootTestStatusReader& reader, Report& report);

// Token lines in log order, then one issue per problem the pre-boot tests met.
ulo::ResultCode ReportIssuesFromExtendedTestBootStatus(const fde::boot::ExtendedTestBootStatus& status,
                                                       Report& report);
