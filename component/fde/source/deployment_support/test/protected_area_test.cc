// Protected areas on C: of a made machine: placement at a minimum disk offset, moves and
// what failed moves leave behind, verification, and the map's walks; and the spreading
// arithmetic in clusters.

#include <gtest/gtest.h>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/file/filesystem.h"
#include "deployment_fixture.h"
#include "deployment_support/protected_area.h"
#include "deployment_support/protected_area_map.h"
#include "deployment_support/result_codes.h"
#include "deployment_support/spread_arithmetic.h"
#include "platform/file_fault.h"
#include "platform/guid_source.h"
#include "system/file/file_extents.h"

namespace fde::deployment_support {
namespace {

using testing::kDataFolder;
using testing::Utf8;

TEST(SpreadArithmetic, ThreeCopiesOfTenClustersOnAThousand) {
  std::uint64_t gap = 0;
  ASSERT_TRUE(spread::Gap(1000, 3, 10, gap));
  EXPECT_EQ(gap, 323u);
  // Every move lands on its target.
  std::uint64_t target = 0;
  std::vector<std::uint64_t> targets{target};
  for (std::uint64_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(spread::NextTarget(target, 1000, target, 3 - i, 10, target));
    targets.push_back(target);
  }
  EXPECT_EQ(targets, (std::vector<std::uint64_t>{0, 323, 651}));
}

TEST(SpreadArithmetic, CopiesThatDoNotFitAreRefusedInsteadOfWrapping) {
  struct Case {
    std::uint64_t V, n, A;
    bool fits;
    std::uint64_t gap;
  };
  const Case gaps[] = {{30, 3, 10, true, 0}, {29, 3, 10, false, 0}, {10, 3, 0xFFFFFFFFFFFFFFF0ull, false, 0}};
  for (const Case& c : gaps) {
    std::uint64_t gap = 0;
    EXPECT_EQ(spread::Gap(c.V, c.n, c.A, gap), c.fits) << c.V;
    if (c.fits) {
      EXPECT_EQ(gap, c.gap);
    }
  }
  std::uint64_t next = 0;
  EXPECT_TRUE(spread::NextTarget(5, 100, 80, 2, 10, next));
  EXPECT_EQ(next, 5u);  // exactly room for two behind cluster 80
  EXPECT_FALSE(spread::NextTarget(5, 100, 81, 2, 10, next));
  EXPECT_FALSE(spread::NextTarget(5, 100, 101, 1, 10, next));
}

class ProtectedAreaTest : public testing::DeploymentMachineTest {
 protected:
  std::shared_ptr<ProtectedArea> MakeArea(const char16_t* tag) {
    return std::make_shared<ProtectedArea>(volume_, String(kDataFolder), String(u"11.18.0.1"), String(tag));
  }
  bool Exists(const String& path) { return ulo::filesystem::Exists(path) == 0; }
  // Names in the data folder as mdir shows them (short names aside).
  std::string Listing() { return ListDataFolder(); }
};

TEST_F(ProtectedAreaTest, CreateMoveVerifyAndTheDiskExtent) {
  auto area = MakeArea(u"META1");
  const std::uint64_t minOffset = volumeOffset_ + (8ull << 20);
  ASSERT_EQ(area->Create(0x40000, minOffset), 0) << AllBodies();
  fde::Extent extent{};
  ASSERT_EQ(area->GetDiskExtent(extent), 0);
  EXPECT_GE(extent.offset, minOffset);
  EXPECT_EQ(extent.length, 0x40000u);
  bool fit = false;
  ASSERT_EQ(area->Verify(fit, extent.offset), 0);
  EXPECT_TRUE(fit);  // a file that begins exactly at the minimum
  ASSERT_EQ(area->Verify(fit, extent.offset + 1), 0);
  EXPECT_FALSE(fit);
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedArea::Verify() returned 0x00000000 code, message: "
                      "diskExtent.offset < minOffset"));

  const std::uint64_t farther = volumeOffset_ + (40ull << 20);
  ASSERT_EQ(area->Move(farther), 0) << AllBodies();
  fde::Extent moved{};
  ASSERT_EQ(area->GetDiskExtent(moved), 0);
  EXPECT_GE(moved.offset, farther);
  EXPECT_EQ(area->file().GetPath(), area->GetPath());
  // The first file went with its shadow name; only the default name is left.
  const std::string listing = Listing();
  EXPECT_NE(listing.find("11.18.0.1.META1.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("QVFDE.{EB2A5993"), listing.rfind("QVFDE.{")) << listing;

  area.reset();
  EXPECT_EQ(Listing().find("QVFDE"), std::string::npos);
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

TEST_F(ProtectedAreaTest, FailedMovesLeaveNoCopyAndNoShadow) {
  auto area = MakeArea(u"EMWAL1");
  ASSERT_EQ(area->Create(0x100000, 0), 0);
  const String defaultPath = area->GetPath();

  // The clone cannot be made: the volume is full.
  FillFile(u"C:\\filler.bin", FreeBytes() - (512 << 10));
  EXPECT_LT(area->Move(volumeOffset_ + (20ull << 20)), 0);
  EXPECT_TRUE(area->file().IsOpen());
  EXPECT_TRUE(Exists(defaultPath));
  ASSERT_TRUE(platform::DeleteFileW(u"C:\\filler.bin"));

  // The shadow name is taken by a folder: the first file cannot leave its name. Names come
  // from the machine's seeded sequence: the copy's first, then the shadow's.
  Tree().put("guids.seed", 11);
  Tree().put("guids.next", 1);
  PathComponents shadow;
  ASSERT_EQ(MakeRandomPathComponents(String(kDataFolder), String(u"11.18.0.1"), String(u"EMWAL1"), shadow), 0);
  ASSERT_TRUE(platform::CreateDirectoryW(shadow.ToString().data(), nullptr));
  Tree().put("guids.next", 0);
  ClearLines();
  EXPECT_LT(area->Move(volumeOffset_ + (20ull << 20)), 0);
  EXPECT_NE(AllBodies().find("Move() returned 0x80000045 code, message: failed to rename original file to shadow"),
            std::string::npos)
      << AllBodies();
  // The spreading goes on past a failed move: the area keeps its file open under its own
  // name, so that its later steps still work, and releasing it deletes the file.
  EXPECT_TRUE(area->file().IsOpen());
  EXPECT_EQ(area->file().GetPath(), defaultPath);
  bool fit = false;
  EXPECT_EQ(area->Verify(fit, 0), 0) << AllBodies();
  EXPECT_TRUE(fit);
  fde::Extent extent{};
  EXPECT_EQ(area->GetDiskExtent(extent), 0);
  EXPECT_EQ(extent.length, 0x100000u);
  area.reset();
  ASSERT_TRUE(platform::RemoveDirectoryW(shadow.ToString().data()));
  EXPECT_EQ(Listing().find("QVFDE"), std::string::npos) << Listing();
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

// The original already went to its shadow name when the copy cannot take the area's name:
// the original must get the name back, or the area has no file under its name and its
// later steps and the release look for it there in vain.
TEST_F(ProtectedAreaTest, ACopyThatCannotTakeTheNameGivesItBackToTheOriginal) {
  auto area = MakeArea(u"META2");
  ASSERT_EQ(area->Create(0x40000, 0), 0) << AllBodies();
  const String defaultPath = area->GetPath();
  fde::Extent before{};
  ASSERT_EQ(area->GetDiskExtent(before), 0);
  const std::uint64_t farther = volumeOffset_ + (40ull << 20);
  ASSERT_LT(before.offset, farther);
  {
    platform::sim::ScopedFileFaults faults;
    // The first move to the area's name: the copy's (the original has gone to its shadow name).
    faults.Fail(platform::sim::FileOperation::kMove, 0, platform::ERROR_SHARING_VIOLATION, defaultPath.data());
    ClearLines();
    EXPECT_LT(area->Move(farther), 0);
    EXPECT_EQ(faults.Struck(), 1u);
    EXPECT_EQ(faults.Calls(platform::sim::FileOperation::kMove), 3u);
  }
  EXPECT_NE(AllBodies().find("Rename() returned 0x80010104:0x00000020 code, message: failed to move file"),
            std::string::npos)
      << AllBodies();
  EXPECT_NE(AllBodies().find("Move() returned 0x80010104 code, message: failed to rename to default name"),
            std::string::npos);
  // The original, open under the area's name, where it was on the disk.
  EXPECT_TRUE(area->file().IsOpen());
  EXPECT_EQ(area->file().GetPath(), defaultPath);
  fde::Extent after{};
  ASSERT_EQ(area->GetDiskExtent(after), 0) << AllBodies();
  EXPECT_EQ(after.offset, before.offset);
  EXPECT_EQ(after.length, 0x40000u);
  // Neither the copy nor a shadow name is left.
  const std::string listing = Listing();
  EXPECT_NE(listing.find("11.18.0.1.META2.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("QVFDE.{"), listing.rfind("QVFDE.{")) << listing;
  area.reset();
  EXPECT_EQ(Listing().find("QVFDE"), std::string::npos) << Listing();
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

// The copy reached the area's name but cannot be opened there: it is taken away before the
// original comes back, so that its release cannot delete the original under the name they
// then share, even when the original cannot be opened there either. A copy that cannot be
// deleted there is replaced by the original, which the area keeps using, or, when the
// original cannot be opened there either, keeps for its release.
TEST_F(ProtectedAreaTest, ACopyLeftClosedUnderTheNameNeverTakesTheOriginalWithIt) {
  struct Case {
    const char* name;
    bool originalOpens;
    bool copyDeletes;
  } const cases[] = {
      {"the copy cannot be opened under the area's name", true, true},
      {"neither the copy nor the original can be opened there", false, true},
      {"the copy can be neither opened nor deleted there", true, false},
      {"the copy can be neither opened nor deleted there, and the original cannot be opened there", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto area = MakeArea(u"META3");
    ASSERT_EQ(area->Create(0x40000, 0), 0) << AllBodies();
    const String defaultPath = area->GetPath();
    fde::Extent before{};
    ASSERT_EQ(area->GetDiskExtent(before), 0);
    {
      platform::sim::ScopedFileFaults faults;
      faults.Fail(platform::sim::FileOperation::kOpen, 0, platform::ERROR_ACCESS_DENIED, defaultPath.data());
      if (!c.originalOpens)
        faults.Fail(platform::sim::FileOperation::kOpen, 1, platform::ERROR_ACCESS_DENIED, defaultPath.data());
      if (!c.copyDeletes)
        faults.Fail(platform::sim::FileOperation::kDelete, 0, platform::ERROR_SHARING_VIOLATION, defaultPath.data());
      // The move reports the copy's failed open, whatever failed after it.
      EXPECT_EQ(area->Move(volumeOffset_ + (40ull << 20)), ulo::ResultFromWin32Error(platform::ERROR_ACCESS_DENIED));
      EXPECT_EQ(faults.Struck(), 1u + !c.originalOpens + !c.copyDeletes);
    }
    EXPECT_TRUE(Exists(defaultPath));
    EXPECT_EQ(area->file().GetPath(), defaultPath);
    EXPECT_EQ(area->file().IsOpen(), c.originalOpens);
    if (c.originalOpens) {
      fde::Extent after{};
      ASSERT_EQ(area->GetDiskExtent(after), 0) << AllBodies();
      EXPECT_EQ(after.offset, before.offset);
    }
    const std::string listing = Listing();
    EXPECT_NE(listing.find("11.18.0.1.META3.bin"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("QVFDE.{"), listing.rfind("QVFDE.{")) << listing;
    area.reset();
    EXPECT_EQ(Listing().find("QVFDE"), std::string::npos) << Listing();
  }
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

TEST_F(ProtectedAreaTest, MapSkipsEmptyAreasAndStopsWalksAtTheFirstNonZeroResult) {
  ulo::types::vector_t<ProtectedAreaDescriptor> descriptors;
  const std::uint64_t sizes[] = {0x10000, 0x10000, 0x10000, 0, 0x10000, 0x10000, 0x20000, 0, 0, 0, 0};
  for (std::uint32_t id = 1; id <= 11; ++id) {
    descriptors.push_back({id, String(GetProtectedAreaTag(id)), sizes[id - 1]});
  }
  ProtectedAreaMap map;
  ASSERT_EQ(map.Build(volume_, String(kDataFolder), String(u"11.18.0.1"), descriptors), 0);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, entry] : map.entries()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 5, 6, 7}));
  for (std::uint32_t id : {4u, 8u, 9u, 10u, 11u}) {
    EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreaMap::Build(): skipped area with ID: " +
                        std::to_string(id)));
  }
  EXPECT_EQ(map.GetArea(4), nullptr);

  CreateAreaHandler create(0);
  ASSERT_EQ(map.ForEachEntry(create), 0) << AllBodies();
  Fragment(*map.GetArea(2));
  ClearLines();
  VerifyAreaHandler verify(0);
  EXPECT_EQ(map.ForEachEntry(verify), 1);
  // The walk stopped at the second area: the third was never looked at.
  std::size_t verifies = 0;
  for (const auto& body : Bodies()) verifies += body == "fde::deployment_support::ProtectedArea::Verify()\tBEGIN";
  EXPECT_EQ(verifies, 2u);
  fde::Extent extent{};
  EXPECT_EQ(map.GetArea(2)->GetDiskExtent(extent), ulo::result::kUnexpected);
  EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedArea::GetDiskExtent() returned 0x80000040 code, message: "
                      "wrong disk extents size: 2"));
}

TEST_F(ProtectedAreaTest, FailedCreationPassAndTheMapsReleaseDeleteEveryFile) {
  ulo::types::vector_t<ProtectedAreaDescriptor> descriptors;
  const std::uint64_t tooBig = FreeBytes();
  const std::uint64_t sizes[] = {0x10000, 0x10000, tooBig, 0, 0x10000, 0x10000, 0x10000, 0, 0, 0, 0};
  for (std::uint32_t id = 1; id <= 11; ++id) {
    descriptors.push_back({id, String(GetProtectedAreaTag(id)), sizes[id - 1]});
  }
  {
    ProtectedAreaMap map;
    ASSERT_EQ(map.Build(volume_, String(kDataFolder), String(u"11.18.0.1"), descriptors), 0);
    CreateAreaHandler create(0);
    EXPECT_EQ(map.ForEachEntry(create), fde::deployment_support::codes::kNoSpaceLeft) << AllBodies();
    EXPECT_TRUE(Exists(map.GetArea(1)->GetPath()));
    EXPECT_TRUE(Exists(map.GetArea(2)->GetPath()));
    EXPECT_FALSE(Exists(map.GetArea(3)->GetPath()));
    EXPECT_TRUE(HasBody("fde::deployment_support::ProtectedAreaMap::ForEachEntry() returned 0xA0220007 code, "
                        "message: failed to handle entry [META3]"))
        << AllBodies();
  }
  EXPECT_EQ(Listing().find("QVFDE"), std::string::npos);
  EXPECT_EQ(CheckVolume().exitCode, 0);
}

class BiosProtectedAreaTest : public ProtectedAreaTest {
 protected:
  tools::machine_maker::Profile MakerProfile() const override { return tools::machine_maker::Profile::kBiosMbr; }
  platform::sim::Profile MachineProfile() const override { return platform::sim::Profile::Windows10x64Bios; }
};

// The minimum offset is a place on the disk, also for the defragmentation that moves the
// file there, which counts from the volume's first data cluster.
TEST_F(BiosProtectedAreaTest, MinimumOffsetMeansTheSamePlaceForPlacementAndVerification) {
  ASSERT_EQ(volumeOffset_, 1ull << 20);
  auto area = MakeArea(u"UDWAL");
  const std::uint64_t minOffset = 8ull << 20;
  ASSERT_EQ(area->Create(0x80000, minOffset), 0) << AllBodies();
  fde::Extent extent{};
  ASSERT_EQ(area->GetDiskExtent(extent), 0);
  EXPECT_GE(extent.offset, minOffset);
  // Not shifted by the volume's start and data area on top of it.
  EXPECT_LT(extent.offset, minOffset + (1ull << 20));
  bool fit = false;
  ASSERT_EQ(area->Verify(fit, minOffset), 0);
  EXPECT_TRUE(fit);
}

}  // namespace
}  // namespace fde::deployment_support
