// The stored bytes of every typed metadata record against bytes packed outside the project
// (golden/make_typed_records.py, Python's struct): a wrong offset or width shared by writer
// and reader passes a round trip, never these.

#include <gtest/gtest.h>

#include <span>

#include "metadata/metadata_wrapper.h"
#include "metadata/test/golden/typed_records_golden.h"
#include "metadata/test/metadata_fixture.h"

namespace fde::metadata {
namespace {

using namespace test;

// Copies all N bytes of a golden array into a vector, the type that ReadStream results are
// compared against.
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::uint8_t (&golden)[N]) {
  return {golden, golden + N};
}

// The values the golden bytes were packed from.
const mbr::MetafileLocation kSecondary{{0x0000000100000000, 0x0000000100100000, 0x0000000100200000}, 0x00080000};

// Builds the nine areas the golden UA bytes were packed from. The same list is the write input and
// the expected decode result, so a change here must be matched in the golden bytes. It must also
// pass the validity rule, because both Initialize and Deserialize refuse anything else.
UnencryptedAreasList GoldenAreas() {
  UnencryptedAreasList list;
  // The AuditLog and custom entries carry explicitly chosen flags. Every byte of the custom offset
  // differs from the others, so a byte-order or field-offset slip changes the stored bytes.
  for (const auto& area : {UnencryptedArea(Extent{0, 512}, predefined_area::MBR, 0, 0),
                           UnencryptedArea(Extent{0x10000, 0x10000}, predefined_area::Metadata0, 1, 0),
                           UnencryptedArea(Extent{0x30000, 0x10000}, predefined_area::Metadata1, 1, 0),
                           UnencryptedArea(Extent{0x50000, 0x10000}, predefined_area::Metadata2, 1, 0),
                           UnencryptedArea(Extent{0x70000, 0x1000}, predefined_area::BrickMapJournal1, 1, 1),
                           UnencryptedArea(Extent{0x71000, 0x1000}, predefined_area::BrickMapJournal2, 1, 1),
                           UnencryptedArea(Extent{0x72000, 0x4000}, predefined_area::UserDataJournal, 1, 1),
                           UnencryptedArea(Extent{0x80000, 0x8000}, predefined_area::AuditLog, 0, 0),
                           UnencryptedArea(Extent{0x0123456789ABC000, 0x2000}, kCustomAreaType, 1, 0)}) {
    // EXPECT rather than ASSERT: a failed append is reported and the shorter list is still
    // returned.
    EXPECT_EQ(list.append(area), 0);
  }
  return list;
}

// Writes every typed record through MetadataWrapper, reopens the store from the same disk and
// compares each stream's stored bytes with its golden array.
TEST(TypedRecordsGolden, WrittenRecordsHoldExactlyTheGoldenBytes) {
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  ASSERT_TRUE(accessor);
  {
    // The wrapper lives only inside this block, so it is destroyed before the store is reopened
    // below.
    MetadataWrapper wrapper(accessor, false);
    InitialState state;
    // The last three arguments reappear in the read-back test as disk_size, brick_size and
    // brick_map_disk_size.
    state.diskSizeInfo = DiskSizeInfo(0, 0x0000001122334400, 0x00010000, 0x0000001122334000);
    ASSERT_EQ(state.unencryptedAreas.Initialize(GoldenAreas()), 0);
    state.diskAccessLayerVersionInfo = 1;
    state.originalMbr = Pattern(512, 1);
    state.backupMbr = Pattern(512, 2);
    DiskStateInfo disk_state;
    disk_state.set_secondary_location(kSecondary);
    disk_state.set_conversion_state(3);
    disk_state.set_update_state(0x00010002);
    // The third argument becomes the TestBootFlags record; the read-back test builds TestBootFlags
    // from the same value.
    ASSERT_EQ(wrapper.SetInitialState(state, disk_state, 0xA5000001), 0);
    ASSERT_EQ(wrapper.SetEncryptionSpacePolicy(0x00000102), 0);
  }

  // Each stream id is paired with the golden array its stored bytes must equal. CreatorInfo is
  // never set above, so its stored bytes are those of a default CreatorInfo.
  const struct {
    std::uint32_t id;
    std::vector<std::uint8_t> golden;
  } cases[] = {
      {stream_id::kCreatorInfo, Bytes(golden::kCreatorInfo)},
      {stream_id::kDiskSizeInfo, Bytes(golden::kDiskSizeInfo)},
      {stream_id::kDiskStateInfo, Bytes(golden::kDiskStateInfo)},
      {stream_id::kDiskAccessLayerVersionInfo, Bytes(golden::kDiskAccessLayerVersion)},
      {stream_id::kTestBootFlags, Bytes(golden::kTestBootFlags)},
      {stream_id::kEncryptionSpacePolicy, Bytes(golden::kEncryptionSpacePolicy)},
      {stream_id::kUnencryptedAreas, Bytes(golden::kUnencryptedAreas)},
  };
  std::shared_ptr<MetafileAccessorBase> reopened;
  // A second accessor on the same disk reads back what the first one stored.
  ASSERT_EQ(OpenStore(disk, &reopened), 0);
  // std::hex makes a failing case print its stream id in hexadecimal.
  for (const auto& c : cases) EXPECT_EQ(ReadStream(*reopened, c.id), c.golden) << std::hex << c.id;
}

// Golden bytes placed straight into each record's byte array must decode, through the getters, to
// the values the write test used.
TEST(TypedRecordsGolden, GoldenBytesReadBackAsTheirValues) {
  DiskSizeInfo size;
  std::copy(std::begin(golden::kDiskSizeInfo), std::end(golden::kDiskSizeInfo), size.bytes.begin());
  EXPECT_EQ(size.disk_size(), 0x0000001122334400u);
  EXPECT_EQ(size.brick_size(), 0x00010000u);
  EXPECT_EQ(size.brick_map_disk_size(), 0x0000001122334000u);

  DiskStateInfo state;
  std::copy(std::begin(golden::kDiskStateInfo), std::end(golden::kDiskStateInfo), state.bytes.begin());
  EXPECT_EQ(state.secondary_location().offsets, kSecondary.offsets);
  EXPECT_EQ(state.secondary_location().size, kSecondary.size);
  EXPECT_EQ(state.conversion_state(), 3u);
  EXPECT_EQ(state.update_state(), 0x00010002u);

  CreatorInfo creator;
  // A default-constructed CreatorInfo already holds the golden bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(creator.bytes.begin(), creator.bytes.end()), Bytes(golden::kCreatorInfo));

  // TestBootFlags has no getter checked here, so the record built from the value is compared whole
  // with one filled from the golden bytes.
  EXPECT_EQ(TestBootFlags(0xA5000001), TestBootFlags([] {
              TestBootFlags r;
              std::copy(std::begin(golden::kTestBootFlags), std::end(golden::kTestBootFlags), r.bytes.begin());
              return r;
            }()));

  UnencryptedAreas areas;
  // Deserialize also applies the validity rule, so the golden list must contain every required
  // area.
  ASSERT_EQ(areas.Deserialize(std::span<const std::uint8_t>(golden::kUnencryptedAreas)), 0);
  const UnencryptedAreasList expected = GoldenAreas();
  ASSERT_EQ(areas.list()->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(areas.list()->data()[i], expected.data()[i]) << i;
}

// Decodes the older layout (a DiskServiceAreas record plus the custom-area data, with a 512-byte
// MBR) and checks each predefined extent and both custom areas.
TEST(TypedRecordsGolden, OlderServiceAreasAndGpaDataDecodeByTheirLayout) {
  version_0301::DiskServiceAreas service;
  std::copy(std::begin(golden::kDiskServiceAreas), std::end(golden::kDiskServiceAreas), service.bytes.begin());
  UnencryptedAreasList list;
  ASSERT_EQ(version_0301::DeserializeUnencryptedAreas(TestLocation(), service, 512,
                                                      std::span<const std::uint8_t>(golden::kGpaData), &list),
            0);
  // Returns the first area of the given type. A missing type records a failure without stopping
  // the test and yields an empty extent.
  auto find = [&](std::uint32_t type) {
    for (const auto& a : list)
      if (a.type == type) return a.location;
    ADD_FAILURE() << "no area of type " << type;
    return Extent{};
  };
  const struct {
    std::uint32_t type;
    Extent extent;
  } predefined[] = {
      {predefined_area::RemappedArea, {0x0000000200000000, 0x100000}},
      {predefined_area::PrebootImage, {0x0000000000900000, 0x200000}},
      {predefined_area::PrebootLog, {0x0000000000B00000, 0x10000}},
      {predefined_area::BrickMapJournal1, {0x0000000000C00000, 0x1000}},
      {predefined_area::BrickMapJournal2, {0x0000000000C01000, 0x1000}},
      {predefined_area::UserDataJournal, {0x0000000000C02000, 0x4000}},
      {predefined_area::DumpSectorsJournalHiber, {0x0000000000D00000, 0x8000}},
  };
  for (const auto& p : predefined) {
    const Extent got = find(p.type);
    EXPECT_EQ(got.offset, p.extent.offset) << p.type;
    EXPECT_EQ(got.length, p.extent.length) << p.type;
  }
  std::vector<UnencryptedArea> custom;
  for (const auto& a : list)
    if (a.type == kCustomAreaType) custom.push_back(a);
  // Custom areas keep the order of their records. The second one carries a read-only flag, and
  // neither is zeroed on recovery.
  ASSERT_EQ(custom.size(), 2u);
  EXPECT_EQ(custom[0], UnencryptedArea(Extent{0x0000000300000000, 0x3000}, kCustomAreaType, 0, 0));
  EXPECT_EQ(custom[1], UnencryptedArea(Extent{0x0000000300010000, 0x5000}, kCustomAreaType, 1, 0));
}

}  // namespace
}  // namespace fde::metadata
