// The MBR and EBR chain parser over images made by sfdisk, compared with what sfdisk
// reports, and over byte-patched copies of them.

#include <gtest/gtest.h>

#include <functional>

#include "partitions_test_image.h"
#include "system/partitions/mbr_parser.h"
#include "system/storage/file_system_recognition.h"
#include "system_test_fixture.h"

namespace fde::system::testing {
namespace {

using storage::mbr::EbrList;
using storage::mbr::PartitionList;

constexpr std::uint64_t kImageSize = 20ull << 20;

// Two primaries (the first active), an extended partition with three logical ones; the
// second logical holds a FAT16 volume.
class MbrImageTest : public SystemTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ImageFolder();
    image_ = folder_->File("mbr.img");
    MakeSparseFile(image_, kImageSize);
    RunOrFail({"sfdisk", "--no-reread", "--no-tell-kernel", image_.string()},
              "label: dos\n"
              "start=2048, size=8192, type=7, bootable\n"
              "start=10240, size=4096, type=c\n"
              "start=14336, type=5\n"
              "size=4096, type=83\n"
              "size=8192, type=6\n"
              "size=4096, type=b\n");
    reported_ = SfdiskJson(image_);
    ASSERT_EQ(reported_.size(), 6u);
    RunOrFail({"mkfs.fat", "-F", "16", "-s", "1", "--offset=" + std::to_string(reported_[4].start), image_.string(),
               std::to_string(reported_[4].size / 2)});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  std::unique_ptr<ImageSectorStream> Stream() {
    return std::make_unique<ImageSectorStream>(ReadWholeFile(image_), 512);
  }

  // The EBR sector that describes logical partition `n` (0-based): sfdisk puts each EBR
  // in front of its logical partition; we find them by walking the links ourselves.
  static std::vector<std::uint64_t> EbrSectors(const std::vector<std::uint8_t>& b, std::uint64_t base) {
    std::vector<std::uint64_t> ebrs{base};
    for (;;) {
      const std::size_t link = ebrs.back() * 512 + 446 + 16;
      if (b[link + 4] != 0x05 && b[link + 4] != 0x0F) break;
      ebrs.push_back(base + GetLe32(b, link + 8));
    }
    return ebrs;
  }

  static inline ImageFolder* folder_ = nullptr;
  static inline std::filesystem::path image_;
  static inline std::vector<ReportedPartition> reported_;
};

TEST_F(MbrImageTest, PartitionsMatchWhatSfdiskReports) {
  auto stream = Stream();
  EbrList ebrs;
  PartitionList partitions;
  ASSERT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), *stream, ebrs, partitions, false), 0) << AllBodies();

  std::vector<ReportedPartition> data;
  for (const auto& p : reported_)
    if (p.type != "5" && p.type != "f") data.push_back(p);
  ASSERT_EQ(partitions.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(partitions[i].extent.offset, data[i].start * 512);
    EXPECT_EQ(partitions[i].extent.length, data[i].size * 512);
    EXPECT_EQ(partitions[i].type, std::stoul(data[i].type, nullptr, 16));
    EXPECT_EQ(partitions[i].isActive, data[i].bootable);
  }
  // Only the FAT volume has a data area to report.
  for (std::size_t i = 0; i < partitions.size(); ++i)
    EXPECT_EQ(partitions[i].volumeDataOffset != 0, i == 3) << i;
  EXPECT_GT(partitions[3].volumeDataOffset, 1u);

  // One EBR per logical partition, the first at the extended partition's start, each in
  // front of its partition.
  const auto expected = EbrSectors(stream->bytes(), reported_[2].start);
  ASSERT_EQ(ebrs.size(), 3u);
  for (std::size_t i = 0; i < ebrs.size(); ++i) {
    EXPECT_EQ(ebrs[i], expected[i]);
    EXPECT_LT(ebrs[i] * 512, partitions[2 + i].extent.offset);
  }
  EXPECT_TRUE(HasBody("fde::system::storage::mbr::ParseMbrPartitionsAndEbrList()\tBEGIN From disk stream"));
  EXPECT_TRUE(HasBody("fde::system::storage::mbr::ParseEbr()\tBEGIN @ 0x" + std::string(16 - 4, '0') + "3800"));
}

// Damaged copies: each gives the parser's answer, never a read outside the image.
TEST_F(MbrImageTest, DamagedTablesGiveTheirResults) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, const std::vector<std::uint64_t>& ebrs)> patch;
    std::uint32_t result;
    std::size_t partitions;
    std::size_t ebrs;
  };
  const std::vector<Case> cases = {
      {"no MBR signature", [](auto& b, auto&) { b[511] = 0; }, 0x8000004C, 0, 0},
      {"protective entry", [](auto& b, auto&) { b[446 + 4] = 0xEE; }, 0x8000004B, 0, 0},
      {"dynamic disk entry", [](auto& b, auto&) { b[446 + 16 + 4] = 0x42; }, 0x8000004B, 1, 0},
      {"second extended entry",
       [](auto& b, auto&) {
         b[446 + 48 + 4] = 0x0F;
         PutLe32(b, 446 + 48 + 8, 100000);
       },
       0x8000004B, 5, 3},
      {"EBR linking to itself",
       [](auto& b, auto& e) { PutLe32(b, e[1] * 512 + 446 + 16 + 8, static_cast<std::uint32_t>(e[1] - e[0])); },
       0x8000004B, 4, 2},
      {"second link in one EBR",
       [](auto& b, auto& e) {
         const std::size_t entry = e[0] * 512 + 446 + 32;
         b[entry + 4] = 0x05;
         PutLe32(b, entry + 8, 1);
       },
       0x8000004B, 5, 3},
      {"primary past the end of the disk", [](auto& b, auto&) { PutLe32(b, 446 + 16 + 8, 0x7FFFFFF0); },
       0x80000046, 1, 0},
      {"logical past the end of the disk",
       [](auto& b, auto& e) { PutLe32(b, e[2] * 512 + 446 + 8, 0xFFFFFFF0); }, 0x80000046, 4, 3},
      {"link past the end of the disk",
       [](auto& b, auto& e) { PutLe32(b, e[0] * 512 + 446 + 16 + 8, 0xFFFFFFF0); }, 0x80000046, 3, 2},
      {"EBR without signature ends the chain", [](auto& b, auto& e) { b[e[2] * 512 + 510] = 0; }, 0, 4, 3},
      {"last EBR linking back to the second",
       [](auto& b, auto& e) {
         const std::size_t entry = e[2] * 512 + 446 + 16;
         b[entry + 4] = 0x05;
         PutLe32(b, entry + 8, static_cast<std::uint32_t>(e[1] - e[0]));
         PutLe32(b, entry + 12, 1);
       },
       0x8000004B, 5, 3},
      // An entry that starts at sector 0 of its base names nothing: a logical partition
      // there would be its own EBR, a link there the first EBR again.
      {"logical partition at sector 0 is skipped", [](auto& b, auto& e) { PutLe32(b, e[1] * 512 + 446 + 8, 0); },
       0, 4, 3},
      {"link to sector 0 is skipped",
       [](auto& b, auto& e) {
         const std::size_t entry = e[2] * 512 + 446 + 16;
         b[entry + 4] = 0x05;
         PutLe32(b, entry + 8, 0);
         PutLe32(b, entry + 12, 1);
       },
       0, 5, 3},
  };
  const auto original = ReadWholeFile(image_);
  const auto ebrSectors = EbrSectors(original, reported_[2].start);
  ASSERT_EQ(ebrSectors.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = original;
    c.patch(bytes, ebrSectors);
    ImageSectorStream stream(std::move(bytes), 512);
    // The sound table needs one read per EBR and per logical partition's boot sector.
    stream.SetReadLimit(32);
    EbrList ebrs;
    PartitionList partitions;
    EXPECT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), stream, ebrs, partitions, false), static_cast<ulo::ResultCode>(c.result));
    EXPECT_EQ(stream.refusedReads(), 0u);
    EXPECT_EQ(partitions.size(), c.partitions);
    EXPECT_EQ(ebrs.size(), c.ebrs);
  }
}

TEST_F(MbrImageTest, RecoveryModeSkipsWhatStrictModeRefuses) {
  auto bytes = ReadWholeFile(image_);
  bytes[511] = 0;
  bytes[446 + 16 + 4] = 0xEE;  // taken as a data partition
  ImageSectorStream stream(std::move(bytes), 512);
  EbrList ebrs;
  PartitionList partitions;
  EXPECT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), stream, ebrs, partitions, true), 0);
  ASSERT_EQ(partitions.size(), 5u);
  EXPECT_EQ(partitions[1].type, 0xEE);
}

TEST_F(SystemTest, ShortBufferAndBootIndicator) {
  ImageSectorStream stream(std::vector<std::uint8_t>(64 * 512), 512);
  std::vector<std::uint8_t> mbr(512);
  EbrList ebrs;
  PartitionList partitions;
  EXPECT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), stream, mbr.data(), mbr.data() + 511, ebrs,
                                                       partitions, true),
            ulo::result::kInvalidSize);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  mbr[446] = 0x81;
  mbr[446 + 4] = 0x07;
  PutLe32(mbr, 446 + 8, 8);
  PutLe32(mbr, 446 + 12, 16);
  ASSERT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), stream, mbr.data(), mbr.data() + 512, ebrs,
                                                       partitions, false),
            0);
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_FALSE(partitions[0].isActive);
  EXPECT_EQ(LevelOfBody("fde::system::storage::mbr::ParseMbrPartitionsAndEbrList(): Partition #0 has invalid boot "
                        "indicator: 0x81"),
            "WRN");
  // 4096-byte sectors scale the extents.
  ImageSectorStream big(std::vector<std::uint8_t>(64 * 4096), 4096);
  PartitionList scaled;
  ASSERT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), big, mbr.data(), mbr.data() + 512, ebrs, scaled,
                                                       false),
            0);
  EXPECT_EQ(scaled[0].extent, (fde::Extent{8 * 4096, 16 * 4096}));
}

// A chain of many thousand EBRs is walked without growing the thread's stack.
TEST(MbrParser, LongEbrChainIsWalkedIteratively) {
  constexpr std::uint32_t kEbrs = 20000;
  std::vector<std::uint8_t> bytes((kEbrs + 2) * 512);
  auto entry = [&](std::uint64_t sector, int i, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
    const std::size_t at = sector * 512 + 446 + 16 * i;
    bytes[at + 4] = type;
    PutLe32(bytes, at + 8, start);
    PutLe32(bytes, at + 12, count);
    bytes[sector * 512 + 510] = 0x55;
    bytes[sector * 512 + 511] = 0xAA;
  };
  entry(0, 0, 0x05, 1, kEbrs);
  for (std::uint32_t k = 1; k < kEbrs; ++k) entry(k, 1, 0x05, k, 1);  // link to base + k
  entry(kEbrs, 1, 0x00, 0, 0);
  ImageSectorStream stream(std::move(bytes), 512);
  EbrList ebrs;
  PartitionList partitions;
  ASSERT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(nullptr, stream, ebrs, partitions, false), 0);
  EXPECT_EQ(ebrs.size(), kEbrs);
  EXPECT_EQ(ebrs[kEbrs - 1], kEbrs);
}

// Records come out depth-first in table order: an EBR whose link precedes its data entry
// lists the logical partitions further down the chain first.
TEST(MbrParser, LinkBeforeDataListsTheChainFirst) {
  std::vector<std::uint8_t> bytes(64 * 512);
  auto entry = [&](std::uint64_t sector, int i, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
    const std::size_t at = sector * 512 + 446 + 16 * i;
    bytes[at + 4] = type;
    PutLe32(bytes, at + 8, start);
    PutLe32(bytes, at + 12, count);
    bytes[sector * 512 + 510] = 0x55;
    bytes[sector * 512 + 511] = 0xAA;
  };
  entry(0, 0, 0x0F, 10, 40);  // extended partition at 10
  entry(0, 1, 0x07, 60, 4);   // a primary after it
  entry(10, 0, 0x05, 20, 10);  // link: relative to the first EBR, so at 30
  entry(10, 1, 0x83, 2, 5);    // relative to its own EBR: 12
  entry(30, 0, 0x0B, 3, 6);    // 33
  ImageSectorStream stream(std::move(bytes), 512);
  EbrList ebrs;
  PartitionList partitions;
  ASSERT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(nullptr, stream, ebrs, partitions, false), 0);
  ASSERT_EQ(ebrs.size(), 2u);
  EXPECT_EQ(ebrs[0], 10u);
  EXPECT_EQ(ebrs[1], 30u);
  ASSERT_EQ(partitions.size(), 3u);
  EXPECT_EQ(partitions[0].extent, (fde::Extent{33 * 512, 6 * 512}));
  EXPECT_EQ(partitions[1].extent, (fde::Extent{12 * 512, 5 * 512}));
  EXPECT_EQ(partitions[2].extent, (fde::Extent{60 * 512, 4 * 512}));
}

TEST(MbrParser, HarddiskPartitionPath) {
  const auto path = storage::helpers::MakeHarddiskPartitionPath(2, 3);
  EXPECT_EQ(std::u16string(path.data(), path.size()), u"\\\\.\\Harddisk2Partition3");
}

// The boot-sector decision of the file-system recognition.
TEST(FileSystemRecognition, FatDataOffset) {
  auto fat32 = [] {
    std::vector<std::uint8_t> s(512);
    s[0] = 0xEB;
    s[11] = 0x00, s[12] = 0x02;  // 512 bytes per sector
    s[13] = 8;
    s[14] = 32;
    s[16] = 2;
    s[21] = 0xF8;
    PutLe32(s, 32, 1000000);
    PutLe32(s, 36, 1000);
    return s;
  };
  auto fat16 = [] {
    std::vector<std::uint8_t> s(512);
    s[0] = 0xE9;
    s[11] = 0x00, s[12] = 0x02;
    s[13] = 4;
    s[14] = 1;
    s[16] = 2;
    s[17] = 0x00, s[18] = 0x02;  // 512 root entries
    s[19] = 0x00, s[20] = 0x80;
    s[21] = 0xF8;
    s[22] = 0x00, s[23] = 0x01;  // 256 sectors per FAT
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sector;
    std::uint64_t offset;
  };
  std::vector<Case> cases = {{"FAT32", fat32(), 2032}, {"FAT16", fat16(), 545}, {"zero", std::vector<std::uint8_t>(512), 0}};
  auto mirrored = fat32();
  mirrored[40] = 0x80;
  cases.push_back({"FAT32 with bit 7 of the extended flags", mirrored, 0});
  auto ntfs = std::vector<std::uint8_t>(512);
  ntfs[0] = 0xEB, ntfs[3] = 'N', ntfs[4] = 'T', ntfs[11] = 0, ntfs[12] = 2, ntfs[13] = 8, ntfs[21] = 0xF8;
  cases.push_back({"NTFS", ntfs, 0});
  auto badMedia = fat16();
  badMedia[21] = 0xFA;
  cases.push_back({"media 0xFA", badMedia, 0});
  for (const Case& c : cases)
    EXPECT_EQ(storage::helpers::FatDataOffsetFromBootSector(c.sector.data(), 512), c.offset) << c.name;
}

}  // namespace
}  // namespace fde::system::testing
