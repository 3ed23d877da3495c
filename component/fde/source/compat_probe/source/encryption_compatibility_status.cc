/*
 * Builds the pre-boot test result that the pre-check reports, and formats it for the trace.
 * BuildEncryptionCompatibilityStatus takes the compatibility status from the disk passport and
 * folds the issues parsed from the boot log into five failure flags. The Trace functions turn the
 * status, the flags and the log size into one line of text.
 */
#include "compat_probe/source/encryption_compatibility_status.h"

#include "drivers/facade/source/interfaces/disk_helpers.h"

namespace {

const char* Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// A value outside the five named statuses gives "<N/A>", which TraceCompatibilityStatus prints
// with the number in parentheses after it.
const char* PrebootCompatibilityStatusName(std::uint32_t status) noexcept {
  switch (status) {
    case fde::drivers::Invalid:
      return "Invalid";
    case fde::drivers::NotDeployed:
      return "NotDeployed";
    case fde::drivers::Pending:
      return "Pending";
    case fde::drivers::Succeeded:
      return "Succeeded";
    case fde::drivers::Failed:
      return "Failed";
    default:
      return "<N/A>";
  }
}

std::string TraceCompatibilityStatus(std::uint32_t status) {
  return std::string(PrebootCompatibilityStatusName(status)) + "(" + std::to_string(status) + ")";
}

std::string TraceExtendedTestStatus(const ExtendedTestStatus& status) {
  return std::string("{isKeyboardTestFailed: ") + Flag(status.isKeyboardTestFailed) +
         ", isMouseTestFailed: " + Flag(status.isMouseTestFailed) +
         ", isTokenTestFailed: " + Flag(status.isTokenTestFailed) +
         ", isNetworkTestFailed: " + Flag(status.isNetworkTestFailed) +
         ", isUsbLegacyHandoffFailed: " + Flag(status.isUsbLegacyHandoffFailed) + "}";
}

// Only the length of the boot log is written, not its text.
std::string TraceEncryptionCompatibilityStatus(const EncryptionCompatibilityStatus& status) {
  return "{compatibilityStatus: " + TraceCompatibilityStatus(status.compatibilityStatus) +
         ", bootLog.size(): " + std::to_string(status.bootLog.size()) +
         ", extendedTestStatus: " + TraceExtendedTestStatus(status.extendedTestStatus) + "}";
}

ulo::ResultCode BuildEncryptionCompatibilityStatus(const fde::drivers::DiskPassport& passport,
                                                   const ulo::types::string_t& bootLog,
                                                   EncryptionCompatibilityStatus& out) {
  fde::boot::ExtendedTestBootStatus parsed;
  // A negative parse result is returned at once and leaves out unchanged; a result of zero or more
  // counts as success.
  if (const ulo::ResultCode rc = fde::boot::ExtendedTestBootStatus::ParseFromBootLog(bootLog, &parsed); rc < 0) {
    return rc;
  }
  EncryptionCompatibilityStatus status;
  fde::drivers::helpers::GetPrebootCompatibilityStatus(status.compatibilityStatus, passport);
  status.bootLog = bootLog;
  // The keyboard test fails on any of the three key issues, and the token test fails on either
  // token issue.
  status.extendedTestStatus.isKeyboardTestFailed = parsed.hasKeyAnyIssue || parsed.hasKeyAltIssue || parsed.hasKeyShiftIssue;
  status.extendedTestStatus.isMouseTestFailed = parsed.hasMouseIssue;
  status.extendedTestStatus.isTokenTestFailed = parsed.hasTokensIssue || parsed.hasTokensEnumIssue;
  status.extendedTestStatus.isNetworkTestFailed = parsed.hasNetworkIssue;
  status.extendedTestStatus.isUsbLegacyHandoffFailed = parsed.isUsbLegacyHandoffFailed;
  // The status is filled in a local and copied at the end, so out changes only once the whole
  // status is built.
  out = status;
  return 0;
}
