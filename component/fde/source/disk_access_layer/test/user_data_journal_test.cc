/*
 * Tests UserDataJournalWriterBase with V1 and V2 records over a JournalDisk, whose faulty stream
 * counts reads and writes. Writer builds the journal and its record buffer and keeps Initialize's
 * result, and Fill sets the bytes the next StoreUserData writes. The cases cover slot choice by
 * sequence over eight slots, refused records writing nothing, SyncData stored only in V2,
 * CleanupJournal resetting every slot in order, and streams too short for one slot.
 */
#include "disk_access_layer/user_data_journal.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "journal_disk.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

using test::JournalDisk;
using test::kDataStart;
using test::kParams;
using test::kUserDataRecordSize;

template <class Record>
struct Writer {
  // A test may pass its own stream set. Initialize's code is stored in rc, not asserted, so a
  // refused initialization can be checked.
  explicit Writer(JournalDisk& disk, const metadata::DiskAccessLayerStreamSet* streams = nullptr)
      : journal(kParams, streams ? *streams : disk.streams) {
    EXPECT_EQ(Record::CreateAlignedBuffer(kParams, buffer), 0);
    rc = journal.Initialize(buffer);
  }
  void Fill(std::uint8_t value) { std::memset(buffer->data(), value, kParams.brickSize); }

  std::shared_ptr<streams::IAlignedBuffer> buffer;
  UserDataJournalWriterBase<Record> journal;
  ulo::ResultCode rc = 0;
};

TEST(UserDataJournalTest, SequenceChoosesTheSlotAndALapReplacesIt) {
  JournalDisk disk;
  Writer<UserDataRecordV2> w(disk);
  ASSERT_EQ(w.rc, 0);
  ASSERT_EQ(w.journal.GetSlotCount(), 8u);
  w.Fill(0x11);
  ASSERT_EQ(w.journal.StoreUserData(3, {kDataStart, 4096}), 0);
  // The header starts 4096 bytes into the slot, after one brick of data.
  EXPECT_EQ(UserDataRecordHeaderV2::Decode(disk.UserDataSlot(3) + 4096).sequence, 3u);
  w.Fill(0x22);
  // 11 = 3 + 8, so sequence 11 takes slot 3 again.
  ASSERT_EQ(w.journal.StoreUserData(11, {kDataStart + 4096, 100}), 0);
  ASSERT_EQ(w.journal.ReadBySequence(3), 0);
  // Reading by sequence 3 reaches slot 3, which now holds record 11 and its 0x22 data.
  EXPECT_EQ(w.journal.GetHeader().sequence, 11u);
  EXPECT_EQ(w.buffer->data()[0], 0x22);
}

TEST(UserDataJournalTest, RefusedRecordsWriteNothing) {
  // Cases in order: sequence 0, an empty location, a location one byte over a brick, and a
  // location running past the disk end.
  const struct {
    std::uint64_t sequence;
    Extent location;
    ulo::ResultCode rc;
    const char* message;
  } cases[] = {
      {0, {kDataStart, 512}, ulo::result::kInvalidArgument, "cannot store record with invalid sequence value"},
      {2, {kDataStart, 0}, ulo::result::kInvalidArgument, "failed to set data location"},
      {2, {kDataStart, 4097}, ulo::result::kInvalidArgument, "record is invalid"},
      {2, {test::kDiskSize - 512, 1024}, ulo::result::kInvalidArgument, "record is invalid"},
  };
  for (const auto& c : cases) {
    JournalDisk disk;
    Writer<UserDataRecordV2> w(disk);
    streams::test::CapturingTracer tracer;
    const auto writes = disk.faulty->write_count();
    EXPECT_EQ(w.journal.StoreUserData(c.sequence, c.location), c.rc) << c.message;
    EXPECT_TRUE(tracer.Contains(c.message)) << c.message;
    // The write count is unchanged, so each refusal comes before any write reaches the stream.
    EXPECT_EQ(disk.faulty->write_count(), writes) << c.message;
  }
}

TEST(UserDataJournalTest, SyncDataIsAV2Record) {
  JournalDisk disk;
  Writer<UserDataRecordV2> v2(disk);
  bool stored = false;
  ASSERT_EQ(v2.journal.StoreSyncData(5, {kDataStart, 3 * 4096}, stored), 0);
  EXPECT_TRUE(stored);
  const auto header = UserDataRecordHeaderV2::Decode(disk.UserDataSlot(5) + 4096);
  EXPECT_EQ(header.recordType, kSyncDataRecord);
  // The test expects all ones here, the same data checksum the record test expects for SyncData.
  EXPECT_EQ(header.dataChecksum, 0xFFFFFFFFu);
  // 6144 bytes is one and a half bricks, so it is refused.
  EXPECT_EQ(v2.journal.StoreSyncData(6, {kDataStart, 6144}, stored), ulo::result::kInvalidArgument);

  JournalDisk other;
  Writer<UserDataRecordV1> v1(other);
  streams::test::CapturingTracer tracer;
  const auto writes = other.faulty->write_count();
  stored = true;
  ASSERT_EQ(v1.journal.StoreSyncData(5, {kDataStart, 3 * 4096}, stored), 0);
  // V1 has no SyncData. The call succeeds but clears stored and writes nothing, only tracing the
  // skip.
  EXPECT_FALSE(stored);
  EXPECT_EQ(other.faulty->write_count(), writes);
  EXPECT_TRUE(tracer.Contains("SyncData write was skipped for sequence: 5, extent: {0x0000000000100000:"));
}

TEST(UserDataJournalTest, CleanupWritesNoDataIntoEverySlotInOrder) {
  JournalDisk disk;
  // The 0xEE fill makes any byte that cleanup misses show up.
  std::memset(disk.UserDataSlot(0), 0xEE, 8 * kUserDataRecordSize);
  Writer<UserDataRecordV2> v2(disk);
  const auto before = disk.faulty->write_count();
  ASSERT_EQ(v2.journal.CleanupJournal(), 0);
  ASSERT_EQ(disk.faulty->write_count() - before, 8u);
  for (std::uint32_t slot = 0; slot < 8; ++slot)
    EXPECT_EQ(disk.faulty->writes()[before + slot].first_sector, (test::kUserDataJournal + slot * kUserDataRecordSize) / 512);
  const std::uint8_t header[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0x5E, 0x12, 0x6B, 0x3B};
  for (std::uint32_t slot = 0; slot < 8; ++slot) {
    std::vector<std::uint8_t> expected(kUserDataRecordSize, 0);
    std::memcpy(expected.data() + 4096, header, sizeof header);
    // Each V2 slot ends up zero except for the NoData header at offset 4096.
    EXPECT_EQ(std::memcmp(disk.UserDataSlot(slot), expected.data(), kUserDataRecordSize), 0) << slot;
  }

  JournalDisk old;
  std::memset(old.UserDataSlot(0), 0xEE, 8 * kUserDataRecordSize);
  Writer<UserDataRecordV1> v1(old);
  ASSERT_EQ(v1.journal.CleanupJournal(), 0);
  const std::vector<std::uint8_t> zeros(8 * kUserDataRecordSize, 0);
  // V1 cleanup zeroes all eight slots.
  EXPECT_EQ(std::memcmp(old.UserDataSlot(0), zeros.data(), zeros.size()), 0);
}

TEST(UserDataJournalTest, AStreamShorterThanOneSlotIsRefused) {
  // The stream is one 512-byte sector shorter than a record slot.
  JournalDisk disk(6, 1, kUserDataRecordSize - 512);
  streams::test::CapturingTracer tracer;
  Writer<UserDataRecordV2> w(disk);
  EXPECT_EQ(w.rc, ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("failed to initialize storage"));
}

}  // namespace
}  // namespace fde::disk_access_layer
