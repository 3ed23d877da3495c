// The disk base's sizing rules and the boot-log copy's figures, without a machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/iaudit_subsystem.h"
#include "boot/subsystem/boot_subsystem.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/deployment/boot_log_trace.h"
#include "endpoint/deployment/disk_deployment.h"
#include "streams/test_support/capturing_tracer.h"
#include "system/datetime_provider.h"

namespace fde::endpoint {
namespace {

using ::testing::NiceMock;

// Runs DiskDeployment's sizing with no simulated machine: a mock disk of a chosen size plus the
// audit, boot and disk access layer subsystems.
class DiskBaseTest : public ::testing::Test {
 protected:
  // The capturing tracer becomes global before any subsystem is created, so their traces land
  // where the tests call Contains; TearDown unsets it again.
  void SetUp() override {
    ulo::test::SetGlobalTracer(&tracer_);
    ASSERT_EQ(disk_access_layer::CreateDiskAccessLayerSubsystem(dependencies_.diskAccessLayerSubsystem), 0);
    std::shared_ptr<system::DatetimeProvider> clock;
    ASSERT_EQ(system::CreateDatetimeProvider(clock), 0);
    ASSERT_EQ(audit::CreateAuditSubsystem(clock, &dependencies_.auditSubsystem), 0);
    // Efi64 named outright: no firmware to ask.
    ASSERT_EQ(boot::CreateBootSubsystemEx(ulo::types::wstring_t(u"\\prog\\pba\\"), dependencies_.bootSubsystem, 3), 0);
  }
  void TearDown() override { ulo::test::SetGlobalTracer(nullptr); }

  // Builds a deployment over a NiceMock disk with 512-byte sectors and the given byte count. The
  // disk object passed is null.
  std::unique_ptr<DiskDeployment> Disk(std::uint32_t type, std::uint64_t bytes) {
    drivers::helpers::OpenedDisk opened;
    opened.disk = std::make_shared<NiceMock<drivers::test::MockDisk>>();
    opened.basicInfo.geometry = drivers::DiskGeometry{512, bytes};
    return std::make_unique<DiskDeployment>(type, nullptr, opened, dependencies_);
  }

  streams::test::CapturingTracer tracer_;
  EndpointSubsystemDependencies dependencies_;
};

TEST_F(DiskBaseTest, SizesOfABootDiskOfTwoToTheThirtyEightBytes) {
  // 2^38 bytes is 256 GiB.
  auto disk = Disk(kDiskTypeBoot, 1ull << 38);
  deployment_support::ProtectedAreasSizes sizes;
  boot::PbeImageSizes parameters;
  ASSERT_EQ(disk->ComputeProtectedAreasSize(sizes, parameters), 0);
  // 0x3200000 is 52,428,800 bytes, one 50 MiB volume.
  EXPECT_EQ(parameters.volumeBytes, 0x3200000u);
  EXPECT_EQ(parameters.brickMapBytes, 131584u);
  std::uint32_t image = 0;
  ASSERT_EQ(dependencies_.bootSubsystem->CalculatePrebootImageSize(512, &parameters, image), 0);
  // Listed in the order of actual below. The pre-boot image entry is whatever the boot subsystem
  // computes for these parameters, so the test does not fix its size.
  const std::uint64_t expected[] = {512,      524288, 524288, 524288, 2099712, 3421184,
                                    3421184,  67174400, 3072, image,  5242880, 0};
  const std::uint64_t actual[] = {sizes.mbr,
                                  sizes.metadata0,
                                  sizes.metadata1,
                                  sizes.metadata2,
                                  sizes.auditLog,
                                  sizes.brickMapJournal1,
                                  sizes.brickMapJournal2,
                                  sizes.userDataJournal,
                                  sizes.dumpSectorsJournalHiber,
                                  sizes.prebootImage,
                                  sizes.prebootLog,
                                  sizes.remappedArea};
  EXPECT_THAT(actual, ::testing::ElementsAreArray(expected));
  EXPECT_TRUE(tracer_.Contains("PBE asks for " + std::to_string(image) + " bytes for image"));
  EXPECT_TRUE(tracer_.Contains("Minimal metadata size: 524288 bytes"));

  // The boot-disk form refuses another disk type; the non-bootable form the boot disk.
  EXPECT_EQ(Disk(kDiskTypeFixedSecondary, 1ull << 38)->ComputeProtectedAreasSize(sizes, parameters),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer_.Contains("Invalid disk type: 3"));
  // The overload without image parameters refuses the boot disk.
  EXPECT_EQ(disk->ComputeProtectedAreasSize(sizes), ulo::result::kInvalidArgument);
}

TEST_F(DiskBaseTest, NonBootableDisksGetNoPrebootAreas) {
  for (const std::uint32_t type : {kDiskTypeFixedSecondary, kDiskTypeRemovable}) {
    SCOPED_TRACE(type);
    deployment_support::ProtectedAreasSizes sizes;
    // Set to a non-zero value first, so the test sees the sizing write zero instead of just
    // leaving the field alone.
    sizes.prebootImage = 99;
    ASSERT_EQ(Disk(type, 1ull << 38)->ComputeProtectedAreasSize(sizes), 0);
    EXPECT_EQ(sizes.prebootImage, 0u);
    EXPECT_EQ(sizes.prebootLog, 0u);
    EXPECT_EQ(sizes.dumpSectorsJournalHiber, 0u);
    EXPECT_EQ(sizes.metadata0, 524288u);
    EXPECT_EQ(sizes.auditLog, 2099712u);
  }
  // Non-boot disks never ask the pre-boot image for its size.
  EXPECT_FALSE(tracer_.Contains("PBE asks for"));
}

// The second argument is the unit the size is rounded up to: with 4096, 462,336 bytes becomes 113
// × 4096 = 462,848. With 524,288 it becomes one unit.
TEST_F(DiskBaseTest, MinimalMetadataSizeRoundsUpToWholeBricks) {
  EXPECT_EQ(DiskBase::MinimalMetadataSize(512, 524288), 524288u);  // 462,336 rounded up
  EXPECT_EQ(DiskBase::MinimalMetadataSize(512, 4096), 462848u);
  EXPECT_EQ(DiskBase::MinimalMetadataSize(4096, 65536), 524288u);  // 473,088 rounded up
}

TEST(PrebootStatisticsTest, FiguresFromTheDiskFiltersCounters) {
  PrebootPerformanceFigures figures;
  // Counters in order: ticks per ms, total ticks, crypto ticks, disk ticks, crypto bytes, disk
  // bytes. 5,000,000 / 1000 = 5000 ms = 5 s, and 4,000,000 bytes over 2 s gives 2,000,000 bytes/s.
  ASSERT_TRUE(ComputePrebootPerformanceFigures({1000, 5000000, 2000000, 0, 4000000, 7}, figures));
  EXPECT_EQ(FormatDouble(figures.totalSeconds), "5.000000");
  EXPECT_EQ(FormatDouble(figures.cryptoSeconds), "2.000000");
  EXPECT_EQ(FormatDouble(figures.cryptoSpeed), "2000000.000000");
  // No ticks on disk operations: no division by zero.
  EXPECT_EQ(FormatDouble(figures.diskSeconds), "0.000000");
  EXPECT_EQ(FormatDouble(figures.diskSpeed), "0.000000");
  // Zero ticks per ms gives false; seconds cannot be derived.
  EXPECT_FALSE(ComputePrebootPerformanceFigures({0, 5, 5, 5, 5, 5}, figures));
  // Six decimals, rounded: 0.1234567 becomes 0.123457.
  EXPECT_EQ(FormatDouble(0.1234567), "0.123457");
}

TEST(BootLogTraceTest, ControlBytesOtherThanLineBreaksAndTabsAreEscaped) {
  // The length is given because the literal holds a NUL. Tab, CR and LF pass through, while NUL,
  // ESC and DEL become \x with uppercase hex. A backslash that is already there is not escaped.
  EXPECT_EQ(EscapeBootLogForTrace(std::string_view("a\tb\r\nc\0d\x1b[0m\x7f\\e", 15)),
            "a\tb\r\nc\\x00d\\x1B[0m\\x7F\\e");
  EXPECT_EQ(EscapeBootLogForTrace(""), "");
}

}  // namespace
}  // namespace fde::endpoint
