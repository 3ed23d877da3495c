/*
 * Turns what the pre-boot test left on the disk into report entries. A PrebootTestStatusReader
 * supplies the disk passport and the boot log; the default reader opens the deployment of the
 * pre-check's boot disk on each call. The analysis first builds the compatibility status from the
 * passport and the log, then parses the log into the extended test status. It then adds token
 * results and flag-driven issues, and last the issues that follow from the compatibility status
 * together with whether the tests started and finished. Exceptions are caught in the reader-based
 * analysis and become result codes, and entries already added stay in the report.
 */
#include "compat_probe/source/preboot_results.h"

#include "compat_probe/source/encryption_compatibility_status.h"
#include "compat_probe/source/preboot_deployment.h"
#include "drivers/facade/source/interfaces/disk_id.h"
#include "endpoint/subsystem/endpoint_subsystem.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"

namespace {

ulo::ResultCode ReadPrebootTestStatus(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                      fde::drivers::DiskPassport& passport, ulo::types::string_t& bootLog) {
  ulo::trace::Operation op("`anonymous-namespace'::ReadPrebootTestStatus");
  std::unique_ptr<fde::endpoint::DiskDeployment> deployment;
  ULO_RETURN_IF_FAILED(op, GetDiskDeploymentByDiskId(dependencies, deployment))
      << "Failed to create disk deployment by Id [" << fde::drivers::DiskIdToString(fde::drivers::PrecheckBootDiskId)
      << "]";
  // The disk lock is held only around the read and is released before rc is checked, so it is let
  // go on failure as well as on success.
  fde::drivers::DiskOperationAutoLock lock(op.tracer());
  const ulo::ResultCode rc = deployment->GetPrebootTestStatus(passport, bootLog, lock);
  lock.Release();
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to get preboot test status";
  return op.Return(0);
}

ulo::ResultCode GetEncryptionCompatibilityStatusImpl(const PrebootTestStatusReader& reader,
                                                     EncryptionCompatibilityStatus& out) {
  ulo::trace::Operation op("`anonymous-namespace'::GetEncryptionCompatibilityStatusImpl");
  fde::drivers::DiskPassport passport;
  ulo::types::string_t bootLog;
  ULO_RETURN_IF_FAILED(op, reader(passport, bootLog)) << "Failed to get preboot test status";
  EncryptionCompatibilityStatus status;
  ULO_RETURN_IF_FAILED(op, BuildEncryptionCompatibilityStatus(passport, bootLog, status)) << "Failed to parse boot log";
  op.Note() << "Compatibility status: " << TraceEncryptionCompatibilityStatus(status);
  // The status is built in a local and copied only after both steps succeed, so out keeps its old
  // value on any failure.
  out = status;
  return op.Return(0);
}

ulo::ResultCode ReportIssuesFromCompatibilityStatus(const EncryptionCompatibilityStatus& status,
                                                    const fde::boot::ExtendedTestBootStatus& extended,
                                                    Report& report) {
  ulo::trace::Operation op("`anonymous-namespace'::ReportIssuesFromCompatibilityStatus");
  // Each case adds at most two issues. Example: Failed with isStarted true and isFinished false
  // gives "restarted during tests", plus the USB handoff issue when that flag is set. Succeeded
  // adds nothing only when the tests both started and finished.
  switch (status.compatibilityStatus) {
    case fde::drivers::Pending:
      report.AddCompatibilityIssue(Report::kMajor, u"Preboot environment wasn't started at all or restarted before tests.");
      break;
    case fde::drivers::Succeeded:
      if (!extended.isStarted) {
        report.AddCompatibilityIssue(Report::kMajor, u"Preboot tests were not started.");
      } else if (!extended.isFinished) {
        report.AddCompatibilityIssue(Report::kMajor, u"Preboot tests were not finished.");
      } else {
        op.Note() << "Compatibility check succeeded";
      }
      break;
    case fde::drivers::Failed:
      if (!extended.isStarted) {
        report.AddCompatibilityIssue(Report::kMajor, u"Preboot environment was restarted before tests.");
      } else if (extended.isFinished) {
        report.AddCompatibilityIssue(Report::kMajor, u"Preboot environment was restarted after tests.");
      } else {
        report.AddCompatibilityIssue(Report::kMajor, u"Preboot environment was restarted during tests.");
      }
      if (extended.isUsbLegacyHandoffFailed) {
        report.AddCompatibilityIssue(Report::kMajor,
                                     u"Firmware has problems with USB legacy support handoff. "
                                     u"Try \"Use USB legacy support\" option as workaround.");
      }
      break;
    // Any other status value is an error and adds nothing to the report.
    default:
      return op.Fail(ulo::result::kInvalidState)
             << "Unexpected compatibility check status " << TraceCompatibilityStatus(status.compatibilityStatus);
  }
  return op.Return(0);
}

}  // namespace

ulo::ResultCode ReportIssuesFromExtendedTestBootStatus(const fde::boot::ExtendedTestBootStatus& status,
                                                       Report& report) {
  // Token lines go first, one per token result, in the order stored in the status.
  for (const auto& token : status.tokenResults) report.AddTokenTestResult(token.result, token.description);
  struct FlagIssue {
    bool set;
    Report::IssueLevel level;
    const char16_t* text;
  };
  // The table order fixes the order of the issues in the report. Each set flag adds its own entry
  // at its own level, so several can appear together.
  const FlagIssue issues[] = {
      {status.hasKeyAnyIssue, Report::kMajor, u"Keys without modifiers do not work in preboot environment."},
      {status.hasKeyShiftIssue, Report::kMajor,
       u"Combinations with \"Shift\" key do not work in preboot environment. Special characters could not be typed "
       u"in passwords or logins."},
      {status.hasKeyAltIssue, Report::kMajor,
       u"Combinations with \"Alt\" key do not work in preboot environment. Some national characters could not be "
       u"typed in passwords or logins."},
      {status.hasMouseIssue, Report::kMinor,
       u"Pointer devices such as mouses, touchpads, touchscreens etc. do not work in preboot environment."},
      {status.hasTokensEnumIssue, Report::kMajor, u"Token enumeration doesn't work in preboot environment."},
      {status.hasFastBootIssue, Report::kMinor,
       u"No USB protocols detected on this machine. Probably Fast Boot is enabled in BIOS Setup."},
      {status.hasLowRealModeMemoryIssue, Report::kMinor,
       u"Not enough real mode memory, it can cause boot problems if obsolete video drivers are used. Please make "
       u"sure that latest drivers for video card are installed."},
  };
  for (const FlagIssue& issue : issues) {
    if (issue.set) report.AddCompatibilityIssue(issue.level, issue.text);
  }
  // Never fails: every path returns 0.
  return 0;
}

// Order matters for the report: extended-status entries, token lines included, are added before
// the compatibility-status issues, and a failure at any step leaves the earlier entries in place.
ulo::ResultCode AnalyzePrebootTestResults(const PrebootTestStatusReader& reader, Report& report) {
  ulo::trace::Operation op("AnalyzePrebootTestResults");
  try {
    EncryptionCompatibilityStatus status;
    ULO_RETURN_IF_FAILED(op, GetEncryptionCompatibilityStatusImpl(reader, status)) << "Failed to get compatibility status";
    fde::boot::ExtendedTestBootStatus extended;
    // The extended status comes from the boot log kept in the compatibility status rather than
    // from a second read, so the reader is called once per analysis.
    ULO_RETURN_IF_FAILED(op, fde::boot::ExtendedTestBootStatus::ParseFromBootLog(status.bootLog, &extended))
        << "Could not parse boot log";
    ULO_RETURN_IF_FAILED(op, ReportIssuesFromExtendedTestBootStatus(extended, report))
        << "ReportIssuesFromExtendedTestBootStatus failed";
    ULO_RETURN_IF_FAILED(op, ReportIssuesFromCompatibilityStatus(status, extended, report))
        << "ReportIssuesFromCompatibilityStatus failed";
    return op.Return(0);
  } catch (...) {
    // Any exception, whatever its type, becomes a result code instead of leaving the function.
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// The dependencies are moved into the lambda, so the reader owns its own copy and stays usable
// after the caller's record is gone; each call builds a fresh disk deployment.
PrebootTestStatusReader ReadPrebootTestStatusThroughDeployment(fde::endpoint::EndpointSubsystemDependencies dependencies) {
  return [dependencies = std::move(dependencies)](fde::drivers::DiskPassport& passport, ulo::types::string_t& bootLog) {
    return ReadPrebootTestStatus(dependencies, passport, bootLog);
  };
}

// Takes the same path as the analysis but stops after the compatibility status and touches no
// report.
ulo::ResultCode GetEncryptionCompatibilityStatus(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                                 EncryptionCompatibilityStatus& out) {
  return GetEncryptionCompatibilityStatusImpl(ReadPrebootTestStatusThroughDeployment(dependencies), out);
}

ulo::ResultCode AnalyzePrebootTestResults(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                          Report& report) {
  return AnalyzePrebootTestResults(ReadPrebootTestStatusThroughDeployment(dependencies), report);
}

ulo::ResultCode AnalyzePrebootTestResults(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                          Report& report) {
  // Without the stack (an environment that did not initialise) there is nothing to ask.
  if (!endpoint) {
    ulo::trace::Operation op("AnalyzePrebootTestResults");
    // kNotImplemented marks the missing subsystem; no report entry is added.
    return op.Fail(ulo::result::kNotImplemented) << "No endpoint subsystem";
  }
  return AnalyzePrebootTestResults(*endpoint->GetDependencies(), report);
}
