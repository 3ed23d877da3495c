/*
 * Drives the pre-check across reboots from a state file. PrecheckMain writes the information
 * lines, loads the state and dispatches on its pre-boot stage. The first run does the user-mode
 * tests, asks the user and deploys the pre-boot test. The second run analyses the results, removes
 * the test and adds itself to autorun, and the next run hands back the saved report and resets the
 * stage. The action output tells the caller whether to reboot or to clean up and report. Cleanup
 * removes a deployment on request, and the data folder is always the default location.
 */
#include "compat_probe/source/precheck_main.h"

#include <cstddef>
#include <cstdio>
#include <memory>

#include "compat_probe/source/autorun.h"
#include "compat_probe/source/data_location.h"
#include "component/ulo/util/trace/exception_result.h"
#include "compat_probe/source/fde_environment.h"
#include "compat_probe/source/message_boxes.h"
#include "compat_probe/source/preboot_deployment.h"
#include "compat_probe/source/preboot_results.h"
#include "compat_probe/source/program_dirs.h"
#include "compat_probe/source/progress_indicator.h"
#include "compat_probe/source/state.h"
#include "compat_probe/source/traced_operation.h"
#include "compat_probe/source/user_mode_tests.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/datetime/windows/datetime.h"
#include "component/ulo/util/trace/operation.h"
#include "component/ulo/version.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "system/com_initialization_guard.h"
#include "system/info/computer_information.h"
#include "system/info/firmware_type.h"
#include "system/info/os_version.h"
#include "system/sysinfo/system_information.h"

namespace {

using ulo::types::wstring_t;

constexpr char16_t kUnknownField[] = u"<Unknown>";

// Returns true as soon as one issue has level kFatal; an empty report gives false.
bool HasFatalIssue(const Report& report) {
  for (const Report::Issue& issue : report.issues()) {
    if (issue.level == Report::kFatal) return true;
  }
  return false;
}

// "Start time: " and the machine's local time as "%Y-%m-%d %H:%M:%S %z" (the offset from
// UTC as +hhmm), under the machine's time-zone rules.
wstring_t StartTimeLine() {
  wstring_t line(u"Start time: ");
  // Zero-filled so that a failure before snprintf leaves an empty string.
  char text[256] = {};
  try {
    const std::uint64_t utc = ulo::datetime::GetSystemTimeAsFileTime();
    platform::SYSTEMTIME local{};
    bool daylight = false;
    // daylight is filled but not read; the offset is derived from the two instants instead.
    ulo::datetime::UtcToLocalSystemTime(utc, local, daylight);
    // Both instants in 100-ns units; the offset is whole minutes (the local time lost only
    // its sub-millisecond part).
    constexpr std::int64_t kUnitsPerMinute = 600000000;
    const std::int64_t difference =
        static_cast<std::int64_t>(ulo::datetime::SystemTimeToFileTime(local)) - static_cast<std::int64_t>(utc);
    // Rounds to the nearest minute, away from zero at the half. Example: UTC+2h gives
    // 72,000,000,000 units; adding 300,000,000 and dividing by 600,000,000 gives 120, printed as
    // +0200. UTC-5:30 gives -198,000,000,000; subtracting 300,000,000 and dividing, truncated
    // toward zero, gives -330, printed as -0530.
    const std::int64_t minutes =
        (difference + (difference < 0 ? -kUnitsPerMinute / 2 : kUnitsPerMinute / 2)) / kUnitsPerMinute;
    // The sign and the magnitude are split so that the hours and minutes print without a sign of
    // their own.
    const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u %c%02lld%02lld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, minutes < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 60), static_cast<long long>(magnitude % 60));
  } catch (...) {
    // Without the time the line stays, empty after its label.
    text[0] = '\0';
  }
  for (const char* c = text; *c != '\0'; ++c) {
    // Each byte is widened as unsigned char, so it maps to the same code unit; the formatted text
    // holds only digits, spaces and punctuation.
    const char16_t unit = static_cast<unsigned char>(*c);
    line.append(&unit, 1);
  }
  return line;
}

// The data folder of a run that finds one in the state: always the default folder. The state
// only remembers it; a stored path that names any other folder is traced and replaced, so
// that nothing in the state file can steer what the cleanup removes.
ulo::ResultCode DataFolderOfState(State& state, wstring_t& folder) {
  TracedOperation op("`anonymous-namespace'::DataFolderOfState");
  ULO_RETURN_IF_FAILED(op, GetDefaultPrecheckDataLocation(folder)) << "GetDefaultPrecheckDataLocation failed";
  // NamesDataFolder decides whether the stored path names the default folder; only a mismatch is
  // rewritten.
  if (!NamesDataFolder(*state.precheckDataLocation, folder)) {
    op.Note(ulo::trace_level::kWarning) << "Stored precheck data location [" << *state.precheckDataLocation
                                        << "] is not the data folder, using default";
    // The corrected path is written back so that later runs also read the default.
    ULO_RETURN_IF_FAILED(op, state.SavePrecheckDataLocation(folder)) << "SavePrecheckDataLocation failed";
  }
  return op.Return(0);
}

// First run: user-mode tests, the question, then the pre-boot test onto the disk.
ulo::ResultCode HandleNotDeployedState(State& state, Report& report, const PrebootSettings& settings, bool manual,
                                       bool logUefiHandles, std::int32_t& action) {
  TracedOperation op("`anonymous-namespace'::HandleNotDeployedState");
  try {
    // Declared so that they go in the reverse order: the computer record, the environment,
    // the progress indicator (its window closes), the folder.
    wstring_t folder;
    ProgressIndicator progress;
    FdeEnvironment environment;
    fde::system::ComputerInformation computer;

    // The folder is always the default location, and it is saved to the state only after it is
    // known to exist.
    ULO_RETURN_IF_FAILED(op, GetDefaultPrecheckDataLocation(folder)) << "GetDefaultPrecheckDataLocation failed";
    if (!platform::CreateDirectoryW(folder.c_str(), nullptr)) {
      const ulo::ResultCode rc = ulo::ResultFromWin32Error(platform::GetLastError());
      op.Note(ulo::trace_level::kWarning) << "CreateDirectory finished with " << ulo::trace::Code(rc);
      // A folder left by an earlier pre-check is used again; a file of that name is not a
      // folder, though Windows reports it the same way.
      const std::uint32_t attributes = platform::GetFileAttributesW(folder.c_str());
      const bool isFolder = attributes != platform::INVALID_FILE_ATTRIBUTES &&
                            (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Only kAlreadyExists on an existing directory is accepted. Any other error, or a file in
      // the way, fails the run before anything is saved.
      if (rc != ulo::result::kAlreadyExists || !isFolder) {
        return op.Fail(rc) << "failed to create directory [" << folder << "]";
      }
      op.Note() << "directory [" << folder << "] already exist";
    }
    ULO_RETURN_IF_FAILED(op, state.SavePrecheckDataLocation(folder)) << "failed to save precheck data location";

    ULO_RETURN_IF_FAILED(op, progress.Start(u"Running basic compatibility tests..."))
        << "Could not show progress indicator";
    ULO_RETURN_IF_FAILED(op, environment.Initialize(folder)) << "Could not initialize FDE environment";

    fde::system::LogSystemInformation(op.tracer(), environment.comGuard());

    // Preset so that any field GetComputerInformation leaves unset still prints as <Unknown>; a
    // failed call is only traced and the run goes on.
    computer.systemManufacturer = kUnknownField;
    computer.systemModel = kUnknownField;
    computer.biosManufacturer = kUnknownField;
    if (const ulo::ResultCode rc = fde::system::GetComputerInformation(op.tracer(), environment.comGuard(), computer);
        rc < 0) {
      op.ResultNote(rc) << "Could not get computer information, some fields may be missing";
    }
    report.AddInformationLine(u"Manufacturer: " + computer.systemManufacturer);
    report.AddInformationLine(u"Model: " + computer.systemModel);
    report.AddInformationLine(u"Firmware: " + computer.biosManufacturer);

    ULO_RETURN_IF_FAILED(op, PerformUserModeTests(environment, report, manual)) << "Could not perform usermode tests";
    // A fatal user-mode issue ends the run with success and no deployment; action keeps the
    // caller's value.
    if (HasFatalIssue(report)) {
      return op.Return(0, " Fatal issues found during user mode tests, skipping preboot tests.");
    }
    // The progress window is closed before the question is shown.
    ULO_RETURN_IF_FAILED(op, progress.Finish()) << "Could not hide progress indicator";

    bool wantsPrebootTests = false;
    ULO_RETURN_IF_FAILED(op, DoesUserWantToRunPrebootTests(wantsPrebootTests))
        << "Could not ask user if he wants to perform preboot tests";
    if (!wantsPrebootTests) {
      // Skipping is recorded as a kSkipped issue, and action again stays as the caller set it.
      report.AddCompatibilityIssue(Report::kSkipped, u"Preboot tests were skipped.");
      return op.Return(0, " User skipped preboot tests");
    }

    op.Note() << "Deploying preboot tests...";
    ULO_RETURN_IF_FAILED(op, progress.Start(u"Preparing machine to test boot..."))
        << "Could not show progress indicator";
    // Each option that changes the pre-boot environment is noted as a minor issue before the
    // report is saved, so the note survives the reboot.
    if (settings.useUsbLegacySupport) {
      report.AddCompatibilityIssue(Report::kMinor,
                                   u"USB legacy support was used instead of full USB stack during preboot tests.");
    }
    if (settings.disablePs2Mouse) {
      report.AddCompatibilityIssue(Report::kMinor, u"PS/2 mouse support was disabled during preboot tests.");
    }
    if (settings.disableUsbMouse) {
      report.AddCompatibilityIssue(Report::kMinor, u"USB mouse support was disabled during preboot tests.");
    }
    // The report so far goes into the state file before the disk is touched; the second run starts
    // from this copy.
    state.report = report;
    ULO_RETURN_IF_FAILED(op, state.Save()) << "Could not save report";

    // From here on whatever fails may have left something on the disk.
    action = kCleanupThenReport;
    // On failure action stays kCleanupThenReport, so the caller removes whatever was put on the
    // disk.
    ULO_RETURN_IF_FAILED(op, PrepareMachineForPrebootTests(state, settings, logUefiHandles, environment.comGuard(),
                                                           environment.GetEndpointSubsystem()))
        << "Could not prepare machine for preboot tests";
    op.Note() << "Machine prepared and will be rebooted";
    // kReboot is set only after the deployment has fully succeeded.
    action = kReboot;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Second run, after the reboot into the pre-boot test: collect, remove, reboot again.
ulo::ResultCode HandleDeployedState(State& state, Report& report, std::int32_t& action) {
  TracedOperation op("`anonymous-namespace'::HandleDeployedState");
  // Set before anything can fail, so every early return, a caught exception included, asks the
  // caller to clean up and report.
  action = kCleanupThenReport;
  try {
    // Checked before DataFolderOfState, which dereferences the stored location.
    ULO_FAIL_IF(op, !state.precheckDataLocation.has_value(), ulo::result::kInvalidState)
        << "failed to get subsystem data location";
    wstring_t folder;
    ULO_RETURN_IF_FAILED(op, DataFolderOfState(state, folder)) << "failed to get subsystem data location";
    ProgressIndicator progress;
    FdeEnvironment environment;
    ULO_RETURN_IF_FAILED(op, progress.Start(u"Collecting results...")) << "Could not show progress indicator";
    ULO_RETURN_IF_FAILED(op, environment.Initialize(folder)) << "Could not initialize FDE environment";
    // The first run's report continues.
    report = state.report;
    // A failed analysis returns before the cleanup; the pre-boot test then stays on the disk until
    // the caller's cleanup runs.
    ULO_RETURN_IF_FAILED(op, AnalyzePrebootTestResults(environment.GetEndpointSubsystem(), report))
        << "Could not analyze preboot test results";
    ULO_RETURN_IF_FAILED(op, CleanupMachineAfterPrebootTests(state, folder, environment.GetEndpointSubsystem()))
        << "Could not cleanup machine";
    // The report is saved before the stage moves to kLogsCollected, so a run that finds the new
    // stage also finds the new report.
    state.report = report;
    ULO_RETURN_IF_FAILED(op, state.Save()) << "Could not save report";
    state.prebootTestsState = kLogsCollected;
    ULO_RETURN_IF_FAILED(op, state.Save()) << "Could not save preboot state";
    // Autorun is added only after the stage is saved, so the next start lands in
    // HandleLogsCollectedState.
    ULO_RETURN_IF_FAILED(op, AddToAutorun()) << "Could not add itself to autorun";
    action = kReboot;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Third run, on a machine without the pre-boot test: the report that waited in the state.
ulo::ResultCode HandleLogsCollectedState(State& state, Report& report) {
  TracedOperation op("`anonymous-namespace'::HandleLogsCollectedState");
  try {
    // Autorun is removed first; if that fails, the stage stays kLogsCollected and the next run
    // tries again.
    ULO_RETURN_IF_FAILED(op, RemoveFromAutorun()) << "Could not remove itself from autorun";
    report = state.report;
    // Going back to kNotDeployed makes a later start run the whole pre-check again; action is left
    // as the caller set it.
    state.prebootTestsState = kNotDeployed;
    ULO_RETURN_IF_FAILED(op, state.Save()) << "Could not save preboot state";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode HandleState(State& state, Report& report, const PrebootSettings& settings, bool manual,
                            bool logUefiHandles, std::int32_t& action) {
  TracedOperation op("`anonymous-namespace'::HandleState");
  try {
    switch (state.prebootTestsState) {
      case kNotDeployed:
        ULO_RETURN_IF_FAILED(op, HandleNotDeployedState(state, report, settings, manual, logUefiHandles, action))
            << "HandleNotDeployedState failed";
        break;
      case kDeploying:
        // Deployment began and never finished: whatever it left must go.
        op.ResultNote(0) << "Previous run was crashed";
        action = kCleanupThenReport;
        // Nothing is redeployed; the internal issue tells the reader of the report that the
        // previous run stopped during deployment.
        report.AddCompatibilityIssue(Report::kInternal, u"Previous run was crashed.");
        break;
      case kDeployed:
        ULO_RETURN_IF_FAILED(op, HandleDeployedState(state, report, action)) << "HandleDeployedState failed";
        break;
      case kLogsCollected:
        ULO_RETURN_IF_FAILED(op, HandleLogsCollectedState(state, report)) << "HandleLogsCollectedState failed";
        break;
      default:
        // A stage outside the four handled ones fails with kInvalidState and leaves action
        // unchanged.
        return op.Fail(ulo::result::kInvalidState) << "Unexpected state";
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace

ulo::ResultCode PrecheckMain(Report& report, const PrebootSettings& settings, bool manual, bool logUefiHandles,
                             std::int32_t& action) {
  TracedOperation op("PrecheckMain");
  try {
    ulo::ITracer* tracer = op.tracer();
    wstring_t version;
    ULO_RETURN_IF_FAILED(op, ulo::FormatVersion(ulo::GetProductVersion(), version)) << "FormatVersion failed";
    // Information lines are added on every run before the state is loaded. The deployed-stage and
    // logs-collected runs then replace the report with the saved one, so the first run's lines are
    // the ones kept.
    report.AddInformationLine(u"Compat Probe " + version);
    report.AddInformationLine(StartTimeLine());

    wstring_t firmware;
    ULO_RETURN_IF_FAILED(op, fde::system::GetFirmwareTypeAsString(tracer, firmware))
        << "GetFirmwareTypeAsString failed";
    wstring_t os;
    ULO_RETURN_IF_FAILED(op, fde::system::GetWindowsVersionAsString(tracer, os)) << "GetWindowsVersionAsString failed";
    report.AddInformationLine(u"OS: " + os + u" " + firmware);

    wstring_t computer;
    ULO_RETURN_IF_FAILED(op, fde::system::GetComputerNameAsString(tracer, computer))
        << "GetComputerNameAsString failed";
    wstring_t user;
    ULO_RETURN_IF_FAILED(op, fde::system::GetUserNameAsString(tracer, user)) << "GetUserNameAsString failed";
    report.AddInformationLine(u"User: " + computer + u"\\" + user);

    // Returns nothing; a failure inside it is only traced and the run goes on.
    LogLastBootTime();

    // The stage stored in this file decides which handler runs; a failed load stops before any
    // stage.
    State state(kStateFileName);
    ULO_RETURN_IF_FAILED(op, state.Load()) << "Could not load state";
    ULO_RETURN_IF_FAILED(op, HandleState(state, report, settings, manual, logUefiHandles, action))
        << "HandleState failed";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Removes a deployment outside the normal stages. Without a stored data location only a forced
// cleanup goes on, using the default folder and writing it into the state.
ulo::ResultCode Cleanup(bool forced) {
  TracedOperation op("Cleanup", forced ? " forced 1" : " forced 0");
  try {
    // Declared so that they go in the reverse order: the environment, the progress
    // indicator, the folder, the state.
    State state(kStateFileName);
    wstring_t folder;
    ProgressIndicator progress;
    FdeEnvironment environment;

    ULO_RETURN_IF_FAILED(op, state.Load()) << "Could not load state";
    if (state.precheckDataLocation.has_value()) {
      ULO_RETURN_IF_FAILED(op, DataFolderOfState(state, folder)) << "Failed to get precheck data location";
    } else {
      ULO_FAIL_IF(op, !forced, ulo::result::kInvalidState) << "Failed to get precheck data location";
      op.Note() << "Failed to get precheck data location from settings, using default";
      ULO_RETURN_IF_FAILED(op, GetDefaultPrecheckDataLocation(folder)) << "GetDefaultPrecheckDataLocation failed";
      // Saved so that the state names the folder this cleanup used.
      ULO_RETURN_IF_FAILED(op, state.SavePrecheckDataLocation(folder)) << "SavePrecheckDataLocation failed";
    }
    ULO_RETURN_IF_FAILED(op, progress.Start(u"Cleaning up...")) << "Could not show progress indicator";
    ULO_RETURN_IF_FAILED(op, environment.Initialize(folder)) << "Could not initialize FDE environment";
    // Unlike the staged handlers, Cleanup sets no action and does not move the stage itself.
    ULO_RETURN_IF_FAILED(op, CleanupMachineAfterPrebootTests(state, folder, environment.GetEndpointSubsystem()))
        << "Could not cleanup machine";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

void LogLastBootTime() {
  ulo::trace::Operation op("LogLastBootTime");
  try {
    // Released at the end: COM is uninitialised again before the environment starts it.
    fde::system::ComGuardPtr comGuard;
    // A failed COM start or boot-time query is traced and ends the function quietly; callers get
    // no result.
    if (const ulo::ResultCode rc = fde::system::InitializeCom(op.tracer(), comGuard); rc < 0) {
      op.Fail(rc) << "Could not initialize COM";
      return;
    }
    wstring_t text;
    if (const ulo::ResultCode rc = fde::system::GetLastBootTime(op.tracer(), text); rc < 0) {
      op.Fail(rc) << "Could not get last boot time";
      return;
    }
    op.Note() << "Last boot time: " << text;
  } catch (...) {
    op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetDefaultPrecheckDataLocation(wstring_t& folder) {
  TracedOperation op("GetDefaultPrecheckDataLocation");
  try {
    wstring_t location;
    ULO_RETURN_IF_FAILED(op, GetProgramDataDir(location)) << "failed to get program data dir";
    const wstring_t name(kPrecheckDataFolderName);
    // An empty name leaves the program data directory itself; an empty directory gets the name
    // with no separator in front.
    if (!name.empty()) {
      if (!location.empty() && !ulo::types::EndsWithPathSeparator(location)) location.append(u"\\");
      location.append(name);
    }
    folder = location;
    op.EndSuffix() << " location: " << folder;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}
