// A write failure or a power cut at each write of the three transitions of a precheck disk:
// the disk reopens in the state before or after the step, and removal still succeeds.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>
#include <functional>
#include <optional>

#include "component/ulo/exception/exception.h"
#include "drivers/facade/source/precheck/precheck_disk.h"
#include "drivers_fixture.h"

namespace fde::drivers::testing {
namespace {

namespace sm = state_machine;

// Numbers every write of a step, sector writes and area-list changes alike, in one
// sequence: the one at `failAt` fails, those from `cutAt` on are lost (answered as done).
struct Writes {
  // Index of the next write; the test sets it back to 0 before running the step.
  std::uint64_t count = 0;
  std::optional<std::uint64_t> failAt;
  std::optional<std::uint64_t> cutAt;

  enum class Fate { Write, Fail, Lose };
  // failAt is checked first, so a write that is both failAt and at or past cutAt fails. With
  // failAt = 2, writes 0 and 1 go through, 2 fails and 3 on go through; with cutAt = 2, writes
  // from 2 on are lost.
  Fate Next() {
    const std::uint64_t index = count++;
    if (failAt && index == *failAt) return Fate::Fail;
    if (cutAt && index >= *cutAt) return Fate::Lose;
    return Fate::Write;
  }
  // count is left as it is, so only the failure and cut points are cleared.
  void Disarm() {
    failAt.reset();
    cutAt.reset();
  }
};

// Passes every call through to the inner stream except Write, which asks the shared Writes for its
// fate first. Reads are never blocked, so a lost write shows up as the old data on the disk.
class CountingStream final : public streams::ISectorStream {
 public:
  CountingStream(std::shared_ptr<FileBasedSectorStream> inner, Writes& writes)
      : inner_(std::move(inner)), writes_(writes) {}
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    return inner_->Read(first, count, buffer);
  }
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    switch (writes_.Next()) {
      case Writes::Fate::Fail:
        // A failed write returns kMediaError and leaves the inner stream untouched.
        return ulo::result::kMediaError;
      case Writes::Fate::Lose:
        // A lost write returns success without writing, as a power cut would leave it.
        return 0;
      case Writes::Fate::Write:
        break;
    }
    return inner_->Write(first, count, data);
  }
  std::uint64_t GetStreamSize() const noexcept override { return inner_->GetStreamSize(); }
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override { return inner_->SetStreamSize(sectors); }
  std::uint16_t GetSectorSize() const noexcept override { return inner_->GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return inner_->GetIoAlignment(); }

 private:
  std::shared_ptr<FileBasedSectorStream> inner_;
  // Refers to the fixture's Writes, which must outlive this stream; the listener shares it, so
  // sector writes and area-list changes are numbered in one sequence.
  Writes& writes_;
};

// Counts each change of the area list in the same sequence as the sector writes, before passing it
// on to the inner stream.
class CountingListener final : public IFileAreasListener {
 public:
  CountingListener(std::shared_ptr<FileBasedSectorStream> inner, Writes& writes)
      : inner_(std::move(inner)), writes_(writes) {}
  void SetAreas(const system::storage::IDiskObject&, const AreaInfoList& areas) override {
    if (Proceed()) inner_->SetAreas(areas);
  }
  void AddAreas(const system::storage::IDiskObject&, const AreaInfoList& areas) override {
    if (Proceed()) inner_->AddAreas(areas);
  }
  void RemoveAllAreas(const system::storage::IDiskObject&) override {
    if (Proceed()) inner_->RemoveAllAreas();
  }

 private:
  bool Proceed() {
    switch (writes_.Next()) {
      case Writes::Fate::Fail:
        // A failed area-list change comes out as a JSON parser exception rather than as a result
        // code.
        throw boost::property_tree::json_parser::json_parser_error("write error", "", 0);
      case Writes::Fate::Lose:
        // A lost change is skipped without telling the caller.
        return false;
      case Writes::Fate::Write:
        break;
    }
    return true;
  }
  std::shared_ptr<FileBasedSectorStream> inner_;
  Writes& writes_;
};

enum class Step { SetPrimaryUnencryptedAreas, DeployPrebootTest, ConvertDiskToUnmanagedState };

class TransitionCutsTest : public DriversMachineTest, public ::testing::WithParamInterface<Step> {
 protected:
  void SetUp() override {
    DriversMachineTest::SetUp();
    // MakeAreas is skipped when the base SetUp already failed fatally.
    if (HasFatalFailure()) return;
    MakeAreas(areas_, files_);
  }

  // A precheck disk over a new stream of disk 0, as after a reboot; its writes counted.
  std::shared_ptr<IDisk> Open(ulo::ResultCode expected = 0) {
    auto stream = std::make_shared<FileBasedSectorStream>(String(kDataFolder), disk_);
    EXPECT_EQ(stream->Initialize(), 0);
    std::shared_ptr<IDisk> disk;
    // The listener and the stream wrap the same FileBasedSectorStream and the same writes_, so
    // every write the disk makes is counted.
    EXPECT_EQ(PrecheckDisk::Create(disk, PrecheckDiskParts{disk_, std::make_shared<CountingListener>(stream, writes_),
                                                           std::make_shared<CountingStream>(stream, writes_), metadata_,
                                                           mbrAccessor_, storage_, diskAccessLayer_}),
              expected)
        << AllBodies();
    return disk;
  }

  // The disk in the state before `step`, every earlier step done on the same object.
  std::shared_ptr<IDisk> Before(Step step) {
    // Preparation writes must all go through, so the failure and cut points are cleared first.
    writes_.Disarm();
    auto raw = RawDisk();
    auto mbr = Request(originalMbr_);
    // Sector 0 and the areas info file are reset, so each run starts from the unencrypted disk
    // whatever the previous run left behind.
    EXPECT_EQ(raw->Write(0, 1, mbr.mbr->data()), 0);
    platform::DeleteFileW(DataFile(kAreasInfoFileName).c_str());
    auto disk = Open();
    if (step == Step::SetPrimaryUnencryptedAreas) return disk;
    EXPECT_EQ(disk->SetPrimaryUnencryptedAreas(areas_, files_), 0);
    CreateMetadata(disk, areas_);
    if (step == Step::DeployPrebootTest) return disk;
    EXPECT_EQ(disk->DeployPrebootTest(EncryptionMbr(areas_)), 0);
    // Before removal the deployed disk is dropped and reopened, as after a reboot.
    disk.reset();
    return Open();
  }

  ulo::ResultCode Run(Step step, IDisk& disk) {
    switch (step) {
      case Step::SetPrimaryUnencryptedAreas:
        return disk.SetPrimaryUnencryptedAreas(areas_, files_);
      case Step::DeployPrebootTest:
        return disk.DeployPrebootTest(EncryptionMbr(areas_));
      case Step::ConvertDiskToUnmanagedState:
        return disk.ConvertDiskToUnmanagedState(Request(originalMbr_));
    }
    // Reached only by a value outside Step.
    return 0;
  }

  // Removal starts from TestBootDeployed; the other two steps start from NotEncrypted.
  static std::uint32_t BaseBefore(Step step) {
    return step == Step::ConvertDiskToUnmanagedState ? sm::base_state::TestBootDeployed : sm::base_state::NotEncrypted;
  }
  // Only DeployPrebootTest ends in TestBootDeployed; setting areas and removal both end
  // NotEncrypted.
  static std::uint32_t BaseAfter(Step step) {
    return step == Step::DeployPrebootTest ? sm::base_state::TestBootDeployed : sm::base_state::NotEncrypted;
  }

  // Reopens the disk with nothing armed, requires one of the two base states, removes any
  // deployment, and checks that sector 0 holds the original MBR in every case.
  void ExpectRecoverable(Step step) {
    writes_.Disarm();
    auto disk = Open();
    ASSERT_TRUE(disk);
    const std::uint32_t base = BaseState(*disk);
    EXPECT_TRUE(base == BaseBefore(step) || base == BaseAfter(step)) << base;
    if (base != sm::base_state::NotEncrypted) {
      EXPECT_EQ(disk->ConvertDiskToUnmanagedState(Request(originalMbr_)), 0) << AllBodies();
      EXPECT_FALSE(AreasInfoExists());
    }
    // A disk that reopens NotEncrypted carries no encryption MBR: nothing would remove it.
    EXPECT_EQ(RawBytes(0, 512), originalMbr_);
  }

  metadata::UnencryptedAreas areas_;
  AreaInfoList files_;
  Writes writes_;
};

// A clean run first counts the writes of the step; then, for each write index k, the step is run
// once with that write failed and once with writes from k on cut, and each time the disk must be
// recoverable. A total of 5 writes, for example, gives 10 runs.
TEST_P(TransitionCutsTest, EachWriteFailedOrCutReopensBeforeOrAfter) {
  const Step step = GetParam();
  std::uint64_t total = 0;
  {
    auto disk = Before(step);
    // The count is reset after Before(), so only the step's own writes are numbered.
    writes_.count = 0;
    ASSERT_EQ(Run(step, *disk), 0) << AllBodies();
    total = writes_.count;
    EXPECT_EQ(BaseState(*disk), BaseAfter(step));
  }
  ASSERT_GT(total, 0u);
  for (std::uint64_t k = 0; k < total; ++k) {
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::string(cut ? "cut before write " : "failure of write ") + std::to_string(k) + " of " +
                   std::to_string(total));
      {
        auto disk = Before(step);
        ASSERT_FALSE(HasFailure()) << AllBodies();
        writes_.count = 0;
        (cut ? writes_.cutAt : writes_.failAt) = k;
        const ulo::ResultCode rc = Run(step, *disk);
        // The metadata tolerates a failed write of one of its replicas: the step then
        // succeeds. A step that fails leaves the disk object where it was.
        if (!cut) {
          // Only failures are checked on the same object, since a cut answers every write as done.
          EXPECT_EQ(BaseState(*disk), rc < 0 ? BaseBefore(step) : BaseAfter(step));
        }
      }
      ExpectRecoverable(step);
      // Stops at the first failing case, because later cases start from its leftover state.
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, TransitionCutsTest,
                         ::testing::Values(Step::SetPrimaryUnencryptedAreas, Step::DeployPrebootTest,
                                           Step::ConvertDiskToUnmanagedState),
                         [](const ::testing::TestParamInfo<Step>& info) {
                           switch (info.param) {
                             case Step::SetPrimaryUnencryptedAreas:
                               return std::string("SetPrimaryUnencryptedAreas");
                             case Step::DeployPrebootTest:
                               return std::string("DeployPrebootTest");
                             case Step::ConvertDiskToUnmanagedState:
                               return std::string("ConvertDiskToUnmanagedState");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace fde::drivers::testing
