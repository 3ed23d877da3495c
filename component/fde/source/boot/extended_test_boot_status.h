#pragma once
// The pre-boot test result, read from the lines the pre-boot environment writes into its
// boot log during the test boot. Lines carry the prefix "FDE_COMPATIBILITY_CHECK" anywhere
// in them; everything else in the log is skipped:
//
//   ... FDE_COMPATIBILITY_CHECK BEGIN
//   ... FDE_COMPATIBILITY_CHECK ISSUE KEY_ALT
//   ... FDE_COMPATIBILITY_CHECK TOKEN PASSED <description up to the line end>
//   ... FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE STARTED
//   ... FDE_COMPATIBILITY_CHECK END
//
// Tags are compared byte for byte (case matters); every prefixed line must end with CR or LF.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"

namespace fde::boot {

struct TokenTestResult {
  // Stored by the application in its state file and report: the values are fixed.
  enum Result : std::int32_t { Unknown = 0, Passed = 1, Failed = 2 };

  Result result = Unknown;
  ulo::types::wstring_t description;
};

struct ExtendedTestBootStatus {
  bool isStarted = false;
  bool isFinished = false;
  // Either USB legacy handoff action was last reported as started and never as passed.
  bool isUsbLegacyHandoffFailed = false;
  bool hasLowRealModeMemoryIssue = false;
  bool hasFastBootIssue = false;
  bool hasKeyAnyIssue = false;
  bool hasKeyShiftIssue = false;
  bool hasKeyAltIssue = false;
  bool hasMouseIssue = false;
  bool hasTokensEnumIssue = false;
  bool hasTokensIssue = false;
  bool hasNetworkIssue = false;
  // One entry per token line, in log order, duplicates kept.
  ulo::types::vector_t<TokenTestResult> tokenResults;

  // 0, 0x80000040 for a malformed prefixed line, or 0x8000004B for a token description that
  // is not UTF-8. `status` is only changed on success. Allocation failures throw.
  static ulo::ResultCode ParseFromBootLog(const ulo::types::string_t& log, ExtendedTestBootStatus* status);
};

}  // namespace fde::boot
