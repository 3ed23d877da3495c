// The two runs around the test boot on both machine profiles: the first prepares the machine
// and deploys, the booter's stand-in plays the pre-boot environment, the second reads the
// outcome, removes everything and leaves the disk as it was before the first run.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <functional>
#include <set>
#include <sstream>

#include "compat_probe/source/defragmenter.h"
#include "compat_probe/source/preboot_deployment.h"
#include "compat_probe/source/preboot_results.h"
#include "compat_probe/source/preboot_settings.h"
#include "compat_probe/source/state.h"
#include "component/ulo/io/file.h"
#include "drivers/facade/source/precheck/areas_info_json.h"
#include "endpoint/common/result_codes.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "endpoint/subsystem/endpoint_subsystem.h"
#include "metadata/metafile_format.h"
#include "faulty_subsystems.h"
#include "precheck_machine_fixture.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace fde::endpoint::testing {
namespace {

constexpr const char16_t* kStateFile = u"C:\\ProgramData\\state.json";

// Passes every call on to the real drivers, but the open by the pre-check's id goes through
// `openById`, and the open by name through `openByName` when one is given.
class DriversWithOpenById final : public drivers::IDriversSubsystem {
 public:
  using OpenById = std::function<ulo::ResultCode(const drivers::DiskId&, std::shared_ptr<drivers::IDisk>&)>;
  using OpenByName = std::function<ulo::ResultCode(const String&, std::shared_ptr<drivers::IDisk>&)>;
  DriversWithOpenById(std::shared_ptr<drivers::IDriversSubsystem> real, OpenById openById, OpenByName openByName = {})
      : real_(std::move(real)), openById_(std::move(openById)), openByName_(std::move(openByName)) {}
  ulo::ResultCode IsDriverPresent(bool& present, std::uint32_t& version) noexcept override {
    return real_->IsDriverPresent(present, version);
  }
  ulo::ResultCode OpenDriverGlobalFunctions(std::shared_ptr<drivers::IDriver>& driver) noexcept override {
    return real_->OpenDriverGlobalFunctions(driver);
  }
  ulo::ResultCode EnumerateDisks(ulo_px::vector_t<std::uint64_t>& ids) noexcept override {
    return real_->EnumerateDisks(ids);
  }
  ulo::ResultCode OpenDisk(std::uint64_t runtimeId, std::shared_ptr<drivers::IDisk>& disk) noexcept override {
    return real_->OpenDisk(runtimeId, disk);
  }
  ulo::ResultCode OpenDisk(const drivers::DiskId& id, std::shared_ptr<drivers::IDisk>& disk) noexcept override {
    return openById_(id, disk);
  }
  ulo::ResultCode OpenDisk(const String& name, std::shared_ptr<drivers::IDisk>& disk) noexcept override {
    return openByName_ ? openByName_(name, disk) : real_->OpenDisk(name, disk);
  }

 private:
  std::shared_ptr<drivers::IDriversSubsystem> real_;
  OpenById openById_;
  OpenByName openByName_;
};

// Answers the open by the pre-check's id with a fixed code.
std::shared_ptr<drivers::IDriversSubsystem> DriversFailingOpenById(std::shared_ptr<drivers::IDriversSubsystem> real,
                                                                   ulo::ResultCode code) {
  return std::make_shared<DriversWithOpenById>(
      std::move(real), [code](const drivers::DiskId&, std::shared_ptr<drivers::IDisk>&) { return code; });
}

// An open by `Key` (the pre-check's id, or a name) whose disk cannot read the sectors of
// `unreadable` (bytes).
template <class Key>
auto OpenWithUnreadableSectors(std::shared_ptr<drivers::IDriversSubsystem> real, std::vector<Extent> unreadable) {
  return [real, unreadable](const Key& key, std::shared_ptr<drivers::IDisk>& disk) {
    std::shared_ptr<drivers::IDisk> opened;
    if (const ulo::ResultCode rc = real->OpenDisk(key, opened); rc < 0) return rc;
    disk = FaultyDisk(opened, std::make_shared<std::set<Fault>>(), unreadable);
    return ulo::ResultCode{0};
  };
}

// The disk opened by the pre-check's id cannot read the sectors of `unreadable` (bytes).
std::shared_ptr<drivers::IDriversSubsystem> DriversWithUnreadableSectors(
    std::shared_ptr<drivers::IDriversSubsystem> real, Extent unreadable) {
  return std::make_shared<DriversWithOpenById>(real,
                                               OpenWithUnreadableSectors<drivers::DiskId>(real, {unreadable}));
}

// The disk opened by name cannot read the sectors of `unreadable` (bytes); the open by the
// pre-check's id is the real one.
std::shared_ptr<drivers::IDriversSubsystem> DriversWithUnreadableSectorsByName(
    std::shared_ptr<drivers::IDriversSubsystem> real, std::vector<Extent> unreadable) {
  return std::make_shared<DriversWithOpenById>(
      real,
      [real](const drivers::DiskId& id, std::shared_ptr<drivers::IDisk>& disk) { return real->OpenDisk(id, disk); },
      OpenWithUnreadableSectors<String>(real, std::move(unreadable)));
}

class PrebootCycleTest : public PrecheckMachineTest {
 protected:
  static std::string ReadWholeFile(const std::u16string& path) {
    ulo::File file;
    EXPECT_EQ(file.Create(path.c_str(), ulo::File::kRead, ulo::File::kOpenExisting), 0);
    std::uint64_t size = 0;
    EXPECT_EQ(file.GetSize(&size), 0);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::uint32_t done = 0;
    EXPECT_EQ(file.Read(text.data(), static_cast<std::uint32_t>(size), &done), 0);
    return text;
  }
  static void WriteWholeFile(const std::u16string& path, const std::string& text) {
    ulo::File file;
    ASSERT_EQ(file.Create(path.c_str(), ulo::File::kWrite, ulo::File::kCreateAlways), 0);
    std::uint32_t done = 0;
    ASSERT_EQ(file.Write(text.data(), static_cast<std::uint32_t>(text.size()), &done), 0);
  }

  void SetUp() override {
    PrecheckMachineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(comGuard_.Initialize(), 0);
    MakeDefaultPrebootSettings(settings_, kPrecheckExtendedTests);
    RebaseBootSubsystem();
  }

  void RebaseBootSubsystem() {
    const auto pba = platform::HostPathToWindowsPath((root_ / "prog" / "pba").string());
    ASSERT_TRUE(pba.has_value());
    ASSERT_EQ(boot::CreateBootSubsystemEx(String(pba->c_str()) + u"\\", dependencies_.bootSubsystem, 0), 0);
  }
  void RebootMachine() {
    Reboot();
    RebaseBootSubsystem();
  }

  // The record alone: without "--log-uefi-handles" nothing asks for a customizer.
  PrebootEndpoint Endpoint() {
    PrebootEndpoint endpoint;
    endpoint.dependencies = dependencies_;
    return endpoint;
  }

  std::shared_ptr<IEndpointSubsystem> Subsystem() { return std::make_shared<EndpointSubsystem>(dependencies_); }

  // What the firmware runs on the next boot: the stand-in with the given outcome.
  void PlayPreboot(const char* json) {
    SetTestBootFlags(0);
    {
      auto machine = platform::sim::AcquireMachine();
      std::istringstream in(json);
      platform::sim::Description section;
      boost::property_tree::read_json(in, section);
      machine->Tree().put_child(platform::sim::Description::path_type("preboot", '\0'), section);
    }
    const auto result = tools::machine_booter::RunPreBootStandIn(root_ / "made");
    EXPECT_TRUE(result.ranPreBoot) << result.summary;
    EXPECT_EQ(result.error, "") << result.summary;
  }

  // A metadata replica as the areas list gives it: its place on the disk, and the file the
  // drivers serve that place from.
  struct Replica {
    Extent place;
    std::u16string file;
  };
  static std::vector<Replica> Replicas(const std::string& list) {
    std::vector<Replica> replicas;
    for (const drivers::AreaInfo& info : drivers::ReadAreasInfoJson(list, "areas_info.json")) {
      if (IsReplica(info.area.type)) {
        replicas.push_back({Extent{info.area.location.offset, info.area.location.length},
                            std::u16string(info.filename.data(), info.filename.size())});
      }
    }
    return replicas;
  }
  // The list with each replica's offset replaced by `move`(its type, its offset).
  static std::string MoveReplicas(const std::string& list,
                                  const std::function<std::uint64_t(std::uint32_t, std::uint64_t)>& move) {
    drivers::AreaInfoList areas = drivers::ReadAreasInfoJson(list, "areas_info.json");
    for (drivers::AreaInfo& info : areas) {
      if (IsReplica(info.area.type)) info.area.location.offset = move(info.area.type, info.area.location.offset);
    }
    return drivers::WriteAreasInfoJson(areas);
  }
  static bool IsReplica(std::uint32_t type) {
    return type >= metadata::predefined_area::Metadata0 && type <= metadata::predefined_area::Metadata2;
  }
  // The `length` bytes at `offset` of a file handed to `change` and written back.
  static void ChangeFile(const std::u16string& path, std::uint32_t offset, std::uint32_t length,
                         const std::function<void(std::uint8_t*)>& change) {
    ulo::File file;
    ASSERT_EQ(file.Create(path.c_str(), ulo::File::kRead | ulo::File::kWrite, ulo::File::kOpenExisting), 0);
    std::vector<std::uint8_t> bytes(length);
    std::uint32_t done = 0;
    ASSERT_EQ(file.Seek(offset, 0), 0);
    ASSERT_EQ(file.Read(bytes.data(), length, &done), 0);
    ASSERT_EQ(done, length);
    change(bytes.data());
    ASSERT_EQ(file.Seek(offset, 0), 0);
    ASSERT_EQ(file.Write(bytes.data(), length, &done), 0);
    ASSERT_EQ(done, length);
  }

  system::ComInitializationGuardImpl comGuard_{tracer()};
  PrebootSettings settings_;
};

TEST_P(PrebootCycleTest, FirstRunDeploysSecondRunReportsAndLeavesTheDiskAsItWas) {
  if (Uefi()) SetBootDiskData();
  const BootDiskSnapshot before = Snapshot();
  const std::uint32_t startType = DefragmenterStartType();
  ASSERT_NE(startType, 4u);

  {
    State state{String(kStateFile)};
    // Through the run's endpoint subsystem, as the handlers call it.
    ASSERT_EQ(PrepareMachineForPrebootTests(state, settings_, false, comGuard_, Subsystem()), 0) << AllBodies();
    EXPECT_TRUE(TraceHas("Deploying preboot on disk \\\\.\\PhysicalDrive0"));
    EXPECT_FALSE(TraceHas("EnableUefiHandleLogging")) << "no customizer without --log-uefi-handles";
  }
  RebootMachine();
  ASSERT_FALSE(HasFatalFailure());
  {
    State state{String(kStateFile)};
    ASSERT_EQ(state.Load(), 0);
    EXPECT_EQ(state.prebootTestsState, kDeployed);
    EXPECT_EQ(state.defragStartType, static_cast<std::int32_t>(startType));
  }
  EXPECT_TRUE(ReadRunOnce().has_value());
  EXPECT_EQ(DefragmenterStartType(), 4u);

  PlayPreboot(R"({"issues": ["MOUSE"], "tokens": [{"result": "FAILED", "name": "Token 1"}]})");
  RebootMachine();
  ASSERT_FALSE(HasFatalFailure());
  ClearLines();

  State state{String(kStateFile)};
  ASSERT_EQ(state.Load(), 0);
  ASSERT_EQ(AnalyzePrebootTestResults(Subsystem(), state.report), 0) << AllBodies();
  const auto& issues = state.report.issues();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].description,
            u"Pointer devices such as mouses, touchpads, touchscreens etc. do not work in preboot environment.");
  EXPECT_EQ(state.report.tokens().size(), 1u);

  ASSERT_EQ(CleanupMachineAfterPrebootTests(state, String(kDataFolder), Subsystem()), 0) << AllBodies();
  for (const char* step : {"RemoveFromAutorun() finished", "RemovePreboot() finished",
                           "RemoveDirectoryIfExists() finished", "RestoreDefragmenter() finished",
                           "SavePrebootState() finished", "ClearReport() finished"}) {
    EXPECT_TRUE(TraceHas(std::string("), result code is 0x00000000 ") + step)) << step;
  }

  RebootMachine();
  ASSERT_FALSE(HasFatalFailure());
  ExpectAsBefore(before);
  EXPECT_NE(DataFolderListing().find("not found"), std::string::npos) << DataFolderListing();
  EXPECT_FALSE(ReadRunOnce().has_value());
  EXPECT_EQ(DefragmenterStartType(), startType);
  State reloaded{String(kStateFile)};
  ASSERT_EQ(reloaded.Load(), 0);
  EXPECT_EQ(reloaded.prebootTestsState, kNotDeployed);
  EXPECT_FALSE(reloaded.defragStartType.has_value());
  EXPECT_TRUE(reloaded.report.issues().empty());
}

// The boot log is what the report reads, not what the removal needs: a log that was
// overwritten, or whose sectors cannot be read, leaves the results unknown, but the cleanup
// still takes the test off and gives the disk back as it was.
TEST_P(PrebootCycleTest, AStatusThatCannotBeReadStillRemovesTheTest) {
  const std::uint32_t startType = DefragmenterStartType();
  for (const bool overwritten : {true, false}) {
    SCOPED_TRACE(overwritten ? "the log overwritten" : "the log's sectors unreadable");
    const BootDiskSnapshot before = Snapshot();
    {
      State state{String(kStateFile)};
      ASSERT_EQ(PrepareMachineForPrebootTests(state, settings_, false, comGuard_, Subsystem()), 0) << AllBodies();
    }
    RebootMachine();
    PlayPreboot(R"({"issues": ["MOUSE"]})");
    RebootMachine();
    ASSERT_FALSE(HasFatalFailure());

    metadata::UnencryptedArea log;
    {
      std::shared_ptr<drivers::IDisk> disk;
      ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0) << AllBodies();
      auto metadata = OpenMetadata(disk);
      ASSERT_TRUE(metadata);
      metadata::UnencryptedAreas areas;
      ASSERT_EQ(metadata->GetUnencryptedAreas(areas), 0);
      ASSERT_TRUE(areas.TryGetArea(metadata::predefined_area::PrebootLog, &log));
      if (overwritten) {
        std::shared_ptr<streams::ISectorStream> stream;
        ASSERT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, tracer(), stream), 0);
        metadata::BootStreamSet set;
        ASSERT_EQ(metadata::OpenBootStreamSet(stream, *metadata, set), 0);
        streams::AlignedBuffer garbage;
        ASSERT_EQ(streams::ISectorStream::AllocateAlignedBuffer(*set.prebootLog, garbage, 8), 0);
        std::fill(garbage.data(), garbage.data() + garbage.size(), 0xA5);
        ASSERT_EQ(set.prebootLog->Write(0, 8, garbage.data()), 0);
      }
    }
    PrebootEndpoint endpoint = Endpoint();
    if (!overwritten) {
      endpoint.dependencies.driversSubsystem =
          DriversWithUnreadableSectors(dependencies_.driversSubsystem, Extent{log.location.offset, 4096});
    }
    ClearLines();
    State state{String(kStateFile)};
    ASSERT_EQ(state.Load(), 0);
    EXPECT_LT(AnalyzePrebootTestResults(endpoint.dependencies, state.report), 0) << AllBodies();
    EXPECT_TRUE(TraceHas("Failed to get preboot test status")) << AllBodies();
    EXPECT_EQ(CleanupMachineAfterPrebootTests(state, String(kDataFolder), endpoint), 0) << AllBodies();
    EXPECT_TRUE(TraceHas("Failed to obtain compatibility status, removing the preboot test anyway")) << AllBodies();

    RebootMachine();
    ASSERT_FALSE(HasFatalFailure());
    ExpectAsBefore(before);
    EXPECT_NE(DataFolderListing().find("not found"), std::string::npos) << DataFolderListing();
    EXPECT_EQ(DefragmenterStartType(), startType);
    ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
  }
}

// The removal in a cleanup where nothing may have been deployed: only a machine on which no
// disk carries the pre-check's id counts as clean; a status that cannot be read for any other
// reason fails the cleanup, and every later step still runs.
TEST_P(PrebootCycleTest, CleanupRunsEveryStepAndKeepsTheFirstFailure) {
  const std::uint32_t startType = DefragmenterStartType();
  const struct {
    const char* name;
    bool deployThenRemove;         // a deployment removed before the cleanup
    ulo::ResultCode openByIdCode;  // 0: the real drivers answer
    ulo::ResultCode result;
    const char* removeLine;
  } cases[] = {
      {"no disk carries the id", false, 0, 0,
       "), result code is 0x8000004C Failed to obtain compatibility status, assuming that preboot is not deployed"},
      {"removed already: the tag no longer carries the id", true, 0, 0,
       "), result code is 0x8000004C Failed to obtain compatibility status, assuming that preboot is not deployed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state{String(kStateFile)};
    if (c.deployThenRemove) {
      // "--log-uefi-handles": switched on through the endpoint's customizer of the boot disk.
      ASSERT_EQ(PrepareMachineForPrebootTests(state, settings_, true, comGuard_, Subsystem()), 0) << AllBodies();
      EXPECT_TRUE(TraceHas("`anonymous-namespace'::EnableUefiHandleLogging()\tEND: 0x00000000")) << AllBodies();
      auto deployment = Deployment(true);
      ASSERT_TRUE(deployment);
      ASSERT_EQ(Remove(*deployment), 0) << AllBodies();
    } else {
      ASSERT_EQ(DisableDefragmenter(state), 0);
      state.report.AddCompatibilityIssue(Report::kMinor, u"left from the run before");
      ASSERT_EQ(state.Save(), 0);
    }
    ClearLines();
    PrebootEndpoint endpoint = Endpoint();
    if (c.openByIdCode != 0) {
      endpoint.dependencies.driversSubsystem =
          DriversFailingOpenById(dependencies_.driversSubsystem, c.openByIdCode);
    }
    EXPECT_EQ(CleanupMachineAfterPrebootTests(state, String(kDataFolder), endpoint), c.result) << AllBodies();
    EXPECT_TRUE(TraceHas(c.removeLine)) << AllBodies();
    EXPECT_TRUE(TraceHas("ClearReport() finished"));
    EXPECT_FALSE(ReadRunOnce().has_value());
    EXPECT_EQ(DefragmenterStartType(), startType);
    EXPECT_NE(DataFolderListing().find("not found"), std::string::npos);
    State reloaded{String(kStateFile)};
    ASSERT_EQ(reloaded.Load(), 0);
    EXPECT_EQ(reloaded.prebootTestsState, kNotDeployed);
    EXPECT_FALSE(reloaded.defragStartType.has_value());
    EXPECT_TRUE(reloaded.report.issues().empty());
    ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
  }
  EXPECT_EQ(Sector0(), originalSector0_);
}

// A removal that fails keeps what a later cleanup needs: the data folder (the metadata with the
// original sector 0, the list of areas) and the defragmenter's saved start type; the Windows
// boot managers go back from their staged copies. "Not found" from the open by id counts as
// nothing deployed only when the boot disk's sector 0 does not carry the pre-check's id.
TEST_P(PrebootCycleTest, FailedRemovalKeepsTheDataFolderAndTheDefragmenterSetting) {
  const BootDiskSnapshot before = Snapshot();
  const struct {
    const char* name;
    bool deployed;
    ulo::ResultCode openByIdCode;
    ulo::ResultCode result;  // never "not found", which callers take for a clean disk
  } cases[] = {
      {"deployed, the disk cannot be opened by id", true, ulo::result::kNotFound, ulo::result::kMetadataUnreadable},
      {"deployed, the open by id fails otherwise", true, static_cast<ulo::ResultCode>(0x80000048u),
       static_cast<ulo::ResultCode>(0x80000048u)},
      {"nothing deployed, the open by id fails otherwise", false, static_cast<ulo::ResultCode>(0x80000048u),
       static_cast<ulo::ResultCode>(0x80000048u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state{String(kStateFile)};
    if (c.deployed) {
      ASSERT_EQ(PrepareMachineForPrebootTests(state, settings_, false, comGuard_, Subsystem()), 0) << AllBodies();
    } else {
      ASSERT_EQ(DisableDefragmenter(state), 0);
      ASSERT_EQ(state.Save(), 0);
    }
    const std::vector<std::uint8_t> deployedSector0 = Sector0();
    ClearLines();
    PrebootEndpoint endpoint = Endpoint();
    endpoint.dependencies.driversSubsystem =
        DriversFailingOpenById(dependencies_.driversSubsystem, c.openByIdCode);
    EXPECT_EQ(CleanupMachineAfterPrebootTests(state, String(kDataFolder), endpoint), c.result) << AllBodies();
    EXPECT_FALSE(TraceHas("assuming that preboot is not deployed")) << AllBodies();
    EXPECT_FALSE(TraceHas("RemoveDirectoryIfExists() finished")) << AllBodies();
    EXPECT_FALSE(TraceHas("RestoreDefragmenter() finished")) << AllBodies();
    EXPECT_EQ(DataFolderListing().find("not found"), std::string::npos);
    EXPECT_EQ(DefragmenterStartType(), 4u);
    State reloaded{String(kStateFile)};
    ASSERT_EQ(reloaded.Load(), 0);
    EXPECT_TRUE(reloaded.defragStartType.has_value());
    EXPECT_EQ(Sector0(), deployedSector0);
    if (Uefi()) {
      EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), before.bootmgfw);
      EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), before.bootx64);
    }
    if (!c.deployed) continue;

    // With the drivers answering again, a later cleanup takes the test off.
    ClearLines();
    State later{String(kStateFile)};
    ASSERT_EQ(later.Load(), 0);
    EXPECT_EQ(CleanupMachineAfterPrebootTests(later, String(kDataFolder), Endpoint()), 0) << AllBodies();
    ExpectAsBefore(before);
    EXPECT_NE(DataFolderListing().find("not found"), std::string::npos);
    ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
  }
}

// What else the cleanup of a deployment cut short finds, as the test damages it.
enum class Damage {
  kNone,
  kListCutShort,        // the areas list's second half lost
  kListOffDisk,         // every replica in the list far past the end of the disk
  kLastReplicaPastEnd,  // the list's last replica starting on the disk's last sector
  kMetadataUnopenable,  // a byte behind the fixed header changed in all three replicas
  kVersionsDisagree,    // byte 300 changed in all three replicas, replica 0 naming another format version
};

// What the cleanup cannot read.
enum class Unreadable {
  kNothing,
  kHeaderSectors,  // the replicas' header sectors, failing with a media error
  kSector0,        // sector 0, failing with a media error
  kMbrTemplate,    // the encryption MBR's template among the pre-boot components
};

// A deployment cut short while the drivers wrote the encryption MBR leaves sector 0 torn (the
// new boot code over the first half) and no disk under the pre-check's id. The cleanup puts
// the original sector 0 back from the metadata; when it finds that to do and cannot, or cannot
// tell whether there is, the cleanup fails and keeps the data folder, whose areas list is the
// only record of where that metadata lies, and a later cleanup finishes the work. On UEFI the
// staged boot loader files cannot go either (the finished deployment switched the boot
// managers): the cleanup's code is still the repair's, the first failure. Only a deployment
// that stopped before it wrote its metadata, whose replicas' places were read and hold
// nothing, has nothing to put back; and one cut short while it wrote its metadata, whose
// sector 0 was read and starts otherwise than the encryption MBR, had nothing put there.
TEST_P(PrebootCycleTest, InterruptedDeploymentIsUndoneOrKeptForLater) {
  const std::u16string areasList = std::u16string(kDataFolder) + u"\\areas_info.json";
  const struct {
    const char* name;
    bool metadataWritten;  // false: the deployment stopped before it wrote its metadata
    bool tornMbr;          // the first 256 bytes of sector 0 are the encryption MBR's
    std::size_t changed;   // a byte of sector 0 changed after the tear (0: none)
    Damage damage;
    ulo::ResultCode repair;  // the repair's code, the cleanup's when it fails
    const char* why;         // what the cleanup traces for it
    Unreadable unreadable = Unreadable::kNothing;
    std::uint8_t bootCode = 0;  // the first byte of the original sector 0 (the maker's is 0)
    std::uint16_t replica0Version = 301;  // the format version replica 0 names when the versions disagree
  } cases[] = {
      {"torn MBR write", true, true, 0, Damage::kNone, 0, "Sector 0 restored from the metadata"},
      {"torn MBR write over another partition table", true, true, 441, Damage::kNone, kDiskStateDoesNotAllow,
       "Stored original MBR does not carry the disk's partition table"},
      {"areas list placing the metadata off the disk", true, true, 0, Damage::kListOffDisk, ulo::result::kOutOfRange,
       "The areas list places the metadata off the disk"},
      {"areas list placing the last replica across the disk's end", true, true, 0, Damage::kLastReplicaPastEnd,
       ulo::result::kOutOfRange, "The areas list places the metadata off the disk"},
      {"torn MBR write, areas list cut short", true, true, 0, Damage::kListCutShort, ulo::result::kInvalidArgument,
       "removing the preboot test anyway"},
      {"torn MBR write, metadata that cannot be opened", true, true, 0, Damage::kMetadataUnopenable,
       ulo::result::kInvalidSignature, "Could not open metadata"},
      // No replica opens, and their headers contradict each other: still metadata that was
      // written, never a deployment that stopped before it.
      {"torn MBR write, metadata that cannot be opened naming two format versions", true, true, 0,
       Damage::kVersionsDisagree, ulo::result::kInvalidSignature, "Could not open metadata"},
      {"torn MBR write, metadata that cannot be opened, replica 0 naming an older format version", true, true, 0,
       Damage::kVersionsDisagree, ulo::result::kInvalidVersion, "Could not open metadata", Unreadable::kNothing, 0,
       299},
      {"torn MBR write, metadata that cannot be opened, replica 0 naming a future format version", true, true, 0,
       Damage::kVersionsDisagree, ulo::result::kInvalidVersion, "Could not open metadata", Unreadable::kNothing, 0,
       303},
      {"torn MBR write, metadata header sectors unreadable", true, true, 0, Damage::kNone, ulo::result::kMediaError,
       "of metadata replica 0 cannot be read", Unreadable::kHeaderSectors},
      {"metadata header sectors unreadable, sector 0 never written", true, false, 0, Damage::kNone,
       ulo::result::kMediaError, "of metadata replica 0 cannot be read", Unreadable::kHeaderSectors},
      {"metadata that cannot be opened, sector 0 unreadable", true, false, 0, Damage::kMetadataUnopenable,
       ulo::result::kInvalidSignature, "Failed to read sector 0", Unreadable::kSector0},
      {"metadata that cannot be opened, the MBR template unreadable", true, false, 0, Damage::kMetadataUnopenable,
       ulo::result::kInvalidSignature, "Failed to get boot MBR template", Unreadable::kMbrTemplate},
      {"stopped before the metadata, its places empty", false, false, 0, Damage::kNone, 0, "No metadata was written"},
      // A run cut short while it wrote its metadata: replicas that cannot be opened, and a
      // sector 0 the deployment never came near, whatever the original boot code starts with
      // (but the encryption MBR's first byte).
      {"metadata that cannot be opened, sector 0 never written", true, false, 0, Damage::kMetadataUnopenable, 0,
       "nothing of the encryption MBR in sector 0"},
      {"metadata that cannot be opened, sector 0 never written, its boot code starting with a jump", true, false, 0,
       Damage::kMetadataUnopenable, 0, "nothing of the encryption MBR in sector 0", Unreadable::kNothing, 0xEB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bootCode != 0) {
      std::vector<std::uint8_t> sector = originalSector0_;
      sector[0] = c.bootCode;
      WriteSector0(sector);
    }
    const BootDiskSnapshot before = Snapshot();
    {
      State state{String(kStateFile)};
      if (c.metadataWritten) {
        ASSERT_EQ(PrepareMachineForPrebootTests(state, settings_, false, comGuard_, Subsystem()), 0) << AllBodies();
      } else {
        EndpointSubsystemDependencies stopping = dependencies_;
        stopping.metadataSubsystem = std::make_shared<FaultyMetadata>(
            dependencies_.metadataSubsystem, std::make_shared<std::set<Fault>>(std::set<Fault>{Fault::CreateMetadata}));
        ASSERT_LT(PrepareMachineForPrebootTests(state, settings_, false, comGuard_,
                                                std::make_shared<EndpointSubsystem>(stopping)),
                  0);
        ASSERT_TRUE(TraceHas("Failed to create new metadata")) << AllBodies();
      }
    }
    const std::string list = ReadWholeFile(areasList);
    const std::vector<Replica> replicas = Replicas(list);
    ASSERT_EQ(replicas.size(), 3u) << list;
    // Behind the 512 bytes of a replica's headers, inside what its digest covers; or in its
    // stream directory, with replica 0's fixed header naming another version than the current
    // one. Done twice, undone.
    const auto damageMetadata = [&] {
      if (c.damage == Damage::kMetadataUnopenable) {
        for (const Replica& replica : replicas) ChangeFile(replica.file, 512, 1, [](std::uint8_t* b) { *b ^= 0x01; });
      }
      if (c.damage == Damage::kVersionsDisagree) {
        for (const Replica& replica : replicas) ChangeFile(replica.file, 300, 1, [](std::uint8_t* b) { *b ^= 0x01; });
        const auto flip = static_cast<std::uint16_t>(metadata::metafile::kCurrentVersion ^ c.replica0Version);
        ChangeFile(replicas[0].file, metadata::metafile::kHeaderOffset + metadata::metafile::kVersion, 2,
                   [flip](std::uint8_t* b) {
                     b[0] ^= static_cast<std::uint8_t>(flip & 0xFF);
                     b[1] ^= static_cast<std::uint8_t>(flip >> 8);
                   });
      }
    };
    damageMetadata();
    if (!c.metadataWritten) {
      for (const Replica& replica : replicas) {
        const auto length = static_cast<std::uint32_t>(replica.place.length);
        ChangeFile(replica.file, 0, length, [length](std::uint8_t* b) { std::fill(b, b + length, 0); });
      }
    }
    std::vector<std::uint8_t> torn = Sector0();
    if (c.tornMbr) {
      std::copy(before.sector0.begin() + 256, before.sector0.end(), torn.begin() + 256);
    } else {
      torn = before.sector0;
    }
    if (c.changed != 0) torn[c.changed] ^= 0x01;
    WriteSector0(torn);
    const std::uint64_t diskBytes = std::filesystem::file_size(Image());
    if (c.damage == Damage::kListCutShort) WriteWholeFile(areasList, list.substr(0, list.size() / 2));
    if (c.damage == Damage::kListOffDisk) {
      // Each replica's offset times a million: still whole sectors apart, far past the end.
      WriteWholeFile(areasList,
                     MoveReplicas(list, [](std::uint32_t, std::uint64_t offset) { return offset * 1000000; }));
    }
    if (c.damage == Damage::kLastReplicaPastEnd) {
      WriteWholeFile(areasList, MoveReplicas(list, [&](std::uint32_t type, std::uint64_t offset) {
                       return type == metadata::predefined_area::Metadata2 ? diskBytes - 512 : offset;
                     }));
    }
    RebootMachine();
    ASSERT_FALSE(HasFatalFailure());
    ClearLines();
    PrebootEndpoint endpoint = Endpoint();
    if (c.unreadable == Unreadable::kHeaderSectors) {
      std::vector<Extent> headers;
      for (const Replica& replica : replicas) headers.push_back(Extent{replica.place.offset, 512});
      endpoint.dependencies.driversSubsystem =
          DriversWithUnreadableSectorsByName(dependencies_.driversSubsystem, headers);
    }
    if (c.unreadable == Unreadable::kSector0) {
      endpoint.dependencies.driversSubsystem =
          DriversWithUnreadableSectorsByName(dependencies_.driversSubsystem, {Extent{0, 512}});
    }
    if (c.unreadable == Unreadable::kMbrTemplate) {
      endpoint.dependencies.bootSubsystem = std::make_shared<FaultyBoot>(
          dependencies_.bootSubsystem, std::make_shared<std::set<Fault>>(std::set<Fault>{Fault::GetMbrTemplate}));
    }
    State state{String(kStateFile)};
    ASSERT_EQ(state.Load(), 0);
    const ulo::ResultCode staged = Uefi() && c.metadataWritten ? ulo::result::kInvalidState : 0;
    const ulo::ResultCode result = CleanupMachineAfterPrebootTests(state, String(kDataFolder), endpoint);
    if (c.damage == Damage::kListCutShort) {
      // The drivers read the list before the repair does and refuse it: the cleanup takes the
      // road of a test that may still be deployed, and its removal fails too.
      EXPECT_LT(result, 0) << AllBodies();
    } else {
      EXPECT_EQ(result, ulo::Failed(c.repair) ? c.repair : staged) << AllBodies();
      EXPECT_TRUE(TraceHas("assuming that preboot is not deployed")) << AllBodies();
    }
    EXPECT_TRUE(TraceHas(c.why)) << AllBodies();
    EXPECT_EQ(TraceHas("No metadata was written"), !c.metadataWritten) << AllBodies();
    EXPECT_EQ(Sector0(), ulo::Failed(c.repair) ? torn : before.sector0);
    if (ulo::Failed(c.repair) || ulo::Failed(staged)) {
      EXPECT_EQ(DataFolderListing().find("not found"), std::string::npos);
      EXPECT_EQ(DefragmenterStartType(), 4u);
      // Once sector 0, the list and the metadata are the disk's again, a later cleanup
      // finishes the work.
      if (c.changed != 0) WriteSector0([&] {
        std::vector<std::uint8_t> fixed = torn;
        fixed[c.changed] ^= 0x01;
        return fixed;
      }());
      WriteWholeFile(areasList, list);
      damageMetadata();
      RebootMachine();
      ClearLines();
      State later{String(kStateFile)};
      ASSERT_EQ(later.Load(), 0);
      EXPECT_EQ(CleanupMachineAfterPrebootTests(later, String(kDataFolder), Endpoint()), 0) << AllBodies();
    }
    RebootMachine();
    ASSERT_FALSE(HasFatalFailure());
    ExpectAsBefore(before);
    EXPECT_NE(DataFolderListing().find("not found"), std::string::npos) << DataFolderListing();
    ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
    if (c.bootCode != 0) WriteSector0(originalSector0_);
  }
}

// Preparation stops at the first failure and undoes nothing: the state file says deploying
// and the defragmenter stays disabled with its start type saved for the cleanup.
TEST_P(PrebootCycleTest, FailedDeploymentLeavesStateOneAndTheDefragmenterDisabled) {
  const std::uint32_t startType = DefragmenterStartType();
  State state{String(kStateFile)};
  settings_.inputLocales.inputLanguages.clear();  // the deployment refuses settings without a language
  EXPECT_LT(PrepareMachineForPrebootTests(state, settings_, false, comGuard_, Endpoint()), 0);
  EXPECT_TRUE(TraceHas("Could not deploy preboot tests")) << AllBodies();
  State reloaded{String(kStateFile)};
  ASSERT_EQ(reloaded.Load(), 0);
  EXPECT_EQ(reloaded.prebootTestsState, kDeploying);
  EXPECT_EQ(reloaded.defragStartType, static_cast<std::int32_t>(startType));
  EXPECT_EQ(DefragmenterStartType(), 4u);
  EXPECT_FALSE(ReadRunOnce().has_value());
  EXPECT_EQ(Sector0(), originalSector0_);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PrebootCycleTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
