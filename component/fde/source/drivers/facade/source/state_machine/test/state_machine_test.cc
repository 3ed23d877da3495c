/*
 * Checks the driver's state machine against a copy of the transition table written out by hand,
 * and tries every combination of transition, base state and runtime state to confirm each one
 * leads where the copy says. Further tests cover the table's grouping and sizes, a transition that
 * is started but never completed, the errors from unconstructed holders and bad states, the
 * per-state answers, and round trips between base states and disk-state triples. Expected trace
 * text is checked through a capturing tracer.
 */
#include <array>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "drivers/facade/source/state_machine/disk_state_conversion.h"
#include "drivers/facade/source/state_machine/driver_state_manager.h"
#include "drivers/facade/source/state_machine/state_processors.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::drivers::state_machine {
namespace {

using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // transition, from base, from runtime
using Target = std::pair<std::uint32_t, std::uint32_t>;             // to base, to runtime

// The driver's table, written out independently of the code's: {from base, from runtime,
// transition, to base, to runtime}.
const std::map<Key, Target>& ExpectedRows() {
  // The immediately invoked lambda fills the map once, on first call; later calls return the same
  // static map.
  static const std::map<Key, Target> rows = [] {
    // Each entry uses the enum values. For example, {0, 1, 2, 1, 2} is
    // NotEncrypted/RuntimeEncryptionReady with DeployTestBoot, leading to
    // TestBootDeployed/RuntimePrebootCompatibilityCheckDeployed.
    const std::array<std::array<std::uint32_t, 5>, 39> raw = {{
        {0, 0, 3, 0, 1},   {0, 1, 2, 1, 2},   {0, 1, 6, 0, 3},   {0, 3, 14, 4, 0},  {0, 1, 4, 0, 10},
        {0, 10, 5, 0, 11}, {0, 11, 6, 0, 3},  {0, 0, 0, 0, 0},   {0, 1, 0, 0, 0},   {0, 10, 0, 0, 0},
        {0, 11, 0, 0, 0},  {1, 2, 1, 0, 0},   {2, 2, 1, 0, 0},   {2, 2, 6, 2, 3},   {2, 3, 14, 4, 0},
        {2, 2, 4, 2, 10},  {2, 10, 5, 2, 11}, {2, 11, 6, 2, 3},  {2, 2, 0, 2, 2},   {2, 10, 0, 2, 2},
        {2, 11, 0, 2, 2},  {3, 2, 1, 0, 0},   {4, 0, 16, 5, 0},  {5, 0, 7, 5, 4},   {5, 4, 15, 6, 0},
        {5, 0, 9, 5, 6},   {5, 6, 11, 8, 7},  {5, 6, 10, 9, 7},  {5, 0, 0, 5, 0},   {5, 6, 0, 5, 0},
        {6, 0, 17, 7, 5},  {7, 5, 1, 0, 0},   {8, 7, 13, 5, 0},  {8, 7, 12, 5, 0},  {9, 7, 13, 5, 0},
        {10, 7, 13, 5, 0}, {10, 7, 12, 5, 0}, {11, 7, 13, 5, 0}, {12, 8, 13, 5, 0},
    }};
    std::map<Key, Target> out;
    // The key is reordered to (transition, base, runtime), the order the processor's Find matches
    // on. A duplicated key here would overwrite an earlier entry, and the performed count below
    // would then fall short of 39.
    for (const auto& r : raw) out[{r[2], r[0], r[1]}] = {r[3], r[4]};
    return out;
  }();
  return rows;
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::unique_ptr<DriverStateManager> Constructed(ulo::ITracer* tracer = nullptr) {
  auto manager = std::make_unique<DriverStateManager>(tracer);
  EXPECT_EQ(manager->Construct(), 0);
  return manager;
}

TEST(DriverStateMachineTest, EveryCombinationLeadsWhereTheTableSays) {
  streams::test::CapturingTracer tracer(ulo::trace_level::kError);
  auto manager = Constructed(&tracer);
  DriverStateManagerImpl& machine = *manager->impl();
  const auto& rows = ExpectedRows();
  std::size_t performed = 0;
  // The ranges include the unassigned values (transition 8 and 18, runtime 9) and None (19), so
  // those must be refused as well.
  for (std::uint32_t transition = 0; transition <= 19; ++transition) {
    for (std::uint32_t base = 0; base < 13; ++base) {
      for (std::uint32_t runtime = 0; runtime <= 11; ++runtime) {
        const auto row = rows.find({transition, base, runtime});
        // This only checks one direction: an accepted pair may still have no row for this
        // particular transition, which is handled below.
        if (machine.SetState(base, runtime) < 0) {
          // A processor accepts exactly the runtime states its rows start from.
          EXPECT_TRUE(row == rows.end()) << transition << "," << base << "," << runtime;
          continue;
        }
        DriverStateTransition step;
        const ulo::ResultCode rc = machine.StartTransition(transition, step);
        if (row == rows.end()) {
          // A refused transition must not leave a transition active; otherwise later starts would
          // fail with kAlreadyDone.
          EXPECT_EQ(rc, ulo::result::kNotFound) << transition << "," << base << "," << runtime;
          EXPECT_FALSE(machine.IsTransitionActive());
          continue;
        }
        ASSERT_EQ(rc, 0) << transition << "," << base << "," << runtime;
        EXPECT_EQ(step.info().from, (DriverState{base, runtime}));
        EXPECT_EQ(step.info().to, (DriverState{row->second.first, row->second.second}));
        // The state only changes on Complete. The checks after it confirm both halves of the
        // target pair, including the runtime that cross-base rows rely on the target's default
        // for.
        step.Complete();
        EXPECT_FALSE(machine.IsTransitionActive());
        EXPECT_EQ(machine.GetBaseState(), row->second.first) << transition << "," << base << "," << runtime;
        EXPECT_EQ(machine.GetCurrentProcessor()->GetRuntimeState(), row->second.second);
        // The processor left behind rests in its default runtime state.
        ++performed;
      }
    }
  }
  // 39 means every table row was reached exactly once.
  EXPECT_EQ(performed, 39u);
}

TEST(DriverStateMachineTest, RegistrationOrderAndTableSizes) {
  // Row counts per from base state, indexed by base-state value; they add up to 39.
  const std::array<std::uint32_t, 13> per_base = {11, 1, 9, 1, 1, 7, 1, 1, 2, 1, 2, 1, 1};
  const auto table = TransitionTable();
  ASSERT_EQ(table.size(), 39u);
  std::array<std::uint32_t, 13> counted{};
  std::uint32_t last_base = 0;
  for (const TransitionEntry& entry : table) {
    // Non-decreasing bases mean each state's rows are contiguous, which is the order processors
    // register them in.
    EXPECT_GE(entry.info.from.base, last_base);  // grouped in registration order
    last_base = entry.info.from.base;
    ++counted[entry.info.from.base];
  }
  EXPECT_EQ(counted, per_base);
  // Row 1 is the second NotEncrypted row, so order within a group is kept too.
  EXPECT_EQ(table[1].transition, transitions::DeployTestBoot);
}

TEST(DriverStateMachineTest, AbandonedTransitionKeepsThePair) {
  streams::test::CapturingTracer tracer;
  auto manager = Constructed(&tracer);
  DriverStateManagerImpl& machine = *manager->impl();
  ASSERT_EQ(machine.SetState(base_state::NotEncrypted, runtime_state::RuntimeEncryptionReady), 0);
  {
    DriverStateTransition step;
    // While this step is active, a second start and any SetState are refused, and the refused
    // holder stays at None.
    ASSERT_EQ(machine.StartTransition(transitions::DeployTestBoot, step), 0);
    DriverStateTransition second;
    EXPECT_EQ(machine.StartTransition(transitions::DeployTestBoot, second), ulo::result::kAlreadyDone);
    EXPECT_TRUE(tracer.Contains("another transition is active"));
    EXPECT_EQ(machine.SetState(base_state::EncryptedTotally), ulo::result::kInvalidState);
    EXPECT_TRUE(tracer.Contains("cannot change state if transition is active"));
    EXPECT_EQ(second.transition(), transitions::None);
  }
  // The step went out of scope without Complete, so the pair is as it was before.
  EXPECT_EQ(machine.GetBaseState(), base_state::NotEncrypted);
  EXPECT_EQ(machine.GetCurrentProcessor()->GetRuntimeState(), runtime_state::RuntimeEncryptionReady);
  {
    DriverStateTransition step;
    ASSERT_EQ(machine.StartTransition(transitions::DeployTestBoot, step), 0);
    step.Complete();
  }
  EXPECT_EQ(machine.GetBaseState(), base_state::TestBootDeployed);
  EXPECT_EQ(machine.GetCurrentProcessor()->GetRuntimeState(), runtime_state::RuntimePrebootCompatibilityCheckDeployed);

  DriverStateTransition refused;
  // TestBootDeployed has no StartEncryption row. Two trace lines appear, the processor's and the
  // one from the caller of GetTransitionInfo; 0x00000006 is StartEncryption's value.
  EXPECT_EQ(machine.StartTransition(transitions::StartEncryption, refused), ulo::result::kNotFound);
  EXPECT_TRUE(tracer.Contains("cannot find transition info for 0x00000006"));
  EXPECT_TRUE(tracer.Contains("cannot get transition info for transition 0x00000006"));
}

TEST(DriverStateMachineTest, SetStateErrors) {
  streams::test::CapturingTracer tracer;
  DriverStateManagerImpl bare(&tracer);
  // Before Construct, the impl has no processors: SetState fails, GetBaseState reports
  // kNoBaseState and no transition can start.
  EXPECT_EQ(bare.SetState(0), ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("state processors are not registered"));
  EXPECT_EQ(bare.GetBaseState(), DriverStateManagerImpl::kNoBaseState);
  DriverStateTransition step;
  EXPECT_EQ(bare.StartTransition(transitions::RevertToBaseState, step), ulo::result::kInvalidState);

  auto manager = Constructed(&tracer);
  DriverStateManagerImpl& machine = *manager->impl();
  EXPECT_EQ(machine.Construct(), ulo::result::kAlreadyDone);
  EXPECT_TRUE(tracer.Contains("duplicate construction detected"));

  // TestBootDeployed's only row starts from RuntimePrebootCompatibilityCheckDeployed, so
  // RuntimeNoUpdate is refused. As the next checks show, the base state still switches and the
  // runtime stays at the default.
  EXPECT_EQ(machine.SetState(base_state::TestBootDeployed, runtime_state::RuntimeNoUpdate),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("failed to set runtime state: 0x00000000"));
  EXPECT_TRUE(tracer.Contains("unknown runtime state: 0x00000000"));
  EXPECT_EQ(machine.GetBaseState(), base_state::TestBootDeployed);
  EXPECT_EQ(machine.GetCurrentProcessor()->GetRuntimeState(), runtime_state::RuntimePrebootCompatibilityCheckDeployed);

  // A base state above 12 (from disk or from the driver) is refused, never indexed.
  EXPECT_EQ(manager->SetState(13), ulo::result::kInvalidArgument);
  // An out-of-range base state is refused and leaves the current base state unchanged.
  EXPECT_EQ(machine.SetState(0xFFFFFFFF, 0), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("failed to set base state: 0xFFFFFFFF"));
  EXPECT_EQ(machine.GetBaseState(), base_state::TestBootDeployed);

  // SetState with only a base leaves the default runtime. Runtime 9 has no enum member, so no
  // processor accepts it.
  for (std::uint32_t base = 0; base < 13; ++base) {
    EXPECT_EQ(machine.SetState(base), 0);
    EXPECT_TRUE(machine.GetCurrentProcessor()->IsDefaultRuntimeState());
    EXPECT_EQ(machine.GetCurrentProcessor()->SetRuntimeState(9), ulo::result::kInvalidArgument);
  }
}

TEST(DriverStateMachineTest, HoldersWithoutMachine) {
  streams::test::CapturingTracer tracer;
  DriverStateManager manager(&tracer);
  // Each holder traces its own "impl is not costructed" line, hence the count of two.
  EXPECT_EQ(manager.SetState(0), ulo::result::kNotInitialized);
  DriverScenarioValidator validator(&tracer);
  EXPECT_EQ(validator.SetState(0, 0), ulo::result::kNotInitialized);
  EXPECT_EQ(tracer.Count("impl is not costructed"), 2u);
  EXPECT_TRUE(tracer.Contains("fde::drivers::state_machine::DriverScenarioValidator::SetState("));

  ASSERT_EQ(validator.Construct(), 0);
  DriverStateManagerImpl* first = validator.impl();
  // EncryptedTotally has a row starting from RuntimeSeamlessUpdatePrepared, so the pair is
  // accepted. Rollback there is valid but has nothing to do.
  ASSERT_EQ(validator.SetState(base_state::EncryptedTotally, runtime_state::RuntimeSeamlessUpdatePrepared), 0);
  EXPECT_EQ(validator.impl()->GetBaseState(), base_state::EncryptedTotally);
  bool nothing_to_do = false;
  EXPECT_TRUE(validator.impl()->GetCurrentProcessor()->IsSuitableForRollbackUpdate(nothing_to_do));
  EXPECT_TRUE(nothing_to_do);
  // Constructing again does not fail here; it swaps in a new impl with no current processor until
  // the next SetState.
  ASSERT_EQ(validator.Construct(), 0);  // a new machine replaces the old
  EXPECT_NE(validator.impl(), first);
  EXPECT_EQ(validator.impl()->GetCurrentProcessor(), nullptr);
}

TEST(DriverStateProcessorTest, RowsAreCheckedWhenAdded) {
  streams::test::CapturingTracer tracer;
  DriverStateManagerImpl owner(&tracer);
  // The owner is never constructed, so Init here only depends on this processor's own table;
  // TestBootDeployed has one row.
  TestBootDeployedStateProcessor processor(&tracer, &owner);
  ASSERT_EQ(processor.Init(), 0);
  EXPECT_EQ(processor.GetTransitionCount(), 1u);
  const auto entry = [](std::uint32_t t, DriverState from, DriverState to) { return TransitionEntry{t, {from, to}}; };
  const DriverState deployed{base_state::TestBootDeployed, runtime_state::RuntimePrebootCompatibilityCheckDeployed};
  // A revert that does not end in the default runtime state; a row that changes nothing.
  EXPECT_EQ(processor.AddTransitionInfo(entry(transitions::RevertToBaseState, deployed,
                                              {base_state::TestBootDeployed, runtime_state::RuntimeNoUpdate})),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(processor.AddTransitionInfo(entry(transitions::CommitSeamlessUpdate, deployed, deployed)),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("invalid transition entry"));
  // This entry is valid but repeats the registered ConvertDiskToUnmanagedState key, so it is
  // refused and the count stays at 1.
  EXPECT_EQ(processor.AddTransitionInfo(entry(transitions::ConvertDiskToUnmanagedState, deployed,
                                              {base_state::NotEncrypted, runtime_state::RuntimeNoUpdate})),
            ulo::result::kAlreadyDone);
  EXPECT_TRUE(tracer.Contains("transition info already registered"));
  EXPECT_EQ(processor.GetTransitionCount(), 1u);
  EXPECT_TRUE(tracer.Contains(
      "fde::drivers::state_machine::DriverStateProcessorBase<class "
      "fde::drivers::state_machine::TestBootDeployedStateProcessor>::AddTransitionInfo("));

  NotEncryptedStateProcessor not_encrypted(&tracer, &owner);
  ASSERT_EQ(not_encrypted.Init(), 0);
  EXPECT_EQ(not_encrypted.GetTransitionCount(), 11u);
  // A second Init meets its own first row and names it.
  EXPECT_EQ(not_encrypted.Init(), ulo::result::kAlreadyDone);
  EXPECT_TRUE(tracer.Contains(
      "returned 0x80000067 code, message: Failed to add transition transitions::SetPrimaryUnencryptedAreas: "
      "{base_state::NotEncrypted,runtime_state::RuntimeNoUpdate} -> "
      "{base_state::NotEncrypted,runtime_state::RuntimeEncryptionReady}"));
  EXPECT_EQ(not_encrypted.GetTransitionCount(), 11u);
  // RuntimeSeamlessUpdatePrepared starts no NotEncrypted row.
  EXPECT_EQ(not_encrypted.SetRuntimeState(runtime_state::RuntimeSeamlessUpdatePrepared), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("unknown runtime state: 0x00000006"));
  // StartEncryption starts only from RuntimeEncryptionReady or RuntimeUsedSpaceMerged, so from
  // RuntimeNoUpdate it is not found and the runtime stays put.
  EXPECT_EQ(not_encrypted.PerformTransition(transitions::StartEncryption), ulo::result::kNotFound);
  EXPECT_EQ(not_encrypted.GetRuntimeState(), runtime_state::RuntimeNoUpdate);
}

TEST(DriverStateProcessorTest, AnswersPerBaseState) {
  auto manager = Constructed();
  DriverStateManagerImpl& machine = *manager->impl();
  // Columns: deploy, remove, decryption finalization, customizations, encrypted data, test status, boot log.
  const std::array<std::array<bool, 7>, 13> plain = {{
      {1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 1},
      {0, 0, 0, 1, 1, 0, 1}, {0, 0, 0, 1, 1, 0, 1}, {0, 0, 0, 1, 1, 0, 1}, {0, 0, 1, 1, 0, 0, 1},
      {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 1, 0, 1}, {0, 0, 0, 1, 1, 0, 1}, {0, 0, 0, 1, 1, 0, 1},
      {0, 0, 0, 1, 1, 0, 1},
  }};
  // {valid, nothing to do} for initiate update, rollback update, update completion.
  const std::array<std::array<bool, 6>, 13> pairs = {{
      {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1},
      {1, 0, 1, 1, 1, 1}, {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {0, 1, 1, 0, 1, 0}, {0, 1, 1, 0, 0, 1},
      {0, 1, 1, 0, 1, 0}, {0, 1, 1, 0, 0, 1}, {0, 1, 1, 0, 0, 1},
  }};
  for (std::uint32_t base = 0; base < 13; ++base) {
    ASSERT_EQ(machine.SetState(base), 0);
    const IDriverStateProcessor& p = *machine.GetCurrentProcessor();
    const std::array<bool, 7> got = {p.IsSuitableForDeployPrebootTest(),     p.IsSuitableForRemovePrebootTest(),
                                     p.IsSuitableForDecryptionFinalization(), p.IsSuitableForPrebootCustomizations(),
                                     p.IsEncryptedDataPresent(),              p.IsSuitableForGetPrebootTestStatus(),
                                     p.IsSuitableForCopyingBootLog()};
    EXPECT_EQ(got, plain[base]) << base;
    std::array<bool, 6> got_pairs{};
    // The nothing-to-do flag is filled through the reference argument, and the returned validity
    // goes into the element before it.
    got_pairs[0] = p.IsSuitableForInitiateUpdate(got_pairs[1]);
    got_pairs[2] = p.IsSuitableForRollbackUpdate(got_pairs[3]);
    got_pairs[4] = p.IsSuitableForUpdateCompletion(got_pairs[5]);
    EXPECT_EQ(got_pairs, pairs[base]) << base;
    // Only the two states whose answers set encryptionStartApplies report being outside an
    // encryption start, and then only while in the default runtime.
    const bool encryption_applies = base == base_state::NotEncrypted || base == base_state::TestBootSuccesfullyPassed;
    EXPECT_EQ(p.IsOutsideEncryptionStart(), encryption_applies) << base;
    EXPECT_FALSE(p.IsEncryptionStarting());
    EXPECT_EQ(p.IsOutsideDecryptionStart(), base == base_state::EncryptedTotally) << base;
    EXPECT_FALSE(p.IsDecryptionStarting());
  }
  // Once in a starting runtime, the start question flips: starting is true, outside is false.
  ASSERT_EQ(machine.SetState(base_state::TestBootSuccesfullyPassed, runtime_state::RuntimeEncryptionStarting), 0);
  EXPECT_TRUE(machine.GetCurrentProcessor()->IsEncryptionStarting());
  EXPECT_FALSE(machine.GetCurrentProcessor()->IsOutsideEncryptionStart());
  ASSERT_EQ(machine.SetState(base_state::EncryptedTotally, runtime_state::RuntimeDecryptionStarting), 0);
  EXPECT_TRUE(machine.GetCurrentProcessor()->IsDecryptionStarting());
  EXPECT_FALSE(machine.GetCurrentProcessor()->IsOutsideDecryptionStart());
}

// Every base state must come back unchanged from its triple.
TEST(DiskStateConversionTest, TriplesBothWays) {
  for (std::uint32_t base = 0; base < 13; ++base) {
    DiskStateTriple triple;
    ConvertBaseStateToDiskState(triple, base);
    std::uint32_t back = 99;
    ASSERT_EQ(ConvertDiskStateToBaseState(triple, back), 0);
    EXPECT_EQ(back, base);
  }
  std::uint32_t base = 77;
  // A triple that maps to no base state fails and leaves the output untouched.
  EXPECT_EQ(ConvertDiskStateToBaseState({0, 1, 0}, base), ulo::result::kInvalidState);
  EXPECT_EQ(base, 77u);
  ASSERT_EQ(ConvertDiskStateToBaseState({2, 3, 1}, base), 0);
  EXPECT_EQ(base, base_state::SeamlessUpdateInitiatedForBootDisk);
  DiskStateTriple triple{9, 9, 9};
  // An out-of-range base state overwrites the triple with {0, 0, 0}, as expected here.
  ConvertBaseStateToDiskState(triple, 13);
  EXPECT_EQ(triple, (DiskStateTriple{0, 0, 0}));
  ConvertBaseStateToDiskState(triple, base_state::TestBootFailed);
  EXPECT_EQ(triple, (DiskStateTriple{0, 1, 3}));
}

}  // namespace
}  // namespace fde::drivers::state_machine
