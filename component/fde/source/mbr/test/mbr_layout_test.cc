/*
 * Checks RecognizeMbr, FindFdeTag and HashRecalculate on helper-built sectors, each altered in one
 * field. RecognizeMbr sorts a buffer into NotFound, Valid, DigestMismatch, Invalid or
 * LayoutIncorrect. It also reports version, mode, PBE image location, creator version and tag. The
 * cases pin down which field decides which verdict, how cut-short buffers are judged and what the
 * tracer records.
 */
#include "mbr/mbr_layout.h"

#include <gtest/gtest.h>

#include "mbr/test/mbr_test_util.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::mbr {
namespace {

using test::ModernFields;
using test::ModernSector;
using test::SampleTag;
using test::V3Sector;

// RecognizeMbr returns success even for unrecognized bytes; the verdict lives in the result.
std::unique_ptr<IMbrRecognitionResult> Recognize(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<IMbrRecognitionResult> result;
  EXPECT_EQ(RecognizeMbr(bytes.data(), bytes.data() + bytes.size(), &result), 0);
  return result;
}

TEST(RecognizeMbrTest, VerdictOfEachKindOfSector) {
  const DiskTag tag = SampleTag();
  std::vector<std::uint8_t> bad_digest = ModernSector();
  // Flipping a digest byte gives DigestMismatch.
  bad_digest[kLayoutOffset + kDigestOffset] ^= 1;
  std::vector<std::uint8_t> tag_changed = ModernSector();  // digest no longer matches the tag
  // Changing a disk id byte also gives DigestMismatch, because the digest covers the tag.
  tag_changed[kLayoutOffset + DiskTag::kDiskIdOffset] ^= 0x80;
  std::vector<std::uint8_t> zero_id = ModernSector();
  // An all-zero disk id is Invalid, but the version 5 is still reported.
  std::memset(zero_id.data() + kLayoutOffset + DiskTag::kDiskIdOffset, 0, 16);
  std::vector<std::uint8_t> bad_algorithm = ModernSector();
  // Algorithm 3 and digest size 8 are both Invalid and report version 0.
  bad_algorithm[kLayoutOffset + kAlgorithmOffset] = 3;
  std::vector<std::uint8_t> bad_digest_size = ModernSector();
  bad_digest_size[kLayoutOffset + kDigestSizeOffset] = 8;
  ModernFields v4;
  v4.version = 4;
  ModernFields v6;
  v6.version = 6;
  ModernFields mode0;
  mode0.mode = 0;
  ModernFields no_creator;
  no_creator.creator = {0, 0, 0, 0};

  struct Case {
    const char* name;
    std::vector<std::uint8_t> sector;
    std::uint32_t validity;
    std::uint8_t version;
  };
  // Version 4 is LayoutIncorrect with version 0, while version 6 is accepted as Valid. Mode 0 and
  // a zero creator version are LayoutIncorrect but keep version 5.
  const Case cases[] = {
      {"zeros", std::vector<std::uint8_t>(512), NotFound, 0},
      {"valid V5", ModernSector(), Valid, 5},
      {"stored digest damaged", bad_digest, DigestMismatch, 5},
      {"disk tag changed", tag_changed, DigestMismatch, 5},
      {"all-zero disk id", zero_id, Invalid, 5},
      {"algorithm 3", bad_algorithm, Invalid, 0},
      {"digest size 8", bad_digest_size, Invalid, 0},
      {"version 4", ModernSector(tag, v4), LayoutIncorrect, 0},
      {"version 6", ModernSector(tag, v6), Valid, 6},
      {"operation mode 0", ModernSector(tag, mode0), LayoutIncorrect, 5},
      {"creator version 0", ModernSector(tag, no_creator), LayoutIncorrect, 5},
      {"valid V3", V3Sector(300), Valid, 3},
  };
  for (const Case& c : cases) {
    const auto result = Recognize(c.sector);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->GetValidity(), c.validity) << c.name;
    EXPECT_EQ(result->GetVersion(), c.version) << c.name;
  }
}

TEST(RecognizeMbrTest, ModernFieldsAreReported) {
  ModernFields fields;
  fields.mode = 7;
  // The 8-byte location is reported exactly as stored.
  fields.pbe = 0x0102030405060708;
  const auto result = Recognize(ModernSector(SampleTag(), fields));
  EXPECT_EQ(result->GetHeader(), SampleTag());
  EXPECT_EQ(result->GetOperationMode(), 7);
  EXPECT_EQ(result->GetPbeImageLocation(), 0x0102030405060708u);
  EXPECT_EQ(result->GetCreatorVersion(), (CreatorVersion{{11, 18, 0, 1}}));

  fields.version = 6;  // a future version carries no location we know of
  EXPECT_EQ(Recognize(ModernSector(SampleTag(), fields))->GetPbeImageLocation(), 0u);
}

// Mode, creator, location and version lie outside the digested tag. So even version 7 keeps the
// digest matching and stays Valid.
TEST(RecognizeMbrTest, ChangesOutsideTheTagKeepTheDigestValid) {
  std::vector<std::uint8_t> sector = ModernSector();
  sector[kLayoutOffset + kOperationModeOffset] = 9;
  sector[kLayoutOffset + kCreatorVersionOffset] = 99;
  sector[kLayoutOffset + kPbeImageLocationOffset] = 1;
  sector[kLayoutOffset + kVersionOffset] = 7;
  EXPECT_EQ(Recognize(sector)->GetValidity(), Valid);
}

TEST(RecognizeMbrTest, VersionThree) {
  // A version 3 sector reports mode 1, the stored location and an empty creator version.
  const auto result = Recognize(V3Sector(100, SampleTag(), 0xABCDEF));
  EXPECT_EQ(result->GetValidity(), Valid);
  EXPECT_EQ(result->GetVersion(), 3);
  EXPECT_EQ(result->GetOperationMode(), 1);
  EXPECT_EQ(result->GetPbeImageLocation(), 0xABCDEFu);
  EXPECT_EQ(result->GetCreatorVersion(), CreatorVersion{});
  EXPECT_EQ(result->GetHeader(), SampleTag());

  // The location would lie before the buffer.
  const auto early = Recognize(V3Sector(4));
  // A location before the buffer makes the sector LayoutIncorrect with location 0.
  EXPECT_EQ(early->GetValidity(), LayoutIncorrect);
  EXPECT_EQ(early->GetPbeImageLocation(), 0u);
}

TEST(RecognizeMbrTest, HeaderThatDoesNotFitIsInvalid) {
  // The tracer captures trace text, which the Contains checks below inspect.
  fde::streams::test::CapturingTracer tracer;
  // The tag and the 58 bytes fit, the 72-byte base does not.
  std::vector<std::uint8_t> sector = ModernSector();
  const std::vector<std::uint8_t> cut(sector.begin(), sector.begin() + kLayoutOffset + 60);
  EXPECT_EQ(Recognize(cut)->GetValidity(), Invalid);
  EXPECT_TRUE(tracer.Contains("Buffer cannot hold specific MBR layout"));

  const std::vector<std::uint8_t> v3 = V3Sector(300);
  // A version 3 sector cut 80 bytes past offset 300 is also Invalid.
  const std::vector<std::uint8_t> v3_cut(v3.begin(), v3.begin() + 300 + 80);
  EXPECT_EQ(Recognize(v3_cut)->GetValidity(), Invalid);

  // Fewer than 58 bytes from the tag on: no tag at all.
  const std::vector<std::uint8_t> short_tail(sector.begin(), sector.begin() + kLayoutOffset + 57);
  // Cut at kLayoutOffset+57, the traced size of 407 shows that kLayoutOffset is 350.
  EXPECT_EQ(Recognize(short_tail)->GetValidity(), NotFound);
  EXPECT_TRUE(tracer.Contains("Cannot find FDE tag (buffer size: 407)"));
}

TEST(RecognizeMbrTest, V5WithoutRoomForTheLocationIsLayoutIncorrect) {
  std::vector<std::uint8_t> sector = ModernSector();
  // 80 bytes from the tag hold the base but not the location field, so the verdict is
  // LayoutIncorrect and the location is 0.
  const std::vector<std::uint8_t> cut(sector.begin(), sector.begin() + kLayoutOffset + 80);
  const auto result = Recognize(cut);
  EXPECT_EQ(result->GetValidity(), LayoutIncorrect);
  EXPECT_EQ(result->GetPbeImageLocation(), 0u);
}

TEST(FindFdeTagTest, FirstTagWithEnoughRoomWins) {
  std::vector<std::uint8_t> data(200, 0);
  // Two tags are placed at offsets 10 and 101.
  std::memcpy(data.data() + 10, "QVFDE=3=", 8);
  std::memcpy(data.data() + 101, "QVFDE=3=", 8);
  EXPECT_EQ(FindFdeTag(data.data(), 200, 58), data.data() + 10);
  // Starting at 11 skips the first tag and finds the one at 101.
  EXPECT_EQ(FindFdeTag(data.data() + 11, 189, 58), data.data() + 101);
  // From 101 to the end of the 200-byte buffer there are 99 bytes, fewer than the 100 needed.
  EXPECT_EQ(FindFdeTag(data.data() + 11, 189, 100), nullptr);  // 99 bytes from the second tag
  EXPECT_EQ(FindFdeTag(data.data() + 10, 57, 58), nullptr);
  // With a need of 0, the eight tag bytes alone suffice; seven bytes cannot hold a tag.
  EXPECT_EQ(FindFdeTag(data.data() + 10, 8, 0), data.data() + 10);
  EXPECT_EQ(FindFdeTag(data.data() + 10, 7, 0), nullptr);
}

TEST(HashRecalculateTest, DigestIsLeadingBytesOfSha1OverTheTag) {
  const std::vector<std::uint8_t> sector = ModernSector();
  const std::uint8_t* header = sector.data() + kLayoutOffset;
  std::array<std::uint8_t, 4> digest{};
  // A 4-byte output receives the digest.
  ASSERT_EQ(HashRecalculate(header, digest.begin(), digest.end()), 0);
  const auto full = test::Sha1Of(SampleTag());
  // The digest is the leading 4 bytes of SHA-1 over the tag.
  EXPECT_EQ(0, std::memcmp(digest.data(), full.data(), 4));

  std::array<std::uint8_t, 20> wrong{};
  // An output of the wrong length gives kInvalidSize.
  EXPECT_EQ(HashRecalculate(header, wrong.begin(), wrong.end()), ulo::result::kInvalidSize);
  std::vector<std::uint8_t> other = sector;
  // Algorithm 1 gives kUnspecifiedError.
  other[kLayoutOffset + kAlgorithmOffset] = 1;
  EXPECT_EQ(HashRecalculate(other.data() + kLayoutOffset, digest.begin(), digest.end()),
            ulo::result::kUnspecifiedError);
}

}  // namespace
}  // namespace fde::mbr
