/*
 * Tests the user-data record formats. These include the V1 and V2 header checks with their trace
 * messages, the V2 header's byte encoding and text form, and the chunked CRC-32. They also cover
 * the UserDataRecordV1 and V2 wrappers over an aligned buffer. Sealed and V2 build headers with a
 * matching header checksum, so each case fails only for the fault it sets up. NoData builds the
 * NoData header from its constants.
 */
#include "disk_access_layer/user_data_record.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ft/crc32.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

// A 1 MiB disk with 4096-byte bricks and 512-byte alignment.
constexpr BrickMapParams kParams{1ull << 20, 4096, 512};

// The checksum covers the fields as they are now, so changing one afterwards leaves it stale.
UserDataRecordHeaderV2 Sealed(UserDataRecordHeaderV2 header) {
  header.headerChecksum = header.ComputeHeaderChecksum();
  return header;
}

UserDataRecordHeaderV2 NoData() {
  UserDataRecordHeaderV2 header;
  header.recordType = kNoDataRecord;
  header.dataChecksum = kNoDataChecksum;
  header.headerChecksum = kNoDataHeaderChecksum;
  return header;
}

// The 0x1234 data checksum never matters, since the header checks do not read the data.
UserDataRecordHeaderV2 V2(std::uint64_t sequence, Extent location, std::uint32_t type) {
  UserDataRecordHeaderV2 header;
  header.sequence = sequence;
  header.dataLocation = location;
  header.recordType = type;
  header.dataChecksum = 0x1234;
  return Sealed(header);
}

TEST(UserDataRecordHeaderTest, V2ChecksFollowTheirOrder) {
  auto noDataAtOffset = NoData();
  noDataAtOffset.dataLocation.offset = 0x7000;
  auto noDataWrongCrc = NoData();
  noDataWrongCrc.headerChecksum = 1;
  // Offset ~0 plus length 2 overflows 64 bits.
  auto overflowing = V2(1, {~0ull, 2}, 0);
  auto typeZero = V2(0, {0, 0}, 0);
  auto claimsNoData = V2(5, {0, 512}, kNoDataRecord);
  auto badCrc = V2(5, {0, 512}, kUserDataRecord);
  badCrc.headerChecksum ^= 1;
  // Each case trips one check. Its message shows which rule catches it, and so in what order the
  // rules run.
  const struct {
    const char* name;
    UserDataRecordHeaderV2 header;
    const char* message;  // null: valid
  } cases[] = {
      {"NoData anywhere", noDataAtOffset, nullptr},
      {"NoData, other CRC", noDataWrongCrc, "invalid sequence value"},
      {"overflow", overflowing, "data location is invalid"},
      {"type 0", typeZero, "invalid record type"},
      {"empty location", V2(5, {0, 0}, kUserDataRecord), "data location is empty"},
      {"claims NoData", claimsNoData, "header type cannot be NoData"},
      {"header CRC", badCrc, "incorrect checksum: "},
      {"outside disk", V2(5, {kParams.diskSize - 512, 1024}, kUserDataRecord), "data location is outside of disk: "},
      {"brick at the end", V2(5, {kParams.diskSize - 4096, 4096}, kUserDataRecord), nullptr},
      {"more than a brick", V2(5, {0, 4097}, kUserDataRecord), "data location is greater than brick size: 4097 bytes"},
      {"sync of two bricks", V2(5, {4096, 8192}, kSyncDataRecord), nullptr},
      {"sync of 1.5 bricks", V2(5, {4096, 6144}, kSyncDataRecord),
       "data location is not aligned to brick size: 6144 bytes"},
      {"type 4", V2(5, {0, 512}, 4), "unknown record type: 4"},
  };
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    const ulo::ResultCode rc = CheckHeaderValidity(kParams, c.header);
    if (c.message == nullptr) {
      EXPECT_EQ(rc, 0) << c.name;
      continue;
    }
    EXPECT_EQ(rc, ulo::result::kInvalidArgument) << c.name;
    EXPECT_TRUE(tracer.Contains(c.message)) << c.name;
    // Exactly one trace line per failure, so checking stops at the first broken rule.
    EXPECT_EQ(tracer.lines().size(), 1u) << c.name;
  }
  streams::test::CapturingTracer tracer;
  // kInvalidArgument is negative, and the trace gives the stale checksum in decimal.
  EXPECT_LT(CheckHeaderValidity(kParams, badCrc), 0);
  EXPECT_TRUE(tracer.Contains("incorrect checksum: " + std::to_string(badCrc.headerChecksum)));
}

TEST(UserDataRecordHeaderTest, V1ChecksTheBrickBeforeTheDisk) {
  // The 8192-byte case at the disk end is both too long and outside the disk. It reports the brick
  // size, so V1 checks size before position.
  const struct {
    UserDataRecordHeaderV1 header;
    const char* message;
  } cases[] = {
      {{0, {0x1000, 0}, 0}, nullptr},  // NoData, whatever the offset
      {{0, {0, 512}, 7}, "invalid sequence value"},
      {{3, {0, 0}, 7}, "data location is empty"},
      {{3, {kParams.diskSize, 8192}, 7}, "data location is greater than brick size: 8192 bytes"},
      {{3, {kParams.diskSize, 512}, 7}, "data location is outside of disk: "},
      {{3, {~0ull, 1}, 7}, "data location is invalid"},
      {{3, {4096, 4096}, 7}, nullptr},
  };
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    const ulo::ResultCode rc = CheckHeaderValidity(kParams, c.header);
    EXPECT_EQ(rc, c.message ? ulo::result::kInvalidArgument : 0) << c.header.sequence;
    if (c.message) {
      EXPECT_TRUE(tracer.Contains(c.message)) << c.message;
    }
  }
}

TEST(UserDataRecordHeaderTest, EncodingAndText) {
  UserDataRecordHeaderV2 header = V2(0x0102030405060708, {0x1000, 0x200}, kSyncDataRecord);
  std::uint8_t bytes[36];
  header.Encode(bytes);
  // Little-endian: byte 0 holds the low byte of the sequence and byte 7 the high byte.
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  // Byte 28 holds the record type, 3 for SyncData here.
  EXPECT_EQ(bytes[28], 3);
  EXPECT_EQ(UserDataRecordHeaderV2::Decode(bytes), header);
  const UserDataRecordHeaderText text(header);
  // The text gives the sequence in decimal, the location as two 16-digit hex numbers, the data
  // checksum in 8-digit hex, the type in decimal, then the header checksum.
  EXPECT_EQ(std::string(text.data(), text.size()),
            "UserDataRecordHeaderV2{72623859790382856,{0x0000000000001000:0x0000000000000200},0x00001234,3,0x" +
                [&] {
                  char hex[9];
                  std::snprintf(hex, sizeof hex, "%08X", header.headerChecksum);
                  return std::string(hex);
                }() +
                "}");
  const UserDataRecordHeaderText v1(UserDataRecordHeaderV1{9, {1, 2}, 0xABCDEF01});
  EXPECT_EQ(std::string(v1.data(), v1.size()),
            "UserDataRecordHeaderV1{9,{0x0000000000000001:0x0000000000000002},0xABCDEF01}");
  // The NoData constant equals the computed checksum, so the NoData header passes its own check.
  EXPECT_EQ(NoData().ComputeHeaderChecksum(), kNoDataHeaderChecksum);
}

TEST(UserDataRecordTest, ChunkedCrcCombinesPiecesByXor) {
  std::vector<std::uint8_t> data(8192);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const std::uint32_t crc = ChunkedCrc32(data.data(), 8192);
  // The value is the XOR of the CRC-32s of each 4096-byte piece.
  EXPECT_EQ(crc, ft::Crc32(data.data(), 4096) ^ ft::Crc32(data.data() + 4096, 4096));
  std::vector<std::uint8_t> swapped(data.begin() + 4096, data.end());
  swapped.insert(swapped.end(), data.begin(), data.begin() + 4096);
  // XOR ignores order, so swapping the halves keeps the value.
  EXPECT_EQ(ChunkedCrc32(swapped.data(), 8192), crc);
  std::memcpy(data.data() + 4096, data.data(), 4096);
  // Two equal halves cancel to 0.
  EXPECT_EQ(ChunkedCrc32(data.data(), 8192), 0u);
  EXPECT_EQ(ChunkedCrc32(data.data(), 0), 0u);
  // Data shorter than one piece gives the plain CRC-32.
  EXPECT_EQ(ChunkedCrc32(data.data(), 100), ft::Crc32(data.data(), 100));
}

template <class Record>
std::shared_ptr<streams::IAlignedBuffer> RecordBuffer() {
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  EXPECT_EQ(Record::CreateAlignedBuffer(kParams, buffer), 0);
  return buffer;
}

TEST(UserDataRecordTest, V2DataChecksumCoversTheWholeArea) {
  UserDataRecordV2 record(kParams);
  auto buffer = RecordBuffer<UserDataRecordV2>();
  // 4096 data bytes plus the 36-byte header, rounded up to 512, gives 4608.
  ASSERT_EQ(buffer->size(), 4608u);
  ASSERT_EQ(record.Initialize(buffer), 0);
  auto header = record.GetHeader();
  header.sequence = 4;
  header.recordType = kUserDataRecord;
  record.PutHeader(header);
  ASSERT_EQ(record.SetDataLocation({0, 100}), 0);
  record.UpdateChecksums();
  EXPECT_EQ(UserDataRecordV2::CheckRecordValidityImpl(*buffer, kParams), 0);
  buffer->data()[4000] ^= 1;  // beyond the location's length, still covered
  EXPECT_EQ(UserDataRecordV2::CheckRecordValidityImpl(*buffer, kParams), ulo::result::kInvalidSignature);
  header = record.GetHeader();
  header.recordType = kSyncDataRecord;
  header.dataLocation = {0, 4096};
  record.PutHeader(header);
  record.UpdateChecksums();
  // A SyncData record gets the NoData data checksum, so any data content passes the check.
  EXPECT_EQ(record.GetHeader().dataChecksum, kNoDataChecksum);
  EXPECT_EQ(UserDataRecordV2::CheckRecordValidityImpl(*buffer, kParams), 0);  // any data content

  record.MakeNoDataRecord();
  EXPECT_TRUE(IsNoDataHeader(record.GetHeader()));
  EXPECT_EQ(record.GetRecordType(), kNoDataRecord);
}

TEST(UserDataRecordTest, V1RecordTypeFollowsTheHeader) {
  UserDataRecordV1 record(kParams);
  auto buffer = RecordBuffer<UserDataRecordV1>();
  ASSERT_EQ(buffer->size(), 4608u);  // 4096 + 28 rounded to the sector
  ASSERT_EQ(record.Initialize(buffer), 0);
  // A fresh V1 buffer reads as a valid NoData record.
  EXPECT_EQ(record.GetRecordType(), kNoDataRecord);
  EXPECT_EQ(UserDataRecordV1::CheckRecordValidityImpl(*buffer, kParams), 0);
  std::memset(buffer->data(), 0x5A, 4096);
  record.PutHeader({7, {4096, 512}, ChunkedCrc32(buffer->data(), 4096)});
  // A nonzero sequence turns the V1 header into a user-data record. Its checksum is the chunked
  // CRC of the 0x5A fill.
  EXPECT_EQ(record.GetRecordType(), kUserDataRecord);
  EXPECT_EQ(UserDataRecordV1::CheckRecordValidityImpl(*buffer, kParams), 0);
  buffer->data()[5] = 0;
  // Byte 5 lies inside the checked data, so the chunked CRC no longer matches.
  EXPECT_EQ(UserDataRecordV1::CheckRecordValidityImpl(*buffer, kParams), ulo::result::kInvalidSignature);
}

TEST(UserDataRecordTest, InitializeAndLocationGuards) {
  streams::test::CapturingTracer tracer;
  UserDataRecordV2 record(kParams);
  // SetDataLocation before Initialize is refused.
  EXPECT_EQ(record.SetDataLocation({0, 1}), ulo::result::kNotInitialized);
  std::shared_ptr<streams::IAlignedBuffer> longer;
  // Alignment 1 gives 4096 + 36 = 4132 bytes, which does not match the 4608 expected with kParams.
  ASSERT_EQ(UserDataRecordV2::CreateAlignedBuffer({kParams.diskSize, 4096, 1}, longer), 0);  // 4132 bytes
  EXPECT_EQ(record.Initialize(longer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("buffer has improper size: 4132, expected: 4608"));
  EXPECT_FALSE(record.IsInitialized());
  auto buffer = RecordBuffer<UserDataRecordV2>();
  ASSERT_EQ(record.Initialize(buffer), 0);
  // A second Initialize returns kAlreadyDone.
  EXPECT_EQ(record.Initialize(buffer), ulo::result::kAlreadyDone);
  ASSERT_EQ(record.SetDataLocation({0x1000, 8}), 0);
  EXPECT_EQ(record.SetDataLocation({0x2000, 0}), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("cannot handle empty data location"));
  // The refused empty location leaves the earlier location in place.
  EXPECT_EQ(record.GetHeader().dataLocation, (Extent{0x1000, 8}));
}

}  // namespace
}  // namespace fde::disk_access_layer
