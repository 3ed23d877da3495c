// The subsystem end to end on a made machine whose C: holds the data folder: the areas it
// creates, judged by the FAT tools on the disk image; what failures leave behind; deleting
// the files again; and the areas deduced from the partition layout alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "component/ulo/system/file/filesystem.h"
#include "deployment_fixture.h"
#include "deployment_support/deployment_support_subsystem.h"
#include "deployment_support/deployment_support_subsystem_impl.h"
#include "deployment_support/location_manager.h"
#include "deployment_support/path_components.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/result_codes.h"
#include "drivers/facade/source/test_support/driver_mocks.h"

namespace fde::deployment_support {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;
using testing::kDataFolder;
using testing::String;
using testing::Utf8;

// The disk type given for the boot disk, equal to the fixture's kBootDiskTypeForTests;
// AreasDeducedFromTheLayout sets it against kRemovableDiskType, for which no area is deduced.
constexpr std::uint32_t kBootDisk = 2;
using fde::deployment_support::codes::kNoSpaceLeft;

// Sizes as the endpoint computes them for a small disk: the journals are the advised sizes
// of a 64 MiB disk (77 user-data records of 8704 bytes, 16 snapshots of 2560 bytes).
ProtectedAreasSizes TypicalSizes() {
  ProtectedAreasSizes sizes;
  // The MBR area keeps its 512 bytes but is given no file: the first test counts 10 installed
  // files, one for each other area of non-zero size.
  sizes.mbr = 512;
  sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 0x40000;
  sizes.auditLog = 0x100000;
  sizes.brickMapJournal1 = sizes.brickMapJournal2 = 16 * 2560;
  sizes.userDataJournal = 77 * 8704;
  // Zero, so area 8 gets no file and its list entry stays at offset 0 with length 0, as the first
  // test checks.
  sizes.dumpSectorsJournalHiber = 0;
  sizes.prebootImage = 0x200000;
  sizes.prebootLog = 0x10000;
  sizes.remappedArea = 0x100000;
  return sizes;
}

class SubsystemTest : public testing::DeploymentMachineTest {
 protected:
  // Defaults shared by every test: the drivers subsystem hands out driver_, every defragmentation
  // protection call succeeds, and the disk reports a GPT layout. A test that needs other behaviour
  // adds its own EXPECT_CALL on top.
  void SetUp() override {
    DeploymentMachineTest::SetUp();
    if (HasFatalFailure()) return;
    ON_CALL(*driversSubsystem_, OpenDriverGlobalFunctions)
        .WillByDefault(DoAll(::testing::SetArgReferee<0>(std::shared_ptr<drivers::IDriver>(driver_)), Return(0)));
    ON_CALL(*driver_, QueryDefragProtection).WillByDefault(Return(0));
    ON_CALL(*driver_, EnableDefragProtection).WillByDefault(Return(0));
    ON_CALL(*driver_, DisableDefragProtection).WillByDefault(Return(0));
    // A GPT with three partitions, the first at 1 MiB and 100 MiB long. CreatePrimary's list entry
    // 13 is expected at exactly this 1 MiB offset.
    drivers::PartitionTableInfo gpt;
    gpt.partitionStyle = 2;
    gpt.partitionCount = 3;
    gpt.firstPartitionOffset = 1 << 20;
    gpt.firstPartitionLength = 100 << 20;
    ON_CALL(*idisk_, GetDiskPartitionTableInfo).WillByDefault(DoAll(::testing::SetArgReferee<0>(gpt), Return(0)));
    ON_CALL(*idisk_, RevertToBaseState).WillByDefault(Return(0));
    // Both installers only record their arguments and succeed. Tests then read installedAreas_ and
    // installedFiles_ to see what would have been handed to the disk. The secondary test forbids
    // the primary call, so the capture it reads there comes from SetSecondaryUnencryptedAreas.
    ON_CALL(*idisk_, SetPrimaryUnencryptedAreas)
        .WillByDefault(DoAll(SaveArg<0>(&installedAreas_), SaveArg<1>(&installedFiles_), Return(0)));
    ON_CALL(*idisk_, SetSecondaryUnencryptedAreas)
        .WillByDefault(DoAll(SaveArg<0>(&installedAreas_), SaveArg<1>(&installedFiles_), Return(0)));
    // The data folder already exists, because the fixture created it on C:.
    ASSERT_EQ(CreateDeploymentSupportSubsystemForPrecheck(Dependencies(), String(kDataFolder), subsystem_), 0);
  }

  DeploymentSupportDependencies Dependencies() {
    return DeploymentSupportDependencies(driversSubsystem_, ulo::InterfaceRef<IFdeProtection>(&protection_),
                                         ulo::InterfaceRef<IFileNameMapper>(&mapper_));
  }
  ulo::ResultCode CreatePrimary(const ProtectedAreasSizes& sizes) {
    return subsystem_->CreatePrimaryAreas(kBootDisk, sizes, idisk_, disk_, areas_);
  }
  // The protected files mdir lists in the data folder, by long name, with their sizes.
  std::map<std::string, std::uint64_t> ListedFiles() {
    // Only files whose long name starts with QVFDE count. A listing line matches when it ends in a
    // size, a date, a time and such a name; group 1 is the size and group 2 the name, so other
    // files and summary lines are skipped.
    std::map<std::string, std::uint64_t> files;
    const std::string listing = ListDataFolder();
    static const std::regex kLine(R"(.*?\s(\d+)\s+\d{4}-\d\d-\d\d\s+\d+:\d\d\s+(QVFDE\.\S+)\s*)");
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_match(line, m, kLine)) files[m[2]] = std::stoull(m[1]);
    }
    return files;
  }
  // Reads a data-folder file back through mtools, so from the disk image rather than the mounted
  // storage. If the copy fails, the EXPECT reports it and the result is what could be read from
  // the output file, possibly nothing.
  std::vector<std::uint8_t> Extract(const std::string& name) {
    const platform::fatfs::testing::ScopedTempDir dir;
    const auto copied = OnVolume("mcopy", "-n '::/ProgramData/Precheck/" + name + "' '" + dir.File("out") + "'");
    EXPECT_EQ(copied.exitCode, 0) << copied.output;
    std::ifstream in(dir.File("out"), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Sectors of a mounted volume are written only while the volume is locked and dismounted,
  // as on Windows.
  void WriteRaw(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // The lock is held until the function returns. Because the write goes to PhysicalDrive0,
    // `offset` is a byte offset on the whole disk, which is how the area list's offsets are used
    // here.
    std::shared_ptr<system::storage::VolumeFsLock> lock;
    ASSERT_EQ(volume_->LockAndDismount(lock), 0) << AllBodies();
    ulo::File raw;
    ASSERT_EQ(raw.CreateRaw(u"\\\\.\\PhysicalDrive0", platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr, platform::OPEN_EXISTING,
                            0),
              0);
    ASSERT_EQ(raw.Seek(static_cast<std::int64_t>(offset), platform::FILE_BEGIN), 0);
    std::uint32_t written = 0;
    ASSERT_EQ(raw.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), 0);
  }
  // A bare substring test: any listing text containing QVFDE, under any name, counts as a
  // leftover.
  bool NoProtectedFileLeft() { return ListDataFolder().find("QVFDE") == std::string::npos; }

  std::shared_ptr<NiceMock<drivers::test::MockDriversSubsystem>> driversSubsystem_ =
      std::make_shared<NiceMock<drivers::test::MockDriversSubsystem>>();
  std::shared_ptr<NiceMock<drivers::test::MockDriver>> driver_ = std::make_shared<NiceMock<drivers::test::MockDriver>>();
  std::shared_ptr<NiceMock<drivers::test::MockDisk>> idisk_ = std::make_shared<NiceMock<drivers::test::MockDisk>>();
  // The mocks' AddRef and Release return fixed counts, so handing out references to these members
  // never frees them; the test's lifetime owns them.
  NiceMock<testing::MockFdeProtection> protection_;
  NiceMock<testing::MockFileNameMapper> mapper_;
  std::shared_ptr<IDeploymentSupportSubsystem> subsystem_;
  // Filled by CreatePrimary. installedAreas_ and installedFiles_ hold whatever the last install
  // call received.
  metadata::UnencryptedAreas areas_;
  metadata::UnencryptedAreas installedAreas_;
  drivers::AreaInfoList installedFiles_;
};

TEST_F(SubsystemTest, PrimaryAreasAreContiguousHiddenFilesWhereTheListSays) {
  const ProtectedAreasSizes sizes = TypicalSizes();
  ASSERT_EQ(CreatePrimary(sizes), 0) << AllBodies();
  ASSERT_TRUE(areas_.IsInitialized());
  const metadata::UnencryptedAreasList& list = *areas_.list();
  // Twelve predefined areas, then the GPT structures and the ESP.
  ASSERT_EQ(list.size(), 15u);
  // Entry 12 starts at 512 bytes, i.e. on sector 1, right after the protective MBR sector.
  EXPECT_EQ(list[12].location.offset, 512u);
  EXPECT_EQ(list[13].location.offset, 1u << 20);
  EXPECT_EQ(list[14].type, metadata::kCustomAreaType);
  EXPECT_EQ(list[8].location.length, 0u);
  EXPECT_EQ(list[8].location.offset, 0u);

  // One file per area of non-zero size, each as large as the area or 64 KiB.
  const std::uint64_t bySize[] = {0, sizes.metadata0, sizes.metadata1, sizes.metadata2, sizes.auditLog,
                                  sizes.brickMapJournal1, sizes.brickMapJournal2, sizes.userDataJournal, 0,
                                  sizes.prebootImage, sizes.prebootLog, sizes.remappedArea};
  const auto listed = ListedFiles();
  // The installer received 10 files and mdir shows 10, so no extra or missing file sits in the
  // data folder.
  ASSERT_EQ(installedFiles_.size(), 10u);
  EXPECT_EQ(listed.size(), 10u) << ListDataFolder();
  for (const auto& info : installedFiles_) {
    const std::string path = Utf8(info.filename);
    const std::string name = path.substr(path.rfind('\\') + 1);
    EXPECT_EQ(name, "QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.18.0.1." +
                        Utf8(String(GetProtectedAreaTag(info.area.type))) + ".bin");
    ASSERT_EQ(listed.count(name), 1u) << name;
    // bySize is indexed by area type; types 0 and 8 are given 0 because they have no file. A
    // file's size is its area's size raised to at least 64 KiB. For example, brickMapJournal1 is
    // 16 × 2560 = 40960 bytes, so its file is 65536; userDataJournal is 77 × 8704 = 670208, so it
    // stays as is.
    EXPECT_EQ(listed.at(name), std::max<std::uint64_t>(bySize[info.area.type], 0x10000)) << name;
    // The installed area equals the list entry at its type, so an area's type is its index in the
    // list.
    EXPECT_EQ(info.area, list[info.area.type]);
    EXPECT_GE(info.area.location.offset, sizes.remappedArea);
  }
  // The metadata copies were spread apart over the volume.
  EXPECT_LT(list[1].location.offset + (8u << 20), list[2].location.offset);
  // Consecutive metadata copies start more than 8 MiB apart, not back to back.
  EXPECT_LT(list[2].location.offset + (8u << 20), list[3].location.offset);

  // Bytes written through the raw disk at an area's offset are the file's bytes.
  std::map<std::string, std::vector<std::uint8_t>> written;
  for (const auto& info : installedFiles_) {
    std::vector<std::uint8_t> pattern(1024);
    // Each type gets its own byte pattern. Type 2 starts 34, 35, ... and the values wrap at 256,
    // so a file holding another area's bytes would fail the comparison.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(info.area.type * 17 + i);
    WriteRaw(info.area.location.offset, pattern);
    const std::string path = Utf8(info.filename);
    written[path.substr(path.rfind('\\') + 1)] = pattern;
  }
  for (const auto& [name, pattern] : written) {
    const auto bytes = Extract(name);
    // Every file is at least 64 KiB, so the 1024 written bytes must all be there.
    ASSERT_GE(bytes.size(), pattern.size()) << name;
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), bytes.begin())) << name;
  }
  // Run read-only after the raw writes: writing inside the files' clusters must leave the FAT
  // structures consistent.
  const auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

  // And removed again.
  ASSERT_EQ(subsystem_->DeleteAllProtectedFiles(disk_.get()), 0) << AllBodies();
  // Deletion leaves no QVFDE file and a volume fsck still accepts.
  EXPECT_TRUE(NoProtectedFileLeft()) << ListDataFolder();
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

TEST_F(SubsystemTest, OutOfSpaceAtTheKthFileLeavesNothing) {
  // The free-space check counts the requested sizes, but every file takes 64 KiB at least:
  // the fourth file does not fit.
  ProtectedAreasSizes sizes;
  // Seven areas of 512 bytes; fields left unset keep their defaults.
  sizes.mbr = sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 512;
  sizes.brickMapJournal1 = sizes.brickMapJournal2 = sizes.userDataJournal = 512;
  // Leaves 3 × 64 KiB + 32 KiB = 229376 bytes free. That passes a check on the requested 7 × 512
  // bytes, but only three 64 KiB files fit.
  FillFile(u"C:\\filler.bin", FreeBytes() - 3 * 0x10000 - 0x8000);
  EXPECT_CALL(*idisk_, SetPrimaryUnencryptedAreas).Times(0);
  EXPECT_EQ(CreatePrimary(sizes), kNoSpaceLeft);
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreasConstructor::Create() returned 0xA0220007 code, "
                      "message: all attempts failed"))
      << AllBodies();
  // Five attempts, each tracing one "Attempt failed" line, come before the final "all attempts
  // failed".
  std::size_t attempts = 0;
  for (const auto& body : Bodies()) attempts += body.find("Attempt failed") != std::string::npos;
  EXPECT_EQ(attempts, 5u);
  // The files of the failed attempts are removed, and the FAT check below shows none were left
  // half-made.
  EXPECT_TRUE(NoProtectedFileLeft()) << ListDataFolder();
  const auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST_F(SubsystemTest, FragmentedFreeSpaceLeavesNothingOrIsDefragmented) {
  // Free space only in 32 KiB holes: no file of 64 KiB can be made contiguous.
  FillFile(u"C:\\filler.bin", FreeBytes() - (12u << 20));
  // Paths of the even-numbered 32 KiB files, deleted later to leave 64 free holes with used 32 KiB
  // files between them.
  std::vector<std::u16string> holes;
  for (int i = 0; i < 128; ++i) {
    // Names run "haa" to "hey"; for example i = 27 gives "hbb".
    const std::u16string path = u"C:\\h" + std::u16string(1, u'a' + i / 26) + std::u16string(1, u'a' + i % 26);
    FillFile(path.c_str(), 0x8000);
    if (i % 2 == 0) holes.push_back(path);
  }
  // Takes every byte still free, so the holes are the only free space left.
  FillFile(u"C:\\tail.bin", FreeBytes());
  for (const auto& hole : holes) ASSERT_TRUE(platform::DeleteFileW(hole.c_str()));
  ProtectedAreasSizes sizes;
  sizes.mbr = 512;
  // Three metadata files, two brick-map journals and one 128 KiB user-data journal make the 6
  // files counted at the end.
  sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 0x10000;
  sizes.brickMapJournal1 = sizes.brickMapJournal2 = 0x10000;
  sizes.userDataJournal = 0x20000;
  EXPECT_CALL(*idisk_, SetPrimaryUnencryptedAreas).Times(0);
  // Only the sign of the result is fixed; no particular code is required.
  EXPECT_LT(CreatePrimary(sizes), 0);
  EXPECT_NE(AllBodies().find("Defragmenting protected area file of 65536 bytes"), std::string::npos);
  EXPECT_TRUE(NoProtectedFileLeft()) << ListDataFolder();
  auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  ::testing::Mock::VerifyAndClearExpectations(idisk_.get());
  ON_CALL(*idisk_, SetPrimaryUnencryptedAreas).WillByDefault(Return(0));

  // With a larger run behind the holes, the files made in the holes are moved there.
  ASSERT_TRUE(platform::DeleteFileW(u"C:\\tail.bin"));
  // Cleared so that the defragmentation line found below comes from the second run.
  ClearLines();
  ASSERT_EQ(CreatePrimary(sizes), 0) << AllBodies();
  EXPECT_NE(AllBodies().find("Defragmenting protected area file of 65536 bytes"), std::string::npos);
  EXPECT_EQ(ListedFiles().size(), 6u) << ListDataFolder();
  fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST_F(SubsystemTest, SecondaryAreasTakeTheCustomAreasOfTheOldOnes) {
  metadata::UnencryptedAreasList oldList;
  // Twelve old areas, the one of type t at t MiB with 64 KiB each.
  for (std::uint32_t type = 0; type < 12; ++type) oldList.append(metadata::UnencryptedArea(type * 0x100000, 0x10000, type));
  const metadata::UnencryptedArea custom(fde::Extent{0x7000000, 0x1000}, metadata::kCustomAreaType, 1, 0);
  oldList.append(custom);
  metadata::UnencryptedAreas oldAreas;
  ASSERT_EQ(oldAreas.Initialize(oldList), 0);
  // The secondary path neither installs primary areas nor reads the partition table info. Its
  // custom area comes from the old list alone.
  EXPECT_CALL(*idisk_, SetPrimaryUnencryptedAreas).Times(0);
  EXPECT_CALL(*idisk_, GetDiskPartitionTableInfo).Times(0);
  ASSERT_EQ(subsystem_->CreateSecondaryAreas(kBootDisk, oldAreas, TypicalSizes(), idisk_, disk_, areas_), 0)
      << AllBodies();
  // Twelve predefined areas plus the old list's single custom area. The GPT and ESP entries that
  // CreatePrimary adds are not added here.
  ASSERT_EQ(installedAreas_.list()->size(), 13u);
  EXPECT_EQ((*installedAreas_.list())[12], custom);
  // Removes the files this call made, leaving the data folder empty.
  ASSERT_EQ(subsystem_->DeleteNewInstanceOfProtectedFiles(disk_.get()), 0);
  EXPECT_TRUE(NoProtectedFileLeft());
}

TEST_F(SubsystemTest, EveryOperationNeedsTheDriversSubsystem) {
  std::shared_ptr<IDeploymentSupportSubsystem> bare;
  // Creation succeeds without a drivers subsystem; the lack shows only when an operation runs.
  ASSERT_EQ(CreateDeploymentSupportSubsystemForPrecheck(
                DeploymentSupportDependencies(nullptr, ulo::InterfaceRef<IFdeProtection>(&protection_),
                                              ulo::InterfaceRef<IFileNameMapper>(&mapper_)),
                String(kDataFolder), bare),
            0);
  metadata::UnencryptedAreas areas;
  EXPECT_EQ(bare->CreatePrimaryAreas(kBootDisk, TypicalSizes(), idisk_, disk_, areas), ulo::result::kInvalidState);
  EXPECT_EQ(bare->CreateSecondaryAreas(kBootDisk, areas, TypicalSizes(), idisk_, disk_, areas), ulo::result::kInvalidState);
  EXPECT_EQ(bare->DeleteAllProtectedFiles(disk_.get()), ulo::result::kInvalidState);
  EXPECT_EQ(bare->DeleteOldInstanceOfProtectedFiles(disk_.get()), ulo::result::kInvalidState);
  EXPECT_EQ(bare->DeleteNewInstanceOfProtectedFiles(disk_.get()), ulo::result::kInvalidState);
  const auto bodies = Bodies();
  const std::string getter = "fde::deployment_support::DeploymentSupportDependencies::GetDriverSubsystemPtr() "
                             "returned 0x8000006A code, message: Driver subsystem is not available";
  const std::string slot = "fde::deployment_support::DeploymentSupportSubsystem::DeleteAllProtectedFiles() returned "
                           "0x8000006A code, message: failed to get driver subsystem ptr";
  // The getter's trace line comes immediately before the caller's line that reports the same code.
  const auto at = std::find(bodies.begin(), bodies.end(), slot);
  ASSERT_NE(at, bodies.end()) << AllBodies();
  EXPECT_EQ(*(at - 1), getter);

  // Default-built dependencies hold no mapper either, and the getter reports kInvalidState.
  DeploymentSupportDependencies none;
  ulo::InterfaceRef<IFileNameMapper> mapper;
  EXPECT_EQ(none.GetFileNameMapper(mapper), ulo::result::kInvalidState);
  EXPECT_TRUE(HasBody("fde::deployment_support::DeploymentSupportDependencies::GetFileNameMapper() returned "
                      "0x8000006A code, message: filname mappert is not available"));
}

TEST_F(SubsystemTest, DeletionStopsAtTheFirstFileThatCannotBeUnprotected) {
  std::vector<std::u16string> paths;
  // Files named like protected files, but with a different dotted number part than the files
  // CreatePrimary names. DeleteOldInstanceOfProtectedFiles is expected to take them in this order.
  for (const char16_t* tag : {u"META1", u"META2", u"META3"}) {
    paths.push_back(std::u16string(kDataFolder) + u"\\QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.17.0.3." +
                    tag + u".bin");
    FillFile(paths.back().c_str(), 4096);
  }
  // The first file maps and the second fails. No third answer is scripted, so mapping the third
  // file would fail the test: deletion must stop at the second.
  EXPECT_CALL(mapper_, UserFileName2KernelFileName)
      .WillOnce([](const char16_t* user, String& kernel) -> ulo::ResultCode {
        kernel = String(user);
        return 0;
      })
      .WillOnce(Return(ulo::result::kNumericalTypeOverflow));
  EXPECT_EQ(subsystem_->DeleteOldInstanceOfProtectedFiles(disk_.get()), ulo::result::kNumericalTypeOverflow);
  // Exists returns a result code: non-zero here means the first file is gone, and 0 below means
  // the other two remain.
  EXPECT_NE(ulo::filesystem::Exists(String(paths[0].c_str())), 0);
  // The second was wiped, then kept; the third was not touched.
  EXPECT_EQ(ulo::filesystem::Exists(String(paths[1].c_str())), 0);
  EXPECT_EQ(ulo::filesystem::Exists(String(paths[2].c_str())), 0);
  // 0x80000077 is the code traced for kNumericalTypeOverflow, the mapper's refusal.
  EXPECT_TRUE(HasBody("fde::deployment_support::DeploymentSupportSubsystem::DeleteAllFiles() returned 0x80000077 "
                      "code, message: failed to delete file [" + Utf8(String(paths[1].c_str())) + "]"))
      << AllBodies();
}

TEST_F(SubsystemTest, WipingSpoilsAtMostTheFirstSector) {
  struct Case {
    const char16_t* path;
    std::uint64_t size;
    std::uint64_t wiped;
  };
  // FillFile writes 0x5A bytes; the first min(size, 512) bytes should become 0xAA. That is 512 of
  // 4096, all 100 of 100, and none of an empty file.
  const Case cases[] = {{u"C:\\long.bin", 4096, 512}, {u"C:\\short.bin", 100, 100}, {u"C:\\empty.bin", 0, 0}};
  for (const Case& c : cases) {
    FillFile(c.path, c.size);
    ClearLines();
    ASSERT_EQ(WipeFileContentPartly(String(c.path), 512), 0) << AllBodies();
    ulo::File file;
    ASSERT_EQ(file.Create(c.path, ulo::File::kRead, ulo::File::kOpenExisting), 0);
    // One byte more than the file, so a read count equal to the size shows that wiping did not
    // grow the file.
    std::vector<std::uint8_t> bytes(c.size + 1);
    std::uint32_t read = 0;
    ASSERT_EQ(file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read), 0);
    ASSERT_EQ(read, c.size);
    for (std::uint64_t i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], i < c.wiped ? 0xAA : 0x5A) << i;
    // LevelOfBody gives "" when no such line was traced, so the zero-size line must appear, at
    // ALW, only for the empty file.
    EXPECT_EQ(LevelOfBody("fde::deployment_support::`anonymous-namespace'::WipeFileContentPartly(): File size is ZERO!"),
              c.size == 0 ? "ALW" : "");
  }
}

TEST_F(SubsystemTest, AreasDeducedFromTheLayout) {
  metadata::UnencryptedAreas areas;
  ASSERT_EQ(subsystem_->DeduceUnencryptedAreasFromDiskLayout(kBootDisk, disk_.get(), areas), 0) << AllBodies();
  ASSERT_EQ(areas.list()->size(), 3u);
  const auto& list = *areas.list();
  // From sector 1 up to FirstUsableLBA 34: offset 512 and length 16896 bytes, i.e. sectors 1 to
  // 33.
  EXPECT_EQ(list[0].location, (fde::Extent{512, 34 * 512 - 512}));
  EXPECT_EQ(list[1].location, (fde::Extent{1 << 20, 100 << 20}));
  // The last region ends at 200 MiB, where the disk ends.
  EXPECT_EQ(list[2].location.offset + list[2].location.length, 200u << 20);
  for (const auto& area : list) EXPECT_EQ(area.isReadOnly, 0);

  metadata::UnencryptedAreas removable;
  // A removable disk type succeeds with an empty list.
  ASSERT_EQ(subsystem_->DeduceUnencryptedAreasFromDiskLayout(kRemovableDiskType, disk_.get(), removable), 0);
  EXPECT_EQ(removable.list()->size(), 0u);
}

}  // namespace
}  // namespace fde::deployment_support
