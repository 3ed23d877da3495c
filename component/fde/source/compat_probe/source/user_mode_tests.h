#pragma once
// The tests the first run performs before anything is written to the disk. Their findings
// are report issues; a negative result means a test could not do its work.

#include "compat_probe/source/fde_environment.h"
#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"

// Not part of this program yet: fails with 0x80000043 ("Not implemented").
ulo::ResultCode PerformUserModeTests(FdeEnvironment& environment, Report& report, bool manual);
