/*
 * Tests MetadataWrapper on stores built through the shared fixture. A store is written, SetVersion
 * rewrites its three instances to an older version, and the store is reopened so the wrapper reads
 * streams by that version's rules. Version 301 derives the unencrypted areas from the service area
 * and GPA streams, 300 answers the policy queries with zero, and 302 needs its own area stream.
 */
#include "metadata/metadata_wrapper.h"

#include <gtest/gtest.h>

#include "metadata/byte_order.h"
#include "metadata/metadata_adapter.h"
#include "metadata/test/metadata_fixture.h"

namespace fde::metadata {
namespace {

using namespace test;
namespace result = ulo::result;

// Rewrites the version of every instance and seals each again, as an older writer left it.
void SetVersion(const std::shared_ptr<streams::test::MemorySectorStream>& disk, std::uint16_t version) {
  MetadataStreamSet set = StreamSet(disk);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The version sits at header offset 212 and the digest covers it, so each instance must be
    // sealed again or the next open would reject it.
    detail::PutU16(disk->bytes().data() + TestLocation().offsets[i] + 212, version);
    MetafileInstanceAccessorBase instance(i, set.streams[i]);
    ASSERT_EQ(instance.Load(ValidationSummary::None()), 0);
    ASSERT_EQ(instance.Seal(), 0);
  }
}

TEST(MetadataWrapperTest, Version301DerivesAreasFromServiceAreasAndGpaData) {
  auto disk = NewDisk();
  {
    auto store = CreateStore(disk);
    std::vector<std::uint8_t> sa(112);
    for (int i = 0; i < 7; ++i) {
      // Seven 16-byte records, each an offset then a length; record i starts at 0x80000 +
      // 0x1000*i, so record 5 starts at 0x85000, the journal extent checked below.
      detail::PutU64(sa.data() + 16 * i, 0x80000 + 0x1000u * i);
      detail::PutU64(sa.data() + 16 * i + 8, 0x1000);
    }
    std::vector<std::uint8_t> gpa(28);
    // A 32-bit 1 followed by one offset/length pair; the last 8 of the 28 bytes stay zero.
    detail::PutU32(gpa.data(), 1);
    detail::PutU64(gpa.data() + 4, 0xF0000);
    detail::PutU64(gpa.data() + 12, 0x200);
    ASSERT_EQ(WriteStream(*store, stream_id::kDiskServiceAreas, sa), 0);
    ASSERT_EQ(WriteStream(*store, stream_id::kOriginalMbr, Pattern(512, 1)), 0);
    ASSERT_EQ(WriteStream(*store, stream_id::kGpaData, gpa), 0);
  }
  SetVersion(disk, 301);
  std::shared_ptr<MetafileAccessorBase> accessor;
  ASSERT_EQ(OpenStore(disk, &accessor), 0);
  MetadataWrapper wrapper(accessor, true);
  UnencryptedAreas areas;
  ASSERT_EQ(wrapper.GetUnencryptedAreas(&areas), 0);
  // The single GPA extent ends up last, at index 11, after the areas derived from the other
  // streams.
  ASSERT_EQ(areas.list()->size(), 12u);
  EXPECT_EQ(areas.GetArea(predefined_area::MBR).location, (Extent{0, 512}));
  EXPECT_EQ(areas.GetArea(predefined_area::Metadata1).location, (Extent{TestLocation().offsets[1], kInstanceSize}));
  EXPECT_EQ(areas.GetArea(predefined_area::UserDataJournal).location, (Extent{0x85000, 0x1000}));
  EXPECT_EQ(areas.list()->data()[11].location, (Extent{0xF0000, 0x200}));
  EXPECT_FALSE(areas.TryGetArea(predefined_area::AuditLog, nullptr));
  std::uint32_t value = 9;
  EXPECT_EQ(wrapper.GetEncryptionSpacePolicy(&value), result::kInvalidType);  // 301 reads "EP"

  SetVersion(disk, 300);
  ASSERT_EQ(OpenStore(disk, &accessor), 0);
  MetadataWrapper old(accessor, true);
  ASSERT_EQ(old.GetEncryptionSpacePolicy(&value), 0);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(old.GetDiskAccessLayerVersionInfo(&value), 0);
  EXPECT_EQ(value, 0u);

  SetVersion(disk, 302);
  ASSERT_EQ(OpenStore(disk, &accessor), 0);
  MetadataWrapper current(accessor, true);
  EXPECT_EQ(current.GetUnencryptedAreas(&areas), result::kInvalidArgument);  // no "UA" stream
}

TEST(MetadataWrapperTest, RecordSizesAndBlobs) {
  auto disk = NewDisk();
  auto store = CreateStore(disk);
  ASSERT_EQ(WriteStream(*store, stream_id::kDiskSizeInfo, Pattern(27, 1)), 0);
  MetadataWrapper wrapper(store, false);
  DiskSizeInfo size;
  EXPECT_EQ(wrapper.GetData(&size), result::kInvalidType);
  std::vector<std::uint8_t> blob{1};
  // A stream that does not exist reads as success and empties the vector, which held one byte
  // before the call.
  ASSERT_EQ(wrapper.ReadBlob(stream_id::kAuthData, &blob), 0);
  EXPECT_TRUE(blob.empty());
  // An empty blob for a stream that does not exist is refused by the resize.
  TransactionGuard guard;
  ASSERT_EQ(wrapper.StartTransaction(&guard), 0);
  EXPECT_EQ(wrapper.WriteBlob(stream_id::kAuthData, {}, guard), result::kInvalidArgument);
  // A default-constructed guard is tied to no started transaction, so SetData refuses it.
  EXPECT_EQ(wrapper.SetData(TestBootFlags(1), TransactionGuard()), result::kUnexpected);
  ASSERT_EQ(guard.Abort(), 0);

  // A failed second write of the key info keeps the committed pair.
  ASSERT_EQ(wrapper.SetDataEncryptionKeyInfo(Pattern(16, 1), Pattern(32, 2)), 0);
  // A hash as long as the whole instance cannot fit beside the header, so this commit must fail.
  EXPECT_LT(wrapper.SetDataEncryptionKeyInfo(Pattern(16, 3), std::vector<std::uint8_t>(kInstanceSize, 0)), 0);
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> hash;
  ASSERT_EQ(wrapper.GetDataEncryptionKeyInfo(&id, &hash), 0);
  EXPECT_EQ(id, Pattern(16, 1));
  EXPECT_EQ(hash, Pattern(32, 2));
}

}  // namespace
}  // namespace fde::metadata
