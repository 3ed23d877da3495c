// Which disks take part in each update phase: the common creator and unlock checks, and
// every base state against the initiate, completion and rollback rules at an older and at
// the target version.
#include "endpoint/common/result_codes.h"
#include "endpoint/update/update_suitability_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "trace_capture.h"
#include "component/ulo/util/test/tracer.h"
#include "drivers/facade/source/state_machine/driver_state_manager.h"

namespace fde::endpoint::update {
namespace {

// The version target_ carries in every test; a passport at this version reaches the equal-version
// branches of each phase check.
constexpr ulo::Version kTarget{11, 18, 0, 1};
// Lower than kTarget at the minor part (17 < 18), so CompareVersions gives -1: the downgrade check
// passes and the phases take their older-version branches.
constexpr ulo::Version kOlder{11, 17, 3, 9};

using Check = ulo::ResultCode (*)(const drivers::DiskPassport&, const TargetCreatorInfo&, bool&) noexcept;

class UpdateSuitabilityTest : public ulo::testing::CaptureTracerTest {
 protected:
  // target_ gets only the version; its creator text stays default, the same as each passport's,
  // which is why traced tag mismatches read "expected metadata tag []".
  void SetUp() override {
    CaptureTracerTest::SetUp();
    // Routes traces from the checks to the capture tracer so TraceHas can find them.
    ulo::test::SetGlobalTracer(tracer_.get());
    target_.version = kTarget;
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, clearing the global tracer before the base fixture's TearDown
    // runs.
    ulo::test::SetGlobalTracer(nullptr);
    CaptureTracerTest::TearDown();
  }

  // An automatically unlocked disk in `base` (its default runtime state) at `version`.
  static drivers::DiskPassport Passport(std::uint32_t base, ulo::Version version) {
    drivers::DiskPassport passport;
    // Constructed with a null argument; Construct and SetState are expected to return 0, and a
    // failure names the base state that caused it.
    passport.state = std::make_shared<drivers::state_machine::DriverScenarioValidator>(nullptr);
    EXPECT_EQ(passport.state->Construct(), 0);
    EXPECT_EQ(passport.state->impl()->SetState(base), 0) << base;
    passport.creator.version = version;
    // Nonzero so the common check clears skip; tests set it to 0 to reach the manual-unlock skip.
    passport.autounlock = 1;
    return passport;
  }

  // Searches every captured body for a substring; nothing clears the capture between calls here,
  // so checks at the end of a test see messages from all earlier calls in it.
  bool TraceHas(const std::string& text) {
    for (const std::string& body : Bodies())
      if (body.find(text) != std::string::npos) return true;
    return false;
  }

  TargetCreatorInfo target_;
};

// Expected outcome of one check; skip is compared only when rc is 0.
struct Expected {
  ulo::ResultCode rc;
  bool skip;
};
constexpr Expected kTakes{0, false};
constexpr Expected kSkips{0, true};
// Its skip is never compared, since its rc is not 0.
constexpr Expected kRefused{fde::endpoint::kDiskStateDoesNotAllow, true};

TEST_F(UpdateSuitabilityTest, EveryBaseStateAtAnOlderVersion) {
  // {initiate, completion, rollback} per base state 0..12.
  const Expected rows[13][3] = {
      {kRefused, kRefused, kRefused},  // 0 NotEncrypted
      {kRefused, kRefused, kRefused},  // 1 TestBootDeployed
      {kRefused, kRefused, kRefused},  // 2 TestBootSuccesfullyPassed
      {kRefused, kRefused, kRefused},  // 3 TestBootFailed
      {kRefused, kRefused, kRefused},  // 4 EncryptionIsInProgress
      {kTakes, kRefused, kSkips},      // 5 EncryptedTotally: completion without initiate is refused
      {kRefused, kRefused, kRefused},  // 6 DecryptionIsInProgress
      {kRefused, kRefused, kRefused},  // 7 DecryptionComplete
      {kRefused, kTakes, kTakes},      // 8 SeamlessUpdateInitiatedForSecondaryDisk
      {kRefused, kRefused, kTakes},    // 9 SeamlessUpdateInitiatedForBootDisk
      {kRefused, kTakes, kTakes},      // 10 SeamlessUpdateTestBootPassed
      {kRefused, kRefused, kTakes},    // 11 SeamlessUpdateTestBootFailed
      {kRefused, kRefused, kTakes},    // 12 SeamlessUpdateRollbackPending
  };
  // Ordered to match the three columns of rows.
  const Check checks[3] = {&IsDiskSuitableForInitiateUpdate, &IsDiskSuitableForUpdateCompletion,
                           &IsDiskSuitableForRollbackUpdate};
  for (std::uint32_t base = 0; base < 13; ++base) {
    for (int phase = 0; phase < 3; ++phase) {
      SCOPED_TRACE("base " + std::to_string(base) + ", phase " + std::to_string(phase));
      // Initiate starts with skip true and the others with false, to show each check writes skip
      // rather than keeping the caller's value.
      bool skip = phase == 0;  // whatever the caller left in it
      // Example: base 5 at kOlder passes the common check; initiate's processor accepts it
      // (kTakes), completion finds nothing to do at an older version and refuses, and rollback
      // finds nothing to do at a version other than the target and skips.
      EXPECT_EQ(checks[phase](Passport(base, kOlder), target_, skip), rows[base][phase].rc);
      if (rows[base][phase].rc == 0) {
        EXPECT_EQ(skip, rows[base][phase].skip);
      }
    }
  }
  EXPECT_TRUE(TraceHas("disk has invalid state: {baseState:"));
  EXPECT_TRUE(TraceHas("disk has incorrect state: {baseState:"));
  EXPECT_TRUE(TraceHas("The disk state is not suitable for update rollback: {baseState:"));
  // Traced by completion for base 5: nothing left to do, yet the version is older than kTarget.
  EXPECT_TRUE(TraceHas("cannot complete update for disk with old version, Initiate was not called for this disk"));
  EXPECT_TRUE(TraceHas(") returned 0x00000000 code, message: rollback for this disk already performed, skipping"));
}

// At kTarget each phase reaches its equal-version branch.
TEST_F(UpdateSuitabilityTest, DiskAlreadyAtTheTargetVersion) {
  bool skip = false;
  // Initiate skips it whatever its state, before asking the state.
  EXPECT_EQ(IsDiskSuitableForInitiateUpdate(Passport(5, kTarget), target_, skip), 0);
  EXPECT_TRUE(skip);
  EXPECT_TRUE(TraceHas(") returned 0x00000000 code, message: skipping disk, because it already has same version: 11.18.0.1"));
  skip = false;
  // Base 9 is refused for initiate at kOlder, but here the equal-version skip comes first.
  EXPECT_EQ(IsDiskSuitableForInitiateUpdate(Passport(9, kTarget), target_, skip), 0);
  EXPECT_TRUE(skip);

  skip = false;
  EXPECT_EQ(IsDiskSuitableForUpdateCompletion(Passport(5, kTarget), target_, skip), 0);
  EXPECT_TRUE(skip);
  EXPECT_TRUE(TraceHas("update for this disk already completed (or not started), skipping"));
  // Seeded true so the next check proves completion clears skip for base 10.
  skip = true;
  EXPECT_EQ(IsDiskSuitableForUpdateCompletion(Passport(10, kTarget), target_, skip), 0);
  EXPECT_FALSE(skip);

  // Base 5 has nothing to do, and at the target version rollback refuses instead of skipping.
  EXPECT_EQ(IsDiskSuitableForRollbackUpdate(Passport(5, kTarget), target_, skip), fde::endpoint::kDiskStateDoesNotAllow);
  EXPECT_TRUE(TraceHas("cannot rollback disk with current version"));
}

TEST_F(UpdateSuitabilityTest, CommonCheckRefusesOtherCreatorsAndDowngradesAndSkipsManualUnlock) {
  const Check checks[4] = {&IsDiskSuitableForAllUpdateOperations, &IsDiskSuitableForInitiateUpdate,
                           &IsDiskSuitableForUpdateCompletion, &IsDiskSuitableForRollbackUpdate};
  drivers::DiskPassport otherCreator = Passport(5, kOlder);
  // The creator text differs from target_'s default text, so the common check refuses before
  // looking at versions.
  otherCreator.creator.text = ulo::types::wstring_t(u"Contoso");
  // Higher than kTarget at the build part (1 > 0), so it is refused as a downgrade.
  drivers::DiskPassport newer = Passport(5, ulo::Version{11, 18, 1, 0});
  drivers::DiskPassport manual = Passport(8, kOlder);
  // With manual unlock the common check returns 0 with skip true, and each phase stops there
  // without asking the state.
  manual.autounlock = 0;
  for (const Check check : checks) {
    bool skip = false;
    EXPECT_EQ(check(otherCreator, target_, skip), fde::endpoint::kCreatorDoesNotAllowUpdate);
    // skip is not reset here because the refusals' skip is never compared.
    EXPECT_EQ(check(newer, target_, skip), fde::endpoint::kCreatorDoesNotAllowUpdate);
    skip = false;
    EXPECT_EQ(check(manual, target_, skip), 0);
    EXPECT_TRUE(skip);
  }
  EXPECT_TRUE(TraceHas("expected metadata tag [], got [Contoso], tags should be same"));
  EXPECT_TRUE(TraceHas("cannot update (downgrade) to previous version, current version is [11.18.1.0], requested "
                       "update to version [11.18.0.1]"));
  EXPECT_TRUE(TraceHas(") returned 0x00000000 code, message: disk is not unlocked automatically, skipping from update"));
  EXPECT_TRUE(TraceHas(") returned 0x00000000 code, message: skipping disk because of disk common state"));
  // Only the initiate check passes failure text to the common check, so this line comes from its
  // two refusals.
  EXPECT_TRUE(TraceHas("disk common state is not suitable for initiate update"));

  // Versions compare part by part, major first: a higher build beats a higher revision.
  EXPECT_EQ(CompareVersions({11, 18, 1, 0}, {11, 18, 0, 9}), 1);
  // Decided at the major part (10 < 11); the 99s are never compared.
  EXPECT_EQ(CompareVersions({10, 99, 99, 99}, {11, 0, 0, 0}), -1);
  EXPECT_EQ(CompareVersions(kTarget, kTarget), 0);
}

}  // namespace
}  // namespace fde::endpoint::update
