// The metafile fuzzer's seeds (fuzz/corpus/metafile_fuzzer/): instance 0 of a store that holds
// every typed item, once as current metadata and once declared as version 301 with the older
// service-area and GPA streams (the fuzzer seals that header again), so that the fuzzer starts
// inside every item's parser. The test rebuilds them and checks the committed files; with
// METAFILE_FUZZ_SEED_DIR set it writes them there instead.
//
// The seed's first byte is the fuzzer's control byte: bit 3 lays the rest over the instance
// as raw bytes, bit 2 seals it again, bits 0-1 choose the instance.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "metadata/byte_order.h"
#include "metadata/metadata_adapter.h"
#include "metadata/metadata_wrapper.h"
#include "metadata/test/golden/typed_records_golden.h"
#include "metadata/test/metadata_fixture.h"

namespace fde::metadata {
namespace {

using namespace test;

// The fuzzer's disk: 128 KiB, instances of 32 KiB, a disk id of 1, 0, 0, ...
constexpr std::uint32_t kFuzzInstanceSize = 32 * 1024;
constexpr std::uint64_t kFuzzDiskSectors = 256;

mbr::MetafileLocation FuzzLocation() {
  mbr::MetafileLocation location;
  location.offsets = {0x2000, 0xA000, 0x12000};
  location.size = kFuzzInstanceSize;
  return location;
}

const std::filesystem::path kCorpus =
    std::filesystem::path(PROJECT_SOURCE_DIR) / "component/fde/source/metadata/fuzz/corpus/metafile_fuzzer";

// The instance's bytes up to its last non-zero byte, behind the control byte.
std::vector<std::uint8_t> Seed(std::uint8_t control, const streams::test::MemorySectorStream& disk) {
  const std::uint8_t* instance = disk.bytes().data() + FuzzLocation().offsets[0];
  std::size_t end = kFuzzInstanceSize;
  while (end > 0 && instance[end - 1] == 0) --end;
  std::vector<std::uint8_t> seed(end + 1);
  seed[0] = control;
  std::copy(instance, instance + end, seed.begin() + 1);
  return seed;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MetafileFuzzSeed, SeedsHoldEveryTypedItem) {
  auto disk = std::make_shared<streams::test::MemorySectorStream>(kFuzzDiskSectors);
  mbr::DiskId id{};
  id[0] = 1;
  mbr::DiskTag tag;
  ASSERT_EQ(mbr::BuildDiskTag(id, FuzzLocation(), &tag), 0);
  MetadataStreamSet set;
  ASSERT_EQ(CreateMetadataStreamSet(disk, FuzzLocation(), &set), 0);
  std::shared_ptr<MetafileAccessorBase> accessor;
  ASSERT_EQ(CreateNewMetafileAndOpenStreamBasedMetafileAccessor(set, tag, &accessor), 0);
  {
    MetadataWrapper wrapper(accessor, false);
    DiskStateInfo state;
    state.set_secondary_location(FuzzLocation());
    state.set_conversion_state(2);
    ASSERT_EQ(wrapper.SetInitialState(TestInitialState(FuzzLocation(), kFuzzDiskSectors * 512), state, 5), 0);
    ASSERT_EQ(wrapper.SetEncryptionSpacePolicy(1), 0);
    ASSERT_EQ(wrapper.SetAuthdata(Pattern(700, 3)), 0);
    ASSERT_EQ(wrapper.SetDataEncryptionKeyInfo(Pattern(16, 4), Pattern(32, 5)), 0);
  }
  // Every getter answers from this store.
  {
    std::shared_ptr<IMetadata> metadata;
    ASSERT_EQ(MetadataAdapter::Create(set, true, &metadata), 0);
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    std::uint32_t value = 0;
    DiskStateInfo state;
    mbr::DiskTag derived;
    EXPECT_EQ(metadata->GetEncryptionSpacePolicy(value), 0);
    EXPECT_EQ(metadata->GetAuthdata(a), 0);
    EXPECT_EQ(metadata->GetDataEncryptionKeyInfo(a, b), 0);
    EXPECT_EQ(metadata->GetDiskStateInfo(state), 0);
    EXPECT_EQ(metadata->GetTestBootFlags(value), 0);
    EXPECT_EQ(metadata->DeriveSecondaryDiskTag(derived), 0);
  }
  const std::vector<std::uint8_t> current = Seed(0x08, *disk);

  // The same store as version 301 metadata, with the streams only that version reads.
  ASSERT_EQ(WriteStream(*accessor, stream_id::kDiskServiceAreas,
                        std::vector<std::uint8_t>(std::begin(golden::kDiskServiceAreas), std::end(golden::kDiskServiceAreas))),
            0);
  ASSERT_EQ(WriteStream(*accessor, stream_id::kGpaData,
                        std::vector<std::uint8_t>(std::begin(golden::kGpaData), std::end(golden::kGpaData))),
            0);
  accessor.reset();
  std::uint8_t* header = disk->bytes().data() + FuzzLocation().offsets[0] + metafile::kHeaderOffset;
  ASSERT_EQ(detail::GetU16(header + metafile::kVersion), 302);
  detail::PutU16(header + metafile::kVersion, 301);
  const std::vector<std::uint8_t> older = Seed(0x0C, *disk);

  if (const char* out = std::getenv("METAFILE_FUZZ_SEED_DIR")) {
    std::filesystem::create_directories(out);
    std::ofstream(std::filesystem::path(out) / "every_item_v302", std::ios::binary)
        .write(reinterpret_cast<const char*>(current.data()), static_cast<std::streamsize>(current.size()));
    std::ofstream(std::filesystem::path(out) / "every_item_v301", std::ios::binary)
        .write(reinterpret_cast<const char*>(older.data()), static_cast<std::streamsize>(older.size()));
    GTEST_SKIP() << "seeds written to " << out;
  }
  EXPECT_EQ(ReadFile(kCorpus / "every_item_v302"), current) << "regenerate with METAFILE_FUZZ_SEED_DIR=" << kCorpus;
  EXPECT_EQ(ReadFile(kCorpus / "every_item_v301"), older) << "regenerate with METAFILE_FUZZ_SEED_DIR=" << kCorpus;
}

}  // namespace
}  // namespace fde::metadata
