#pragma once
// The pre-check spread over up to three starts of the program with reboots between them.
// The phase is kept in the state file; each start does its phase, moves the state on and
// tells the entry point what to do next.

#include <cstdint>

#include "compat_probe/source/preboot_settings.h"
#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

// What the entry point does after the main flow.
enum PrecheckAction : std::int32_t {
  kWriteReport = 0,
  kCleanupThenReport = 1,  // something may be left on the machine
  kReboot = 2,
};

inline constexpr char16_t kStateFileName[] = u"compat_probe.state";
// The data folder's name under ProgramData.
inline constexpr char16_t kPrecheckDataFolderName[] = u"compat_probe";

// Writes the run's first information lines, loads the state and runs the handler of its
// phase. `action` is set as the run goes, so a failure leaves the action that fits it.
ulo::ResultCode PrecheckMain(Report& report, const PrebootSettings& settings, bool manual, bool logUefiHandles,
                             std::int32_t& action);

// Removes what a run may have left on the machine. Without `forced` the data folder must
// be known from the state file; with it the default folder is taken (and recorded).
ulo::ResultCode Cleanup(bool forced);

// Traces the machine's last boot time; failures are traced only.
void LogLastBootTime();

// "compat_probe" under ProgramData.
ulo::ResultCode GetDefaultPrecheckDataLocation(ulo::types::wstring_t& folder);
