/*
 * Runs one start of the pre-check program from process start to exit code. RunPrecheckProgram
 * takes the single-instance lock, makes the executable's folder current and builds the test
 * environment and its tracer. It then calls RunTraced inside a traced scope that also holds the
 * log markers. RunTraced either does a forced cleanup and stops, or applies the options and runs
 * PrecheckMain through TryPrecheckMain, which fills in the report and the action. CarryOutAction
 * then either reboots, or cleans up, saves the report and opens it.
 */
#include "compat_probe/source/precheck_program.h"

#include <optional>

#include "compat_probe/source/autorun.h"
#include "component/ulo/util/trace/exception_result.h"
#include "compat_probe/source/log_markers.h"
#include "compat_probe/source/message_boxes.h"
#include "compat_probe/source/precheck_main.h"
#include "compat_probe/source/program_dirs.h"
#include "compat_probe/source/single_instance_lock.h"
#include "component/ulo/exception/exception.h"
#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/test/tracer.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "platform/power.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "system/privileges/privilege_guard.h"

namespace {

// Matches the --trace_target file given in InitializeTracing; like the report, it is a bare name
// resolved in the executable's folder once that folder is current.
constexpr char16_t kTraceFileName[] = u"compat_probe.log";
constexpr char16_t kReportFileName[] = u"compat_probe_report.txt";
// Where a failure to start tracing is said to come from.
constexpr const char* kEntrySourceFile = "component/fde/source/compat_probe/source/main";
// Positions reported with kEntrySourceFile in the exception built when preparing or applying the
// tracer configuration fails.
constexpr std::int32_t kPrepareTracerLine = 68;
constexpr std::int32_t kInitializeTracerLine = 72;
// Flags for ExitWindowsEx that mark the reboot as planned, started by an application, for an
// installation.
constexpr std::uint32_t kRebootReason = platform::SHTDN_REASON_FLAG_PLANNED |
                                        platform::SHTDN_REASON_MAJOR_APPLICATION |
                                        platform::SHTDN_REASON_MINOR_INSTALLATION;

// A plain case-sensitive substring search, so "--manual" is also found inside "--manual-mode".
bool Contains(std::u16string_view command_line, std::u16string_view option) {
  return command_line.find(option) != std::u16string_view::npos;
}

// Carries out what the main flow asked for; returns the exit code.
int CarryOutAction(const ulo::trace::Function& entry, std::int32_t action, bool manual, Report& report,
                   LogMarkers& markers) {
  // A failed reboot below turns this on too, so a reboot that never happens still ends in cleanup
  // and a saved report.
  bool cleanup = action == kCleanupThenReport;
  if (action == kReboot) {
    // In manual mode nothing reboots: the program leaves autorun and asks the user. A failure to
    // leave autorun is only traced, and no report is written on this path.
    if (manual) {
      entry.Note() << "Removing from autorun and requesting manual reboot";
      if (const ulo::ResultCode rc = RemoveFromAutorun(); rc < 0) {
        entry.ResultNote(rc) << "Could not remove itself from autorun";
      }
      AskForManualReboot();
      return 0;
    }
    entry.Note() << "Rebooting machine...";
    // The log is complete before the machine goes down.
    markers.End();
    const ulo::ResultCode rc = Reboot();
    // On success the run ends without a report, because the machine is going down.
    if (rc >= 0) return 0;
    entry.ResultNote(rc) << "Reboot failed";
    report.AddCompatibilityIssue(Report::kInternal, u"Could not reboot machine.");
    cleanup = true;
  }
  if (cleanup) {
    if (const ulo::ResultCode rc = Cleanup(false); rc < 0) {
      entry.ResultNote(rc) << "Could not cleanup";
      report.AddCompatibilityIssue(Report::kInternal, u"Cleanup after preboot tests was failed.");
    }
  }
  // Only a report that cannot be saved gives exit code 1 from here.
  if (const ulo::ResultCode rc = report.SaveToTextFileAndLog(kReportFileName); rc < 0) {
    entry.ResultNote(rc) << "Could not save report";
    ShowFatalError(u"Could not save report");
    return 1;
  }
  markers.End();
  InformUserThatTestsCompleted();
  // Opens the report with its associated program; ShellExecuteW returns a value above 32 on
  // success, so 32 or below is traced as an error and the exit code stays 0.
  const std::intptr_t shell_result =
      platform::ShellExecuteW(nullptr, nullptr, kReportFileName, nullptr, nullptr, platform::SW_SHOWNORMAL);
  if (shell_result <= 32) entry.Note(ulo::trace_level::kError) << "ShellExecuteW failed: " << shell_result;
  return 0;
}

// Everything between the start of tracing and the teardown.
int RunTraced(const ulo::trace::Function& entry, std::u16string_view command_line, LogMarkers& markers) {
  if (Contains(command_line, kCleanupOption)) {
    // A cleanup run reads no other option and never runs the main flow.
    entry.Note() << "Cleanup forced by user";
    // Exit code 1 with a message on failure, 0 after telling the user; no report is written either
    // way.
    if (const ulo::ResultCode rc = Cleanup(true); rc < 0) {
      entry.ResultNote(rc) << "Cleanup failed";
      ShowFatalError(u"Cleanup failed.");
      return 1;
    }
    InformUserThatCleanupCompleted();
    return 0;
  }

  PrebootSettings settings;
  // Defaults with extended tests come first; the options can only switch single settings on, never
  // back off.
  MakeDefaultPrebootSettings(settings, kPrecheckExtendedTests);
  bool manual = false;
  bool logUefiHandles = false;
  ApplyCommandLineOptions(entry, command_line, settings, manual, logUefiHandles);

  Report report;
  // Starts as kWriteReport, so a failure before PrecheckMain sets anything still ends with the
  // report being saved.
  std::int32_t action = kWriteReport;
  // A failing or throwing main flow adds an internal issue to the report, and the action is still
  // carried out.
  if (const ulo::ResultCode rc = TryPrecheckMain(report, settings, manual, logUefiHandles, action); rc < 0) {
    entry.ResultNote(rc) << "TryPrecheckMain failed";
    report.AddCompatibilityIssue(Report::kInternal, u"Internal error occurred during compatibility check.");
  }
  // The action stays what the flow had set before any failure.
  return CarryOutAction(entry, action, manual, report, markers);
}

}  // namespace

// Each option is checked on its own, so any combination or order works; words not listed here are
// ignored.
void ApplyCommandLineOptions(const ulo::trace::Function& entry, std::u16string_view command_line,
                             PrebootSettings& settings, bool& manual, bool& logUefiHandles) {
  if (Contains(command_line, u"--use-usb-legacy-support")) {
    settings.useUsbLegacySupport = true;
    entry.Note() << "Using USB legacy support instead of Tiano USB stack";
  }
  if (Contains(command_line, u"--disable-ps2-mouse")) {
    settings.disablePs2Mouse = true;
    entry.Note() << "PS/2 mouse support is disabled";
  }
  if (Contains(command_line, u"--disable-usb-mouse")) {
    settings.disableUsbMouse = true;
    entry.Note() << "USB mouse support is disabled";
  }
  if (Contains(command_line, u"--manual")) {
    manual = true;
    entry.Note() << "Working in manual mode (no autorun or reboot)";
  }
  if (Contains(command_line, u"--log-uefi-handles")) {
    logUefiHandles = true;
    entry.Note() << "UEFI handle logging is enabled";
  }
}

// Each step throws a CheckResultFailedException with its own position on failure, and the
// catch-all turns it back into a result code, so no exception leaves this function.
ulo::ResultCode InitializeTracing(ulo::test::TestEnvironment& environment) {
  try {
    // Only these two: the process's own command line never reaches the tracer.
    if (const ulo::ResultCode rc = ulo::test::ConfigureTracer({"--trace_level=800", "--trace_target=compat_probe.log"});
        rc < 0) {
      ulo::CheckResultFailedException failure(kEntrySourceFile, kPrepareTracerLine, rc);
      ulo::test::AppendPrepareTracerFailure(failure);
      throw failure;
    }
    ulo::test::SetGlobalTracer(environment.tracer());
    if (const ulo::ResultCode rc = ulo::test::ApplyTraceConfig(environment.tracer()); rc < 0) {
      ulo::CheckResultFailedException failure(kEntrySourceFile, kInitializeTracerLine, rc);
      ulo::test::AppendInitializeTracerFailure(failure);
      throw failure;
    }
  } catch (...) {
    // When the second step fails, ::GetTracer() already returns the environment's tracer, because
    // SetGlobalTracer ran first.
    return ulo::ResultFromCurrentException(::GetTracer(), nullptr);
  }
  return 0;
}

// action is passed by reference, so it keeps whatever PrecheckMain set before it failed or threw.
ulo::ResultCode TryPrecheckMain(Report& report, const PrebootSettings& settings, bool manual, bool logUefiHandles,
                                std::int32_t& action) {
  ulo::trace::Operation op("TryPrecheckMain");
  try {
    ULO_RETURN_IF_FAILED(op, PrecheckMain(report, settings, manual, logUefiHandles, action))
        << "Precheck main failed";
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "PrecheckMain failed with exception";
  }
  return op.Return(0);
}

// ExitWindowsEx needs the shutdown privilege to reboot. EWX_FORCE closes applications without
// waiting, and success only means the request was accepted.
ulo::ResultCode Reboot() {
  ulo::trace::Operation op("Reboot");
  // Restores the privilege's earlier state when the call ends.
  fde::system::privileges::PrivilegeGuard shutdownPrivilege(op.tracer());
  ULO_RETURN_IF_FAILED(op, shutdownPrivilege.EnablePrivilege(platform::SE_SHUTDOWN_NAME))
      << "Could not enable SE_SHUTDOWN privilege";
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::ExitWindowsEx(platform::EWX_REBOOT | platform::EWX_FORCE, kRebootReason))
      << "ExitWindowsEx failed";
  return op.Return(0);
}

int RunPrecheckProgram(std::u16string_view command_line) {
  // Declared first, so its handle is closed last, whichever way the run ends.
  SingleInstanceLock lock;
  bool alreadyRunning = false;
  if (lock.Lock(alreadyRunning) < 0) {
    ShowFatalError(u"Could not create single instance lock.");
    return 1;
  }
  // Another pre-check is under way: leave it alone, silently.
  if (alreadyRunning) return 0;
  // Must happen before tracing starts, since the trace target, the state file and the report are
  // bare names.
  if (ChangeCurentDirectoryToExeFileDirectory() < 0) {
    ShowFatalError(u"Failed to change current directory to exe-file directory.");
    return 1;
  }

  // Held in an optional so that a throwing constructor can be caught here and the environment
  // destroyed after the traced scope.
  std::optional<ulo::test::TestEnvironment> environment;
  ulo::ResultCode tracing = 0;
  try {
    environment.emplace();
  } catch (...) {
    tracing = ulo::ResultFromCurrentException(nullptr, nullptr);
  }
  // Tracing starts only on an environment that was built; either failure gives the same message
  // and exit code 1.
  if (tracing >= 0) tracing = InitializeTracing(*environment);
  if (tracing < 0) {
    ShowFatalError(u"Failed to initialize environment.");
    return 1;
  }

  int exit_code = 0;
  {
    const ulo::trace::Function entry("wWinMain");
    LogMarkers markers(kTraceFileName);
    exit_code = RunTraced(entry, command_line, markers);
    // Writes nothing when the END marker is already there: every traced run ends with one.
    markers.End();
  }
  environment.reset();
  return exit_code;
}
