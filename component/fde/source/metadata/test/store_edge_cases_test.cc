// Stores and objects at the edges of what the loader accepts: a header region larger than
// its directory needs, a wrapper without an accessor, an empty range for the label test.

#include <gtest/gtest.h>

#include "metadata/byte_order.h"
#include "metadata/metadata_wrapper.h"
#include "metadata/metafile_instance.h"
#include "metadata/recovery_assembler.h"
#include "metadata/test/metadata_fixture.h"
#include "streams/sector_based_byte_stream.h"

namespace fde::metadata {
namespace {

using namespace test;
namespace result = ulo::result;

// Declares a header region of `size_bytes` (from MfOffset) in every instance of an empty
// store and seals them again, as a writer with a roomier header would have left them.
void DeclareHeaderRegion(const std::shared_ptr<streams::ISectorStream>& disk, std::uint32_t size_bytes) {
  const std::uint32_t region =
      static_cast<std::uint32_t>(metafile::RoundUp(std::uint64_t{metafile::kHeaderOffset} + size_bytes));
  MetadataStreamSet set = StreamSet(disk);
  for (auto& stream : set.streams) {
    streams::AlignedBuffer holder;
    ASSERT_EQ(holder.Allocate(0, region), 0);
    ASSERT_EQ(stream->Read(0, region, holder.data()), 0);
    std::uint8_t* header = holder.data() + metafile::kHeaderOffset;
    ASSERT_EQ(detail::GetU16(header + metafile::kStreamCount), 0);
    detail::PutU32(header + metafile::kSizeBytes, size_bytes);
    ASSERT_EQ(Seal(*stream, holder, region, header), 0);
  }
}

TEST(StoreEdgeCases, LargerHeaderRegionSurvivesCommitsAndReopens) {
  auto disk = NewDisk();
  ASSERT_TRUE(CreateStore(disk));
  DeclareHeaderRegion(disk, 864);  // a region of 1024 bytes where the directory needs 512

  std::shared_ptr<MetafileAccessorBase> store;
  ASSERT_EQ(OpenStore(disk, &store), 0);
  ASSERT_TRUE(store->IsValid());
  ASSERT_EQ(WriteStream(*store, stream_id::kAuthData, Pattern(3000, 1)), 0);
  ASSERT_EQ(WriteStream(*store, stream_id::kTestBootFlags, Pattern(4, 2)), 0);
  store.reset();

  // Every replica loads on its own: the sealed layout is the one the loader expects.
  bool non_fatal = true;
  ASSERT_EQ(OpenStore(disk, &store, &non_fatal, /*read_only=*/true), 0);
  EXPECT_FALSE(non_fatal);
  EXPECT_EQ(ReadStream(*store, stream_id::kAuthData), Pattern(3000, 1));
  EXPECT_EQ(ReadStream(*store, stream_id::kTestBootFlags), Pattern(4, 2));
  for (std::uint32_t i = 0; i < store->GetInstanceCount(); ++i) {
    EXPECT_TRUE(store->GetInstance(i)->IsValid()) << i;
    EXPECT_EQ(detail::GetU32(store->GetInstance(i)->GetHeader() + metafile::kSizeBytes), 864u) << i;
  }
}

TEST(StoreEdgeCases, WrapperWithoutAccessorAnswersNotInitialized) {
  MetadataWrapper wrapper;
  mbr::DiskTag tag;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> hash;
  std::uint16_t version = 0;
  std::uint32_t value = 0;
  DiskStateInfo state;
  UnencryptedAreas areas;
  InitialState initial;
  TransactionGuard guard;
  const ulo::ResultCode results[] = {
      wrapper.GetDiskTag(&tag),
      wrapper.DeriveSecondaryDiskTag(&tag),
      wrapper.GetMetadataVersion(&version),
      wrapper.ReadBlob(stream_id::kAuthData, &bytes),
      wrapper.GetData(&state),
      wrapper.GetUnencryptedAreas(&areas),
      wrapper.GetImmutableState(&initial),
      wrapper.GetEncryptionSpacePolicy(&value),
      wrapper.GetDiskAccessLayerVersionInfo(&value),
      wrapper.GetDataEncryptionKeyInfo(&bytes, &hash),
      wrapper.StartTransaction(&guard),
      wrapper.SetTestBootFlags(1),
      wrapper.SetAuthdata(bytes),
  };
  for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], result::kNotInitialized) << i;
}

TEST(StoreEdgeCases, EmptyRangeIsALabelWithoutTouchingIt) {
  auto disk = NewDisk();
  std::shared_ptr<MetadataRecoveryAssembler> assembler;
  ASSERT_EQ(MetadataRecoveryAssembler::Make(
                std::make_shared<streams::SectorBasedByteStream<ulo_px::composition::shared_ptr>>(disk), &assembler),
            0);
  EXPECT_TRUE(assembler->IsMetafileLabel({}));
  EXPECT_TRUE(assembler->IsMetafileLabel(std::span<const std::uint8_t>(metafile::Label().data(), 10)));
  std::array<std::uint8_t, 512> sector{};
  EXPECT_FALSE(assembler->IsMetafileLabel(sector));
}

}  // namespace
}  // namespace fde::metadata
