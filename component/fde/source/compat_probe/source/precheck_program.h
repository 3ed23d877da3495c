#pragma once
// The program from start to end: one instance only, its own folder as the current
// directory, tracing, the options, the main flow, and then what the flow asked for
// (reboot, cleanup, report). Returns the process exit code: 0, or 1 after a fatal message.

#include <cstdint>
#include <string_view>

#include "compat_probe/source/preboot_settings.h"
#include "compat_probe/source/report.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/test/ulo_test_environment.h"
#include "component/ulo/util/trace/operation.h"

// `command_line` is the raw command line without the program name.
int RunPrecheckProgram(std::u16string_view command_line);

// The options that are found anywhere in the command line as plain, case-sensitive
// substrings; each one found writes its note through `entry`.
inline constexpr char16_t kCleanupOption[] = u"--cleanup";
void ApplyCommandLineOptions(const ulo::trace::Function& entry, std::u16string_view command_line,
                             PrebootSettings& settings, bool& manual, bool& logUefiHandles);

// The tracer of `environment` with the program's two fixed options, made the global one.
ulo::ResultCode InitializeTracing(ulo::test::TestEnvironment& environment);

// PrecheckMain inside a catch-all.
ulo::ResultCode TryPrecheckMain(Report& report, const PrebootSettings& settings, bool manual, bool logUefiHandles,
                                std::int32_t& action);

// Reboots the machine (forced, planned, for an installation).
ulo::ResultCode Reboot();
