// The GPT parser over an image made by sgdisk with the usual Windows partitions, compared
// with what sfdisk reports, and over byte-patched copies of it.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "partitions_test_image.h"
#include "system/partitions/gpt_parser.h"
#include "system_test_fixture.h"

namespace fde::system::testing {
namespace {

using storage::gpt::PartitionList;

// 24 MiB is 24 << 20 bytes, that is 49152 sectors of 512, the disk size the header-extent trace
// reports.
constexpr std::uint64_t kImageSize = 24ull << 20;

// The GUID text of 16 bytes in GPT storage order (first three fields little-endian).
std::string GuidText(const std::array<std::uint8_t, 16>& g) {
  // 32 hex digits, four dashes and the terminator.
  char text[37];
  // Bytes 0-3, 4-5 and 6-7 are printed reversed and bytes 8-15 as stored, in uppercase, so the
  // text compares equal to sfdisk's type strings.
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// The image is made once for the suite (sgdisk takes its time); each test reads it anew.
class GptImageTest : public SystemTest {
 protected:
  // Runs once for the suite. sgdisk writes four partitions: EFI system at sector 2048 with 4M,
  // reserved, basic data, and Windows RE taking the rest. sfdisk's JSON then gives the reference
  // layout. mkfs.fat formats only the first partition, so only it has a volume data area.
  static void SetUpTestSuite() {
    folder_ = new ImageFolder();
    image_ = folder_->File("gpt.img");
    MakeSparseFile(image_, kImageSize);
    RunOrFail({"sgdisk", "--clear", "--new=1:2048:+4M", "--typecode=1:EF00", "--change-name=1:EFI system partition",
               "--new=2:0:+4M", "--typecode=2:0C01", "--change-name=2:Microsoft reserved partition",
               "--new=3:0:+8M", "--typecode=3:0700", "--change-name=3:Basic data partition", "--new=4:0:0",
               "--typecode=4:2700", "--change-name=4:Windows RE", image_.string()});
    reported_ = SfdiskJson(image_);
    // In a static function the ASSERT returns from SetUpTestSuite and skips mkfs.fat.
    ASSERT_EQ(reported_.size(), 4u);
    // --offset is in sectors, while the block count is in 1 KiB units, hence the sector count
    // halved.
    RunOrFail({"mkfs.fat", "-F", "16", "-s", "1", "--offset=" + std::to_string(reported_[0].start), image_.string(),
               std::to_string(reported_[0].size / 2)});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Static inline members share the path and the sfdisk report across tests. Each test re-reads
  // the file, so patches never reach the shared image.
  static inline ImageFolder* folder_ = nullptr;
  static inline std::filesystem::path image_;
  static inline std::vector<ReportedPartition> reported_;
};

TEST_F(GptImageTest, PartitionsMatchWhatSfdiskReports) {
  ImageSectorStream stream(ReadWholeFile(image_), 512);
  bool isGpt = false;
  ASSERT_EQ(storage::gpt::GptRecognize(tracer(), stream, isGpt), 0);
  EXPECT_TRUE(isGpt);
  PartitionList partitions;
  ASSERT_EQ(storage::gpt::ParseGptPartitions(tracer(), stream, partitions), 0) << AllBodies();
  // Every entry of the array is listed, the unused ones with a zero type.
  ASSERT_EQ(partitions.size(), 128u);
  for (std::size_t i = 0; i < reported_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GuidText(partitions[i].typeGuid), reported_[i].type);
    EXPECT_EQ(partitions[i].extent.offset, reported_[i].start * 512);
    EXPECT_EQ(partitions[i].extent.length, reported_[i].size * 512);
    // Only the FAT-formatted first partition reports a nonzero volumeDataOffset.
    EXPECT_EQ(partitions[i].volumeDataOffset != 0, i == 0);
  }
  // With first and last LBA both zero, the inclusive range gives offset 0 and length (0 - 0 + 1) *
  // 512 = 512.
  EXPECT_EQ(partitions[4].extent, (fde::Extent{0, 512}));
  EXPECT_EQ(GuidText(partitions[4].typeGuid), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(HasBody("fde::system::storage::gpt::GptRecognize(): Disk layout is truly GPT"));
  EXPECT_TRUE(HasBody("fde::system::storage::gpt::CalculateGptHeaderExtent()\tBEGIN diskSize: 49152 sectors, "
                      "sectorSize: 512 bytes/sector, GPT: primary"));
}

TEST_F(GptImageTest, DamagedTablesGiveTheirResults) {
  constexpr std::size_t h = 512;   // primary header
  constexpr std::size_t a = 1024;  // entry array at LBA 2
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> patch;
    std::uint32_t result;
    bool isGpt;
    std::size_t partitions;
  };
  // Each row patches one field of a fresh copy and reseals the checksums, so the damage reaches
  // the check under test instead of a CRC check. Rows changing only header fields pass false,
  // true; rows changing entries pass true, true, since the array CRC is stored in the header. A
  // bad header leaves isGpt false, while a bad array still counts as GPT and fails only the parse.
  // The partitions count is how many entries were listed before the failing one.
  const std::vector<Case> cases = {
      {"bad signature", [](auto& b) { b[h + 3] ^= 0x20; }, 0x8000004C, false, 0},
      {"bad header CRC", [](auto& b) { b[h + 16] ^= 1; }, 0x8000004C, false, 0},
      {"header size beyond the sector",
       [](auto& b) {
         PutLe32(b, h + 12, 513);
         ResealGpt(b, false, true);
       },
       0x8000004C, false, 0},
      {"header size below its fields",
       [](auto& b) {
         PutLe32(b, h + 12, 16);
         ResealGpt(b, false, true);
       },
       0x8000004C, false, 0},
      {"bad array CRC", [](auto& b) { b[a + 56] ^= 1; }, 0x8000005A, true, 0},
      {"entry past the end of the disk",
       [](auto& b) {
         // Entry 3 starts at LBA 2^40, far beyond the 49152-sector disk.
         PutLe64(b, a + 3 * 128 + 32, 1ull << 40);
         PutLe64(b, a + 3 * 128 + 40, (1ull << 40) + 10);
         ResealGpt(b, true, true);
       },
       0x80000046, true, 3},
      {"entry ending before it starts",
       [](auto& b) {
         PutLe64(b, a + 1 * 128 + 40, 10);
         ResealGpt(b, true, true);
       },
       0x8000005C, true, 1},
      {"entry ending at the last LBA of 2^64",
       [](auto& b) {
         // Last LBA 2^64 - 1: counting from 2048 gives 2^64 - 2048 sectors, whose byte length does
         // not fit 64 bits. It gets the reversed entry's result, not the past-the-end one.
         PutLe64(b, a + 40, ~0ull);
         ResealGpt(b, true, true);
       },
       0x8000005C, true, 0},
      {"entry size under 128",
       [](auto& b) {
         PutLe32(b, h + 84, 64);
         ResealGpt(b, false, true);
       },
       0x8000005C, true, 0},
      {"entry array past the end of the disk",
       [](auto& b) {
         // Array LBA 0xFFFFFFFFFF lies far past the last sector.
         PutLe64(b, h + 72, 0xFFFFFFFFFFull);
         ResealGpt(b, false, true);
       },
       0x80000046, true, 0},
      {"entry array larger than the disk",
       [](auto& b) {
         // 0xFFFFFF entries of 128 bytes are 2147483520 bytes, far more than the 24 MiB disk.
         PutLe32(b, h + 80, 0x00FFFFFF);
         ResealGpt(b, false, true);
       },
       0x80000046, true, 0},
      {"empty array with a CRC of 0",
       [](auto& b) {
         // The CRC-32 of zero bytes is 0, so an empty array with CRC 0 is valid and lists nothing.
         PutLe32(b, h + 80, 0);
         PutLe32(b, h + 88, 0);
         ResealGpt(b, false, true);
       },
       0, true, 0},
      {"empty array with another CRC",
       [](auto& b) {
         PutLe32(b, h + 80, 0);
         PutLe32(b, h + 88, 5);
         ResealGpt(b, false, true);
       },
       0x8000005A, true, 0},
  };
  // Read once; each row copies it, so patches from earlier rows never accumulate.
  const auto original = ReadWholeFile(image_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = original;
    c.patch(bytes);
    ImageSectorStream stream(std::move(bytes), 512);
    // Starts as the opposite of the expected value, so an output left unwritten fails the check.
    bool isGpt = !c.isGpt;
    EXPECT_EQ(storage::gpt::GptRecognize(tracer(), stream, isGpt), 0);
    EXPECT_EQ(isGpt, c.isGpt);
    PartitionList partitions;
    EXPECT_EQ(storage::gpt::ParseGptPartitions(tracer(), stream, partitions), static_cast<ulo::ResultCode>(c.result));
    EXPECT_EQ(partitions.size(), c.partitions);
  }
}

// A header size far beyond the sector is refused by its check, before the header's bytes are
// copied for the checksum: a copy of that size would read far past the one-sector buffer.
TEST_F(GptImageTest, HeaderSizeBeyondTheSectorIsRefusedBeforeReading) {
  auto bytes = ReadWholeFile(image_);
  PutLe32(bytes, 512 + 12, 0xFFFFFFF0u);
  ImageSectorStream stream(std::move(bytes), 512);
  bool isGpt = true;
  // An oversized header means not GPT, not an operation failure, so the result is still 0.
  EXPECT_EQ(storage::gpt::GptRecognize(tracer(), stream, isGpt), 0);
  EXPECT_FALSE(isGpt);
  EXPECT_TRUE(HasBody("fde::system::storage::gpt::GptRecognizeEx() returned 0x00000001 code, message: Invalid GPT "
                      "header size: 4294967280 bytes, should be <= 512 bytes"))
      << AllBodies();
}

// The size of the entry array overflows 32 bits: the checked product refuses it and the
// operation turns the refusal into a failure code.
TEST_F(GptImageTest, EntryArraySizeOverflowIsRefused) {
  auto bytes = ReadWholeFile(image_);
  // 0x02000000 entries of 256 bytes are 2^25 * 2^8 = 2^33 bytes, past 32 bits.
  PutLe32(bytes, 512 + 80, 0x02000000);
  PutLe32(bytes, 512 + 84, 256);
  ResealGpt(bytes, false, true);
  ImageSectorStream stream(std::move(bytes), 512);
  PartitionList partitions;
  // Only the sign of the result is checked, not a specific code.
  EXPECT_LT(storage::gpt::ParseGptPartitions(tracer(), stream, partitions), 0);
  EXPECT_EQ(partitions.size(), 0u);
}

TEST_F(GptImageTest, RecoveryModeSkipsBadEntriesAndChecksums) {
  auto bytes = ReadWholeFile(image_);
  PutLe64(bytes, 1024 + 128 + 40, 10);  // entry 1 ends before it starts; array CRC now wrong
  ImageSectorStream stream(std::move(bytes), 512);
  fde::streams::AlignedBuffer buffer;
  const std::uint8_t* raw = nullptr;
  // This overload fills buffer and sets raw for the ParseGptPartitionsEx call below, so buffer
  // stays in scope for that call.
  ASSERT_EQ(storage::gpt::GptRecognize(tracer(), stream, buffer, raw), 0);
  ASSERT_NE(raw, nullptr);
  PartitionList partitions;
  // With the recovery flag the bad entry and the wrong array CRC are both skipped, leaving 127 of
  // the 128 entries.
  EXPECT_EQ(storage::gpt::ParseGptPartitionsEx(tracer(), stream, raw, partitions, true), 0);
  EXPECT_EQ(partitions.size(), 127u);
}

TEST(GptParser, HeaderExtentAndTinyDisks) {
  fde::Extent extent;
  // Primary header: LBA 1, one sector. A null tracer is accepted.
  EXPECT_EQ(storage::gpt::CalculateGptHeaderExtent(nullptr, extent, 100, 512, true), 0);
  EXPECT_EQ(extent, (fde::Extent{1, 1}));
  // Backup header: the last LBA of a 100-sector disk, 99.
  EXPECT_EQ(storage::gpt::CalculateGptHeaderExtent(nullptr, extent, 100, 4096, false), 0);
  EXPECT_EQ(extent, (fde::Extent{99, 1}));
  // With 64-byte sectors the header spans two sectors.
  EXPECT_EQ(storage::gpt::CalculateGptHeaderExtent(nullptr, extent, 100, 64, true), 0);
  EXPECT_EQ(extent, (fde::Extent{1, 2}));
  ImageSectorStream oneSector(std::vector<std::uint8_t>(512), 512);
  bool isGpt = true;
  // A single-sector image has no LBA 1 to read, so recognition fails with kUnexpected instead of
  // reporting not GPT.
  EXPECT_EQ(storage::gpt::GptRecognize(nullptr, oneSector, isGpt), ulo::result::kUnexpected);
}

}  // namespace
}  // namespace fde::system::testing
