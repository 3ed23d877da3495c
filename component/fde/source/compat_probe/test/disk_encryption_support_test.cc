// The support test of the boot disk over the machine's real disk lookups, with the stack's
// support check answering every reject reason.
#include <gtest/gtest.h>

#include "compat_probe/source/disk_encryption_tests.h"
#include "endpoint/support/disk_encryption_support.h"
#include "precheck_machine_fixture.h"

namespace fde::endpoint::testing {
namespace {

// Stands in for the stack's support check. It returns the preset answer and reason and records the
// disk type and arguments of the last call, which the tests inspect afterwards.
class FixedSupportAnswer final : public IDiskEncryptionSupport {
 public:
  ulo::ResultCode IsDiskEncryptionSupported(std::uint32_t diskType, const std::shared_ptr<system::storage::DiskObject>& disk,
                                            const std::shared_ptr<system::storage::IStorage>& storage,
                                            bool allowFileBackedVirtualDisk, std::uint32_t& reason) noexcept override {
    askedType = diskType;
    // True only when both disk and storage are given and file-backed virtual disks are not
    // allowed, which is the form the boot-disk test is expected to use.
    askedWithDisk = disk != nullptr && storage != nullptr && !allowFileBackedVirtualDisk;
    reason = answerReason;
    return answer;
  }
  ulo::ResultCode answer = 0;
  std::uint32_t answerReason = 0;
  std::uint32_t askedType = 0;
  bool askedWithDisk = false;
};

class DiskEncryptionSupportTest : public EndpointMachineTest {
 protected:
  void SetUp() override {
    EndpointMachineTest::SetUp();
    // A failed base setup stops here, so the guard is not initialised and the stub is not
    // installed over a broken fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(comGuard_.Initialize(), 0);
    // Through the fixture's dependencies, the support check called by the code under test is this
    // stub.
    dependencies_.diskEncryptionSupport = support_;
  }
  system::ComInitializationGuardImpl comGuard_{tracer()};
  std::shared_ptr<FixedSupportAnswer> support_ = std::make_shared<FixedSupportAnswer>();
};

TEST_P(DiskEncryptionSupportTest, EveryReasonBecomesItsSentenceAtItsLevel) {
  // An answer of 0, or any other non-negative answer except 1, means supported, whatever reason
  // comes with it. Answer 1 turns the reason into a sentence, at level 2 for reasons 11 and 12 and
  // level 3 otherwise. Every reason from 16 upward reads "unknown reason".
  const struct {
    ulo::ResultCode answer;
    std::uint32_t reason;
    const char16_t* text;  // nullptr: no issue
    Report::IssueLevel level;
  } cases[] = {
      {0, 7, nullptr, 0},  // supported: a reason beside it is ignored
      {2, 0, nullptr, 0},  // any other non-negative answer is "supported"
      {1, 0, u"unexpected reason", 3},
      {1, 1, u"unsupported drive type", 3},
      {1, 2, u"unsupported drive connection", 3},
      {1, 3, u"disk is multimedia card (SD, MMC, etc.)", 3},
      {1, 4, u"unsupported sector size", 3},
      {1, 5, u"unsupported partitioning scheme", 3},
      {1, 6, u"broken partitioning", 3},
      {1, 7, u"disk not partitioned", 3},
      {1, 8, u"too many partitions", 3},
      {1, 9, u"dynamic disk", 3},
      {1, 10, u"Windows Storage Spaces used", 3},
      {1, 11, u"Intel Rapid Start Technology detected", 2},
      {1, 12, u"ExpressCache partition detected", 2},
      {1, 13, u"disk is write protected", 3},
      {1, 14, u"incompatible bootmgfw.efi or bootx64.efi", 3},
      {1, 15, u"unsupported type of BIOS/UEFI", 3},
      {1, 16, u"unknown reason", 3},
      {1, 20, u"unknown reason", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    support_->answer = c.answer;
    support_->answerReason = c.reason;
    // Clearing the captured lines limits TraceHas to this case's trace.
    ClearLines();
    // A fresh report per case, so the issue count covers this case alone.
    Report report;
    ASSERT_EQ(TestForDiskEncryptionSupport(dependencies_, comGuard_, report), 0) << AllBodies();
    EXPECT_EQ(support_->askedType, 2u);
    EXPECT_TRUE(support_->askedWithDisk);
    EXPECT_TRUE(TraceHas("Checking for disk encryption support on disk \\\\.\\PhysicalDrive0"));
    if (c.text == nullptr) {
      EXPECT_TRUE(report.issues().empty());
      EXPECT_TRUE(TraceHas("outIsEncryptionSupported: 1, outRejectEncryptionReason: 0"));
      EXPECT_TRUE(TraceHas("Encryption supported on boot disk"));
      continue;
    }
    ASSERT_EQ(report.issues().size(), 1u);
    EXPECT_EQ(report.issues()[0].level, c.level);
    // The description is the fixed lead-in, then the reason's sentence, then a newline.
    EXPECT_EQ(report.issues()[0].description,
              u"Encryption of boot disk is not supported: " + String(c.text) + u"\n");
    EXPECT_TRUE(TraceHas("Encryption is not supported on boot disk, reason " + std::to_string(c.reason)));
  }
}

TEST_P(DiskEncryptionSupportTest, AFailingCheckIsReturnedWithoutAnIssue) {
  // A negative answer is handed back as the test's result and adds no issue.
  support_->answer = static_cast<ulo::ResultCode>(0x80000048u);
  Report report;
  EXPECT_EQ(TestForDiskEncryptionSupport(dependencies_, comGuard_, report), support_->answer);
  EXPECT_TRUE(report.issues().empty());
  EXPECT_TRUE(TraceHas("Failed to check encryption compatibility"));

  // A boot device the disk lookup cannot place stops the test before the support check.
  SetBootDevice(platform::sim::AcquireMachine()->Tree(), "\\Device");
  // Resetting askedType to 0 shows whether the stub is called at all; it stays 0 when the test
  // stops at the lookup.
  support_->askedType = 0;
  ClearLines();
  EXPECT_EQ(TestForDiskEncryptionSupport(dependencies_, comGuard_, report), ulo::result::kUnexpected);
  EXPECT_TRUE(TraceHas("Could not locate boot disk name"));
  EXPECT_EQ(support_->askedType, 0u);
}

// Only the UEFI GPT profile is instantiated; its boot disk is the PhysicalDrive0 expected in the
// trace above.
INSTANTIATE_TEST_SUITE_P(Profiles, DiskEncryptionSupportTest, ::testing::Values(Profile::kUefiGpt), ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
