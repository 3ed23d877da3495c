// The five passport predicates over every base state of the driver's state machine: which
// endpoint operation each state allows. The expected answers are written out per state.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/facade/source/state_machine/driver_state_manager.h"
#include "endpoint/deployment/passport_predicates.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::endpoint {
namespace {

using Predicate = ulo::ResultCode (*)(const drivers::DiskPassport&) noexcept;

// A passport whose state machine stands in `base`, in that state's own runtime state.
drivers::DiskPassport PassportIn(std::uint32_t base) {
  drivers::DiskPassport passport;
  passport.runtimeId = 0x5100 + base;
  auto state = std::make_shared<drivers::state_machine::DriverScenarioValidator>(nullptr);
  EXPECT_EQ(state->Construct(), 0);
  EXPECT_EQ(state->impl()->SetState(base), 0);
  passport.state = std::move(state);
  return passport;
}

TEST(PassportPredicatesTable, EachOperationIsAllowedInItsStatesOnly) {
  // Base states 0 to 12: NotEncrypted, TestBootDeployed, TestBootSuccesfullyPassed,
  // TestBootFailed, EncryptionIsInProgress, EncryptedTotally, DecryptionIsInProgress,
  // DecryptionComplete, SeamlessUpdateInitiatedForSecondaryDisk,
  // SeamlessUpdateInitiatedForBootDisk, SeamlessUpdateTestBootPassed,
  // SeamlessUpdateTestBootFailed, SeamlessUpdateRollbackPending. One character a state:
  // 1 allowed, 0 refused.
  const struct {
    const char* name;
    Predicate predicate;
    const char* allowed;
  } predicates[] = {
      {"deploy the pre-boot test", IsDiskPassportSuitableForDeployPrebootTest, "1000000000000"},
      {"remove the pre-boot test", IsDiskPassportSuitableForRemovePrebootTest, "0111000000000"},
      {"finalize decryption", IsDiskPassportSuitableForDecryptionFinalization, "0000000100000"},
      {"read the pre-boot test status", IsDiskPassportSuitableForGetPrebootTestStatus, "0111000000000"},
      {"copy the boot log", IsDiskSuitableForCopyingBootLogToUloLog, "0111111101111"},
  };
  for (const auto& p : predicates) {
    ASSERT_EQ(std::string(p.allowed).size(), 13u);
    for (std::uint32_t base = 0; base < 13; ++base) {
      SCOPED_TRACE(testing::Message() << p.name << ", base state " << base);
      const drivers::DiskPassport passport = PassportIn(base);
      streams::test::CapturingTracer tracer;
      if (p.allowed[base] == '1') {
        EXPECT_EQ(p.predicate(passport), 0);
        EXPECT_FALSE(tracer.Contains("Driver is in incorrect state "));
      } else {
        EXPECT_EQ(p.predicate(passport), kDiskStateDoesNotAllow);
        EXPECT_TRUE(tracer.Contains("Driver is in incorrect state "));
      }
    }
  }
}

TEST(PassportPredicatesTable, APassportWithoutStateAllowsNothing) {
  for (Predicate predicate :
       {IsDiskPassportSuitableForDeployPrebootTest, IsDiskPassportSuitableForRemovePrebootTest,
        IsDiskPassportSuitableForDecryptionFinalization, IsDiskPassportSuitableForGetPrebootTestStatus,
        IsDiskSuitableForCopyingBootLogToUloLog}) {
    EXPECT_EQ(predicate(drivers::DiskPassport{}), kDiskStateDoesNotAllow);
  }
}

}  // namespace
}  // namespace fde::endpoint
