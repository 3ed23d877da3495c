// The first form of the area list from the sizes, and the regions of the partition layout
// that stay in clear, by partition style and disk type.

#include <gtest/gtest.h>

#include "deployment_fixture.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/unencrypted_areas_from_sizes.h"
#include "system_test_fixture.h"

namespace fde::deployment_support {
namespace {

using testing::kBootDiskTypeForTests;

class AreasFromSizesTest : public fde::system::testing::SystemTest {};

// The list starts with one stray area, so twelve entries afterwards show the call replaces the
// list rather than appending to it.
TEST_F(AreasFromSizesTest, TwelveAreasInTypeOrderAtOffsetZero) {
  ProtectedAreasSizes sizes;
  sizes.mbr = 512;
  sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 0x10000;
  sizes.brickMapJournal1 = sizes.brickMapJournal2 = 0x8000;
  sizes.userDataJournal = 0x20000;
  metadata::UnencryptedAreasList list;
  list.append(metadata::UnencryptedArea(7, 7, 7));
  ASSERT_EQ(metadata::BuildUnencryptedAreasListFromProtectedAreasSizes(tracer(), sizes, list), 0);
  ASSERT_EQ(list.size(), 12u);
  // Indexed by type. The types whose sizes this test leaves unset (4 and 8 to 11) are expected
  // with length 0.
  const std::uint64_t lengths[] = {512, 0x10000, 0x10000, 0x10000, 0, 0x8000, 0x8000, 0x20000, 0, 0, 0, 0};
  for (std::uint32_t type = 0; type < 12; ++type) {
    EXPECT_EQ(list[type], metadata::UnencryptedArea(0, lengths[type], type)) << type;
    // Only the MBR area, type 0, is expected writable; every other type comes out read-only.
    EXPECT_EQ(list[type].isReadOnly, type != 0 ? 1 : 0);
  }

  // A zero metadata2 size makes the sizes invalid. The list must keep the twelve entries from the
  // first call, since a failure leaves `out` untouched.
  sizes.metadata2 = 0;
  EXPECT_EQ(metadata::BuildUnencryptedAreasListFromProtectedAreasSizes(tracer(), sizes, list),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(list.size(), 12u);
  const auto bodies = Bodies();
  ASSERT_FALSE(bodies.empty());
  // The failure text is read from the second-to-last record, not the last one.
  const std::string& failure = bodies[bodies.size() - 2];
  EXPECT_NE(failure.find("returned 0x80000046 code, message: protected areas sizes are not valid{mbr:512 bytes,"),
            std::string::npos)
      << failure;
  // The printed sizes end with a comma before the closing brace.
  EXPECT_EQ(failure.substr(failure.size() - 2), ",}");
}

class RegionsTest : public testing::DeploymentMachineTest {};

TEST_F(RegionsTest, ByPartitionStyleAndDiskType) {
  struct Case {
    std::uint32_t style;
    std::uint32_t diskType;
    fde::Extent firstVolume;
    ulo::ResultCode result;
    std::size_t areas;
    const char* line;
  };
  // Each case is partition style (2 for GPT, 1 for MBR, 0 unsupported), disk type, first volume
  // extent, expected result, area count and traced message. Removable disks give no areas under
  // either style. With style 1, a zero-length first volume reads as unformatted, offset 0 as VBR,
  // and anything else as MBR.
  const Case cases[] = {
      {2, kBootDiskTypeForTests, {1 << 20, 100 << 20}, 0, 3, nullptr},
      {2, kRemovableDiskType, {1 << 20, 100 << 20}, 0, 0, "GPT based flash drive"},
      {1, kRemovableDiskType, {0, 0}, 0, 0, "MBR or VBR flash drive not formatted (firstVolumeArea of zero length)"},
      {1, kRemovableDiskType, {1 << 20, 1 << 20}, 0, 0, "MBR based flash drive"},
      {1, kRemovableDiskType, {0, 1 << 20}, 0, 0, "VBR based flash drive"},
      {0, kBootDiskTypeForTests, {0, 0}, ulo::result::kNotSupported, 0,
       "Unsupported partition table style 0"},
  };
  for (const Case& c : cases) {
    // Cleared for each case so the message search below sees only this case's trace.
    ClearLines();
    metadata::UnencryptedAreasList areas;
    EXPECT_EQ(LocateRegionsExcludedFromEncryption(c.firstVolume, *disk_, c.style, c.diskType, areas), c.result)
        << AllBodies();
    EXPECT_EQ(areas.size(), c.areas) << c.style << " " << c.diskType;
    if (c.line != nullptr) {
      EXPECT_NE(AllBodies().find(std::string("code, message: ") + c.line), std::string::npos);
    }
  }
  // This disk's GPT: from byte 512 to the first usable sector, the ESP, the backup to the end.
  metadata::UnencryptedAreasList areas;
  // The fixture disk's GPT read directly: bytes 512 up to the first usable sector 34, the ESP at 1
  // MiB of length 100 MiB, and a last area reaching the 200 MiB end.
  ASSERT_EQ(GptCollectNonEncryptedAreas(*disk_, areas), 0);
  ASSERT_EQ(areas.size(), 3u);
  // 34 * 512 - 512 = 16896 bytes: the header and entry array that follow the protective MBR
  // sector.
  EXPECT_EQ(areas[0], metadata::UnencryptedArea(fde::Extent{512, 34 * 512 - 512}, metadata::kCustomAreaType, 0, 0));
  EXPECT_EQ(areas[1].location, (fde::Extent{1 << 20, 100 << 20}));
  EXPECT_EQ(areas[2].location.offset + areas[2].location.length, 200u << 20);
}

// The same checks on a BIOS machine whose disk carries an MBR layout.
class BiosRegionsTest : public RegionsTest {
 protected:
  tools::machine_maker::Profile MakerProfile() const override { return tools::machine_maker::Profile::kBiosMbr; }
  platform::sim::Profile MachineProfile() const override { return platform::sim::Profile::Windows10x64Bios; }
};

TEST_F(BiosRegionsTest, MbrDiskWithoutLogicalDrivesHasNone) {
  metadata::UnencryptedAreasList areas;
  EXPECT_EQ(LocateRegionsExcludedFromEncryption(fde::Extent{1 << 20, 1 << 20}, *disk_, 1, kBootDiskTypeForTests, areas),
            0)
      << AllBodies();
  EXPECT_EQ(areas.size(), 0u);
  // With no GPT on this disk, the collector returns kNotFound.
  EXPECT_EQ(GptCollectNonEncryptedAreas(*disk_, areas), ulo::result::kNotFound);
}

}  // namespace
}  // namespace fde::deployment_support
