/*
 * Exercises MbrAccessorImpl over sectors built by the test helpers and over an in-memory sector
 * stream. It covers recognition with its compatibility class and version, and reading the disk tag
 * and creator version. It also covers validation, comparison and merging that leave out bytes
 * 440..445, and writing a merged sector back to the stream.
 */
#include "mbr/mbr_accessor.h"

#include <gtest/gtest.h>

#include "mbr/test/mbr_test_util.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::mbr {
namespace {

using test::ModernFields;
using test::ModernSector;
using test::SampleTag;


TEST(MbrAccessorTest, RecognizeFromBufferGivesCompatibility) {
  ModernFields v6;
  v6.version = 6;
  std::vector<std::uint8_t> bad_digest = ModernSector();
  // Flipping the stored digest makes the sector fail its signature check.
  bad_digest[kLayoutOffset + kDigestOffset] ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sector;
    ulo::ResultCode rc;
    std::uint32_t compatibility;
    std::uint32_t version;
  };
  // A zero sector is plainly not FDE and still succeeds. A damaged digest returns an error and
  // also reports NotFde with version 0.
  const Case cases[] = {
      {"not FDE", std::vector<std::uint8_t>(512), 0, NotFde, 0},
      {"current", ModernSector(), 0, Current, 5},
      {"previous", test::V3Sector(200), 0, Previous, 3},
      {"future", ModernSector(SampleTag(), v6), 0, Future, 6},
      {"corrupted", bad_digest, ulo::result::kInvalidSignature, NotFde, 0},
  };
  MbrAccessorImpl accessor;
  for (const Case& c : cases) {
    // Outputs start at 99, so each case proves the call writes them, the failing case included.
    std::uint32_t compatibility = 99, version = 99;
    DiskTag tag;
    EXPECT_EQ(accessor.RecognizeMbrFromBuffer(c.sector, &compatibility, &version, &tag), c.rc) << c.name;
    EXPECT_EQ(compatibility, c.compatibility) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    // The tag is only compared when the sector was recognized.
    if (c.compatibility != NotFde) {
      EXPECT_EQ(tag, SampleTag()) << c.name;
    }
  }
}

TEST(MbrAccessorTest, StreamOperationsReadWholeSector) {
  // The disk has 4096-byte sectors, yet the accessor still finds the MBR fields in the first 512
  // bytes of sector 0.
  streams::test::MemorySectorStream disk(16, 4096, 12);
  const auto sector = ModernSector();
  std::copy(sector.begin(), sector.end(), disk.bytes().begin());
  MbrAccessorImpl accessor;
  std::uint32_t compatibility = 0, version = 0;
  ASSERT_EQ(accessor.RecognizeMbrFromStream(disk, &compatibility, &version, nullptr), 0);
  EXPECT_EQ(compatibility, Current);
  DiskTag tag;
  ASSERT_EQ(accessor.GetDiskTagFromStream(disk, &tag), 0);
  EXPECT_EQ(tag, SampleTag());

  // Changing the disk directly is seen by the next query, so the accessor reads the stream on each
  // call.
  disk.bytes()[kLayoutOffset + kDigestOffset] ^= 1;
  EXPECT_EQ(accessor.GetDiskTagFromStream(disk, &tag), ulo::result::kInvalidSignature);
}

TEST(MbrAccessorTest, ValidateAndCreatorVersion) {
  MbrAccessorImpl accessor;
  EXPECT_EQ(accessor.ValidateMbr(ModernSector(), nullptr), 0);
  EXPECT_EQ(accessor.ValidateMbr(std::vector<std::uint8_t>(512), nullptr), ulo::result::kInvalidSignature);
  CreatorVersion version;
  ASSERT_EQ(accessor.GetCreatorVersionFromBuffer(ModernSector(), &version), 0);
  // ModernSector carries creator version 11.18.0.1. A version 3 sector has none, so the query
  // returns kNotSupported.
  EXPECT_EQ(version, (CreatorVersion{{11, 18, 0, 1}}));
  EXPECT_EQ(accessor.GetCreatorVersionFromBuffer(test::V3Sector(200), &version), ulo::result::kNotSupported);
}

TEST(MbrAccessorTest, CompareSkipsOnlyTheDiskSignatureBytes) {
  MbrAccessorImpl accessor;
  const auto base = test::PatternSector();
  struct Case {
    std::size_t changed_byte;
    bool equal;
  };
  // Bytes 440 to 445 are ignored. The neighbours 439 and 446, and the ends 0 and 511, must still
  // count as differences.
  for (const Case c : {Case{0, false}, Case{439, false}, Case{440, true}, Case{445, true}, Case{446, false},
                       Case{511, false}}) {
    auto other = base;
    other[c.changed_byte] ^= 0xFF;
    // equal starts opposite to the expectation, so a call that never writes it would fail.
    bool equal = !c.equal;
    ASSERT_EQ(accessor.CompareMbrWithoutDiskSignature(base, other, &equal), 0);
    EXPECT_EQ(equal, c.equal) << c.changed_byte;
  }
  bool equal = true;
  const std::vector<std::uint8_t> short_mbr(511);
  // A buffer shorter than 512 bytes on either side gives kInvalidSize.
  EXPECT_EQ(accessor.CompareMbrWithoutDiskSignature(short_mbr, base, &equal), ulo::result::kInvalidSize);
  EXPECT_EQ(accessor.CompareMbrWithoutDiskSignature(base, short_mbr, &equal), ulo::result::kInvalidSize);
  // After the failed calls, equal is left false.
  EXPECT_FALSE(equal);
}

TEST(MbrAccessorTest, MergeIntoLargeSectorKeepsSignatureAndTail) {
  const auto candidate = ModernSector();
  // The disk sector is 4096 bytes of 0xEE, larger than the 512-byte candidate.
  std::vector<std::uint8_t> disk(4096, 0xEE);
  ASSERT_EQ(MbrAccessorImpl::MergeMbrExceptDiskSignature(candidate, disk), 0);
  for (std::size_t i = 0; i < disk.size(); ++i) {
    // The candidate supplies bytes 0..439 and 446..511. The signature bytes and everything past
    // 512 keep the disk's 0xEE.
    const bool from_candidate = i < 440 || (i >= 446 && i < 512);
    EXPECT_EQ(disk[i], from_candidate ? candidate[i] : 0xEE) << i;
  }
  std::vector<std::uint8_t> short_disk(511);
  EXPECT_EQ(MbrAccessorImpl::MergeMbrExceptDiskSignature(candidate, short_disk), ulo::result::kInvalidSize);
}

TEST(MbrAccessorTest, UpdateWritesMergedSectorBack) {
  streams::test::MemorySectorStream disk(8);
  for (std::size_t i = 0; i < 512; ++i) disk.bytes()[i] = 0xA5;
  const auto candidate = std::vector<std::uint8_t>(512, 0x00);  // need not be an encryption MBR
  MbrAccessorImpl accessor;
  ASSERT_EQ(accessor.UpdateMbrWithoutDiskSignature(disk, candidate), 0);
  // Bytes 440..445 keep the disk's 0xA5. All other bytes take the candidate's zeros, even though
  // the candidate carries no header.
  for (std::size_t i = 0; i < 512; ++i) EXPECT_EQ(disk.bytes()[i], i >= 440 && i < 446 ? 0xA5 : 0x00) << i;
}

}  // namespace
}  // namespace fde::mbr
