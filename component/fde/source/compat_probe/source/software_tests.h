#pragma once
// What is installed and configured in Windows: an active encryption driver of our own,
// software we are incompatible with, other vendors' credential providers, and the policy
// that would keep the program from restarting itself after the reboot. Each returns 0
// whatever it found, negative only when it could not look.

#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"

ulo::ResultCode TestForFdeDriverPresence(Report& report);
ulo::ResultCode TestForIncompatibleSoftware(Report& report);
ulo::ResultCode TestForThirdPartyCredentialProviders(Report& report);
ulo::ResultCode TestForAutorun(Report& report, bool manual);
