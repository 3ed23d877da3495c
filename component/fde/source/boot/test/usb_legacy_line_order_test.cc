// A USB legacy handoff line whose action and state are both wrong: the state is mapped
// before the action is looked at, so the state's refusal is the one reported, and the
// status the caller holds is left as it was.
#include <gtest/gtest.h>

#include <string_view>

#include "boot/extended_test_boot_status.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {

TEST(UsbLegacyLineOrder, TheStateIsJudgedBeforeTheAction) {
  const struct {
    const char* name;
    std::string_view log;
    const char* reported;
    const char* notReported;
  } cases[] = {
      {"both unknown", "FDE_COMPATIBILITY_CHECK USB_LEGACY HANDOFF FAILED\r\n",
       "Unexpected USB legacy handoff state: FAILED", "Unexpected USB legacy action"},
      {"both in lower case", "FDE_COMPATIBILITY_CHECK USB_LEGACY disable started\n",
       "Unexpected USB legacy handoff state: started", "Unexpected USB legacy action"},
      {"empty action, state with a trailing blank", "FDE_COMPATIBILITY_CHECK USB_LEGACY  PASSED \n",
       "Unexpected USB legacy handoff state: PASSED ", "Unexpected USB legacy action"},
      {"unknown action after a good line", "FDE_COMPATIBILITY_CHECK USB_LEGACY DISABLE STARTED\n"
       "FDE_COMPATIBILITY_CHECK USB_LEGACY ENABLE DONE\n",
       "Unexpected USB legacy handoff state: DONE", "Unexpected USB legacy action"},
      // With a known state the action is what fails.
      {"unknown action, known state", "FDE_COMPATIBILITY_CHECK USB_LEGACY ENABLE PASSED\n",
       "Unexpected USB legacy action: ENABLE", "Unexpected USB legacy handoff state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    streams::test::CapturingTracer tracer;
    ExtendedTestBootStatus status;
    status.hasMouseIssue = true;
    EXPECT_EQ(ExtendedTestBootStatus::ParseFromBootLog(ulo::types::string_t(c.log.data(), c.log.size()), &status),
              ulo::result::kUnexpected);
    EXPECT_TRUE(tracer.Contains(c.reported)) << c.reported;
    EXPECT_FALSE(tracer.Contains(c.notReported)) << c.notReported;
    EXPECT_TRUE(tracer.Contains("Failed to parse USB legacy handoff line"));
    EXPECT_TRUE(status.hasMouseIssue);
    EXPECT_FALSE(status.isUsbLegacyHandoffFailed);
  }
}

}  // namespace
}  // namespace fde::boot
