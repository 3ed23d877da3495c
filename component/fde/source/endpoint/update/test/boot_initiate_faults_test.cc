// A boot disk whose update initiation fails at one step keeps its ESP as it was: once the
// loader update has begun, the failing initiation rolls it back itself, since the disk stays
// in a state for which a later rollback has nothing to do.
#include <gtest/gtest.h>

#include "update_machine_fixture.h"

namespace fde::endpoint::update::testing {
namespace {

constexpr ulo::ResultCode kInjected = static_cast<ulo::ResultCode>(0x80004005);
// ERROR_GEN_FAILURE from the driver, as the facade maps it.
constexpr std::uint32_t kDriverFailure = 31;

enum class Fault { kNewAreas, kLoaderCopy, kNewMetadata, kMigrateAuthdata, kUnknownAuthdata, kDriverInitiate };

class BootInitiateFaultTest : public UpdateMachineTest {
 protected:
  void SetUp() override {
    UpdateMachineTest::SetUp();
    if (HasFatalFailure()) return;
    LayOldInstances();
  }

  void InitiateFailsLeavingTheEsp(Fault fault, const char* message, bool loaderUpdateBegun) {
    // Only the boot disk takes part: the secondary disk is unmanaged and left out.
    DiskDriverState boot;
    DiskDriverState secondary;
    secondary.base = 0;
    if (fault == Fault::kDriverInitiate) boot.failures["format_update_initiate"] = kDriverFailure;
    WriteDriverSection(boot, secondary);
    const auto espBefore = EspTree();
    ASSERT_EQ(Folders(espBefore, "EFI/Quintavel/FDE"), (std::set<std::string>{"winboot", kOldVersionText}));

    deploymentSupport_->failCreateSecondaryAreas = fault == Fault::kNewAreas;
    metadata_->failCreate = fault == Fault::kNewMetadata;
    if (fault == Fault::kMigrateAuthdata) authentication_->failure = kInjected;
    if (fault == Fault::kLoaderCopy) {
      // The proxy loader is asked for but missing among the pre-boot components.
      ASSERT_TRUE(std::filesystem::remove(root_ / "prog" / "pba" / "efi64" / "fde_proxy_ld.efi"));
    }
    if (fault == Fault::kUnknownAuthdata) {
      // The stack's own authentication subsystem, which knows no format in the sample bytes.
      std::shared_ptr<system::DatetimeProvider> clock;
      ASSERT_EQ(system::CreateDatetimeProvider(clock), 0);
      std::shared_ptr<auth::facade::ISystemUtils> systemUtils;
      ASSERT_EQ(auth::facade::CreateSystemUtils(clock, systemUtils), 0);
      ASSERT_EQ(auth::facade::CreateAuthenticationSubsystem(systemUtils, dependencies_.authenticationSubsystem), 0);
    }
    auto updater = MakeUpdater();
    ASSERT_EQ(updater->AcquireFdeManagementLock(), 0);
    ClearLines();
    UpdateStatusList statuses;
    const ulo::ResultCode rc = updater->Initiate(fault == Fault::kLoaderCopy, statuses);
    EXPECT_LT(rc, 0);
    if (fault == Fault::kNewAreas || fault == Fault::kNewMetadata || fault == Fault::kMigrateAuthdata) {
      EXPECT_EQ(rc, kInjected);
    }
    EXPECT_TRUE(TraceHas(message)) << AllBodies();
    EXPECT_EQ(TraceHas("fde::boot::impl::BootSubsystem::RollbackUpdate"), loaderUpdateBegun);
    EXPECT_EQ(DriverBaseState(0), 5u);

    EXPECT_EQ(EspTree(), espBefore);
    const auto fsck = CheckFat(kEspOffset);
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;

    // The disk stays where it was: a rollback finds nothing to do and the ESP stays.
    ClearLines();
    EXPECT_EQ(updater->Rollback(statuses), 0) << AllBodies();
    EXPECT_TRUE(TraceHas("rollback for this disk already performed, skipping"));
    EXPECT_EQ(EspTree(), espBefore);
  }
};

// Before the loader update begins there is nothing to undo in the ESP.
TEST_F(BootInitiateFaultTest, NewAreas) {
  InitiateFailsLeavingTheEsp(Fault::kNewAreas, "Failed to create new protected areas", false);
}
// The boot subsystem takes back its own half-copied loader folder.
TEST_F(BootInitiateFaultTest, LoaderCopy) {
  InitiateFailsLeavingTheEsp(Fault::kLoaderCopy, "Could not copy loader to ESP", false);
}
TEST_F(BootInitiateFaultTest, NewMetadata) {
  InitiateFailsLeavingTheEsp(Fault::kNewMetadata, "Failed to create new metadata instance", true);
}
TEST_F(BootInitiateFaultTest, MigrateAuthdata) {
  InitiateFailsLeavingTheEsp(Fault::kMigrateAuthdata, "failed to migrate authdata", true);
}
TEST_F(BootInitiateFaultTest, AuthdataTheAuthenticationSubsystemCannotRecognize) {
  InitiateFailsLeavingTheEsp(Fault::kUnknownAuthdata, "unknown authdata format", true);
}
TEST_F(BootInitiateFaultTest, DriverInitiate) {
  InitiateFailsLeavingTheEsp(Fault::kDriverInitiate, "Failed to finalize update initiation", true);
}

}  // namespace
}  // namespace fde::endpoint::update::testing
