// Spreading copies that leave no gap between them: copies whose clusters together fill the
// volume up to less than one cluster per copy are refused before any of them is moved.
// The copies stand on the EFI system partition, so that they can be as large as the
// spreading volume (C:) itself: the spreading measures them in that volume's clusters.

#include <gtest/gtest.h>

#include <memory>

#include "deployment_fixture.h"
#include "deployment_support/path_components.h"
#include "deployment_support/protected_area.h"
#include "deployment_support/protected_areas_constructor.h"
#include "deployment_support/result_codes.h"

namespace fde::deployment_support {
namespace {

using testing::String;

using fde::deployment_support::codes::kNoSpaceLeft;
constexpr const char16_t* kEsp = u"\\\\.\\Harddisk0Partition1";

class SpreadRefusalTest : public testing::DeploymentMachineTest {};

TEST_F(SpreadRefusalTest, CopiesFillingTheVolumeLeaveNoGapAndAreNotMoved) {
  system::storage::VolumeInfo info;
  ASSERT_EQ(volume_->GetVolumeInfo(info), 0);
  const std::uint64_t clusters = info.totalSize / info.clusterSize;
  // Two copies of half the volume each: at most one cluster is left over, less than one a
  // copy, so the gap between them is zero.
  const std::uint64_t copyBytes = clusters / 2 * info.clusterSize;
  ASSERT_LE(2 * (clusters / 2), clusters);
  ASSERT_GT(2 * (clusters / 2) + 2, clusters);

  ulo::types::vector_t<std::shared_ptr<ProtectedArea>> areas;
  for (const char16_t* tag : {u"SPREAD1", u"SPREAD2"}) {
    auto area = std::make_shared<ProtectedArea>(volume_, String(kEsp), String(u"11.18.0.1"), String(tag));
    ASSERT_EQ(area->file().Create(MakeDefaultPathComponents(String(kEsp), String(u"11.18.0.1"), String(tag)),
                                  copyBytes),
              0)
        << AllBodies();
    std::uint64_t allocated = 0;
    ASSERT_EQ(area->file().GetAllocatedSize(allocated), 0);
    ASSERT_EQ(allocated, copyBytes);
    areas.push_back(area);
  }
  ClearLines();

  EXPECT_EQ(ProtectedAreasConstructor::SpreadProtectedAreas(volume_.get(), areas, 0), kNoSpaceLeft);
  const std::string bodies = AllBodies();
  EXPECT_NE(bodies.find("No space on volume to spread files"), std::string::npos) << bodies;
  // Refused before the first move and before the final check.
  EXPECT_EQ(bodies.find("ProtectedArea::Move"), std::string::npos) << bodies;
  EXPECT_EQ(bodies.find("ProtectedArea::Verify"), std::string::npos) << bodies;
}

}  // namespace
}  // namespace fde::deployment_support
