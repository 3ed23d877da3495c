#pragma once
// The tests the first run performs before anything is written to the disk. Their findings
// are report issues; a negative result means a test could not do its work.

#include "compat_probe/source/fde_environment.h"
#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"

// Runs the seven tests in their fixed order and stops at the first that fails, returning
// its code; issues found before stay in the report.
ulo::ResultCode PerformUserModeTests(FdeEnvironment& environment, Report& report, bool manual);

// Firmware and disk-model findings. Fails only when the firmware type cannot be detected.
ulo::ResultCode TestForKnownIssuesBySystemInformation(Report& report);
