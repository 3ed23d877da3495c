// The constructor's attempts: the free-space check at its edge, sizes no attempt can use, a
// location on another disk, and an installation the drivers facade refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deployment_fixture.h"
#include "deployment_support/location_manager.h"
#include "deployment_support/path_components.h"
#include "deployment_support/protected_areas_constructor.h"
#include "deployment_support/result_codes.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "platform/file_fault.h"

namespace fde::deployment_support {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using testing::kDataFolder;
using testing::String;

using fde::deployment_support::codes::kNoSpaceLeft;

class ConstructorTest : public testing::DeploymentMachineTest {
 protected:
  void SetUp() override {
    DeploymentMachineTest::SetUp();
    if (HasFatalFailure()) return;
    drivers::PartitionTableInfo gpt;
    gpt.partitionStyle = 2;
    ON_CALL(*idisk_, GetDiskPartitionTableInfo).WillByDefault(DoAll(::testing::SetArgReferee<0>(gpt), Return(0)));
    ON_CALL(*idisk_, RevertToBaseState).WillByDefault(Return(0));
    ON_CALL(*idisk_, SetPrimaryUnencryptedAreas).WillByDefault(Return(0));
    ON_CALL(*driver_, QueryDefragProtection).WillByDefault(Return(0));
    ON_CALL(*driver_, EnableDefragProtection).WillByDefault(Return(0));
    ON_CALL(*driver_, DisableDefragProtection).WillByDefault(Return(0));
  }
  ulo::ResultCode Create(const ProtectedAreasSizes& sizes,
                         std::shared_ptr<system::storage::IDiskObject> storageDisk = nullptr,
                         const metadata::UnencryptedAreas* oldAreas = nullptr) {
    ProtectedAreasConstructor constructor(sizes, idisk_, storageDisk ? storageDisk : disk_, &protection_, &mapper_,
                                          driver_);
    protected_file::FixedLocationBasedLocationManager manager{String(kDataFolder)};
    return constructor.Create(2, GetCurrentVersionString(), manager, oldAreas, areas_);
  }
  std::size_t CountBodies(const std::string& text) {
    std::size_t count = 0;
    for (const auto& body : Bodies()) count += body.find(text) != std::string::npos;
    return count;
  }
  static ProtectedAreasSizes SmallSizes() {
    ProtectedAreasSizes sizes;
    sizes.mbr = 512;
    sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 0x10000;
    sizes.brickMapJournal1 = sizes.brickMapJournal2 = sizes.userDataJournal = 0x10000;
    return sizes;
  }

  std::shared_ptr<NiceMock<drivers::test::MockDisk>> idisk_ = std::make_shared<NiceMock<drivers::test::MockDisk>>();
  std::shared_ptr<NiceMock<drivers::test::MockDriver>> driver_ = std::make_shared<NiceMock<drivers::test::MockDriver>>();
  NiceMock<testing::MockFdeProtection> protection_;
  NiceMock<testing::MockFileNameMapper> mapper_;
  metadata::UnencryptedAreas areas_;
};

TEST_F(ConstructorTest, FreeBytesEqualToTheTotalPassTheCheckOneFewerDoNot) {
  ProtectedAreasSizes sizes = SmallSizes();
  const std::uint64_t others = 5 * 0x10000;  // the metadata copies and the brick-map journals
  sizes.userDataJournal = FreeBytes() - others;
  EXPECT_LT(Create(sizes), 0);  // the files themselves do not all fit
  // The first attempt got past the check (the later ones find the folder grown by the
  // entries of the first).
  EXPECT_GT(CountBodies("ProtectedAreaFile::Create()\tBEGIN"), 0u) << AllBodies();

  // Measured again: the first call's files came and went.
  const std::uint64_t free = FreeBytes();
  sizes.userDataJournal = free - others + 1;
  ClearLines();
  EXPECT_EQ(Create(sizes), kNoSpaceLeft);
  EXPECT_EQ(CountBodies("returned 0xA0220007 code, message: Not enough free space on this volume to create protected "
                        "areas of requested size " +
                        std::to_string(free + 1) + " bytes"),
            5u)
      << AllBodies();
  EXPECT_EQ(CountBodies("ProtectedAreaFile::Create()\tBEGIN"), 0u);
  EXPECT_EQ(ListDataFolder().find("QVFDE"), std::string::npos);
}

TEST_F(ConstructorTest, SizesNoAttemptCanUse) {
  ProtectedAreasSizes sizes = SmallSizes();
  sizes.metadata2 = 0;
  EXPECT_EQ(Create(sizes), ulo::result::kInvalidArgument);
  EXPECT_EQ(CountBodies("returned 0x80000046 code, message: incorrect protected areas sizes: "), 5u) << AllBodies();
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreasConstructor::Create() returned 0x80000046 code, "
                      "message: all attempts failed"));
}

TEST_F(ConstructorTest, LocationOffTheDiskEndsAtTheFirstSearch) {
  std::shared_ptr<system::storage::DiskObject> other;
  ASSERT_EQ(system::storage::DiskObject::Create(tracer(), 3, other), 0);
  // Old areas given, so that nothing but the search looks at the disk.
  metadata::UnencryptedAreasList list;
  for (std::uint32_t type = 0; type < 12; ++type) list.append(metadata::UnencryptedArea(type << 20, 0x10000, type));
  metadata::UnencryptedAreas oldAreas;
  ASSERT_EQ(oldAreas.Initialize(list), 0);
  EXPECT_EQ(Create(SmallSizes(), other, &oldAreas), ulo::result::kNotFound);
  EXPECT_EQ(CountBodies("Attempt to create protected area: "), 1u) << AllBodies();
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreasConstructor::Create() returned 0x8000004C code, "
                      "message: failed to search location for new protected files"));
}

TEST_F(ConstructorTest, RefusedInstallationUnprotectsAndDeletesTheFiles) {
  EXPECT_CALL(*idisk_, SetPrimaryUnencryptedAreas).Times(5).WillRepeatedly(Return(ulo::result::kNumericalTypeOverflow));
  // Each attempt turns protection on for its six files and off again.
  EXPECT_CALL(*driver_, EnableDefragProtection).Times(30).WillRepeatedly(Return(0));
  EXPECT_CALL(*driver_, DisableDefragProtection).Times(30).WillRepeatedly(Return(0));
  EXPECT_EQ(Create(SmallSizes()), ulo::result::kNumericalTypeOverflow);
  EXPECT_EQ(CountBodies("Could not verify and finalize areas"), 5u) << AllBodies();
  EXPECT_EQ(ListDataFolder().find("QVFDE"), std::string::npos);
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

TEST_F(ConstructorTest, CopiesThatCannotBeMovedStillMakeASet) {
  // Room for the six files, none for a copy to spread them with.
  FillFile(u"C:\\filler.bin", FreeBytes() - 6 * 0x10000 - 0x8000);
  ASSERT_EQ(Create(SmallSizes()), 0) << AllBodies();
  EXPECT_NE(AllBodies().find("Could not relocate one protected file"), std::string::npos);
  EXPECT_EQ(CountBodies("Attempt to create protected area: "), 1u);
  EXPECT_TRUE(areas_.IsInitialized());
  const auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

// The first metadata copy's move can neither give the area's name to the copy nor give it
// back to the first file, which is left under its shadow name: the attempt fails and takes
// it away, and the next attempt makes the set under the areas' own names.
TEST_F(ConstructorTest, AnAreaLeftUnderItsShadowNameFailsTheAttempt) {
  const String meta1 =
      MakeDefaultPathComponents(String(kDataFolder), GetCurrentVersionString(), String(GetProtectedAreaTag(1)))
          .ToString();
  {
    platform::sim::ScopedFileFaults faults;
    // The moves to the area's name: the copy's, then the first file's way back.
    faults.Fail(platform::sim::FileOperation::kMove, 0, platform::ERROR_SHARING_VIOLATION, meta1.data());
    faults.Fail(platform::sim::FileOperation::kMove, 1, platform::ERROR_SHARING_VIOLATION, meta1.data());
    ASSERT_EQ(Create(SmallSizes()), 0) << AllBodies();
    EXPECT_EQ(faults.Struck(), 2u);
  }
  EXPECT_EQ(CountBodies("Attempt failed"), 1u) << AllBodies();
  EXPECT_EQ(CountBodies("Failed to spread metafiles across the disk"), 1u);
  // The six files of the set (the metadata copies, the journals), each under its own name;
  // no shadow and no copy is left.
  const std::string listing = ListDataFolder();
  std::size_t files = 0;
  std::size_t named = 0;
  for (std::size_t at = listing.find("QVFDE.{"); at != std::string::npos; at = listing.find("QVFDE.{", at + 1)) {
    ++files;
    named += listing.compare(at, 15, "QVFDE.{EB2A5993") == 0;
  }
  EXPECT_EQ(files, 6u) << listing;
  EXPECT_EQ(named, 6u) << listing;
  const auto fsck = CheckVolume();
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST_F(ConstructorTest, FragmentedFileAtTheFinalCheckRevertsTheDisk) {
  ulo::types::vector_t<ProtectedAreaDescriptor> descriptors;
  for (std::uint32_t id = 1; id <= 3; ++id) descriptors.push_back({id, String(GetProtectedAreaTag(id)), 0x10000});
  ProtectedAreaMap map;
  ASSERT_EQ(map.Build(volume_, String(kDataFolder), GetCurrentVersionString(), descriptors), 0);
  CreateAreaHandler create(0);
  ASSERT_EQ(map.ForEachEntry(create), 0);
  Fragment(*map.GetArea(2));
  metadata::UnencryptedAreasList list;
  for (std::uint32_t type = 0; type < 12; ++type) list.append(metadata::UnencryptedArea(type << 20, 0x10000, type));
  EXPECT_CALL(*idisk_, SetPrimaryUnencryptedAreas).Times(1);
  EXPECT_CALL(*idisk_, RevertToBaseState).Times(1);
  ProtectedAreasConstructor constructor(SmallSizes(), idisk_, disk_, &protection_, &mapper_, driver_);
  EXPECT_EQ(constructor.VerifyAndFinalizeAreas(map, 0, true, list, areas_), ulo::result::kUnexpected);
  EXPECT_NE(AllBodies().find("), result code is 0x80000040 Some protected areas are not continuous, aborting"),
            std::string::npos)
      << AllBodies();
  EXPECT_FALSE(areas_.IsInitialized());
  // Not closed: the files go with the map.
  EXPECT_TRUE(map.GetArea(1)->file().deleteOnRelease());
}

}  // namespace
}  // namespace fde::deployment_support
