#pragma once
// What the pre-boot test left on the disk, turned into report issues and token results.

#include <functional>
#include <memory>

#include "boot/extended_test_boot_status.h"
#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/driver_records.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"

struct EncryptionCompatibilityStatus;

namespace fde::endpoint {
class IEndpointSubsystem;
}  // namespace fde::endpoint

// Reads the passport of the disk the pre-boot test was deployed on and the boot log the
// pre-boot environment wrote there.
using PrebootTestStatusReader =
    std::function<ulo::ResultCode(fde::drivers::DiskPassport& passport, ulo::types::string_t& bootLog)>;

// The passport and the boot log through the deployment of the disk that carries the
// pre-check's disk id; fails with 0x8000004C ("Not found") when no disk carries it.
PrebootTestStatusReader ReadPrebootTestStatusThroughDeployment(fde::endpoint::EndpointSubsystemDependencies dependencies);

// The status of the deployed test; `out` is written only on success.
ulo::ResultCode GetEncryptionCompatibilityStatus(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                                 EncryptionCompatibilityStatus& out);

ulo::ResultCode AnalyzePrebootTestResults(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                          Report& report);

// The same over the run's endpoint subsystem.
ulo::ResultCode AnalyzePrebootTestResults(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                          Report& report);

// The analysis over any source of the passport and the log. Token lines and issues added
// before a failure stay in the report.
ulo::ResultCode AnalyzePrebootTestResults(const PrebootTestStatusReader& reader, Report& report);

// Token lines in log order, then one issue per problem the pre-boot tests met.
ulo::ResultCode ReportIssuesFromExtendedTestBootStatus(const fde::boot::ExtendedTestBootStatus& status,
                                                       Report& report);
