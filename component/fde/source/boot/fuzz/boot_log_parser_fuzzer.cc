// Any text as a boot log handed to the test-boot result parser: it returns 0 or a failure
// code and, on failure, leaves the status it was given alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "boot/extended_test_boot_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ulo::types::string_t log(reinterpret_cast<const char*>(data), size);
  fde::boot::ExtendedTestBootStatus status;
  status.hasNetworkIssue = true;
  if (fde::boot::ExtendedTestBootStatus::ParseFromBootLog(log, &status) < 0) {
    if (!status.hasNetworkIssue || status.isStarted || !status.tokenResults.empty()) std::abort();
  }
  return 0;
}
