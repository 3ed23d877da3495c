/*
 * Tests the user-data journal scanners. A scanner walks the ring of records from a starting
 * sequence, marks each record's extent in a brick map, and writes the newest record's data back to
 * a data stream. ScannerSetup pairs a scanner with a V2 brick map and a recording data stream over
 * a JournalDisk, which is filled slot by slot with PutUserDataSlot and PutNoDataSlot. Each test
 * then runs Scan, ScanForRecovery or ScanForRecoveryDeprecated and checks the map, the recorded
 * writes and the trace. The cases cover a chain across the ring's wrap, an earlier lap told apart
 * from damage, torn newest records, SyncData extents, write-back cut at unencrypted areas,
 * cancellation and read failures.
 */
#include "disk_access_layer/user_data_journal_scanner.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "disk_access_layer/brick_map_v1.h"
#include "disk_access_layer/brick_map_v2.h"
#include "journal_disk.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::disk_access_layer {
namespace {

using test::JournalDisk;
using test::kDataStart;
using test::kParams;
using test::PutNoDataSlot;
using test::PutUserDataSlot;
using test::RecordingByteStream;

// At(s) puts each sequence one 4096-byte step further into the data region, and its 1000-byte
// length keeps records from overlapping.
constexpr std::uint64_t kBrick = 4096;
// The location of the record of sequence s in these tests: brick s of the data region.
Extent At(std::uint64_t s, std::uint64_t length = 1000) { return {kDataStart + s * kBrick, length}; }

// The scanner and the map each get their own buffer, one from the record type and one from
// BrickMapV2. A failed setup step is reported but does not stop the test.
template <class Scanner>
struct ScannerSetup {
  explicit ScannerSetup(JournalDisk& disk) : scanner(kParams, disk.streams) {
    std::shared_ptr<streams::IAlignedBuffer> buffer;
    EXPECT_EQ(Scanner::RecordType::CreateAlignedBuffer(kParams, buffer), 0);
    EXPECT_EQ(scanner.Initialize(buffer), 0);
    std::shared_ptr<streams::IAlignedBuffer> mapBuffer;
    EXPECT_EQ(BrickMapV2::CreateAlignedBuffer(kParams, mapBuffer), 0);
    EXPECT_EQ(map.Initialize(kParams, mapBuffer), 0);
  }
  // Passes the empty areas object for both area arguments and the recorder as the data target.
  // state is the brick state Scan marks; it is 1 unless a test passes 0.
  ulo::ResultCode Scan(std::uint64_t emwal, std::uint64_t& last, std::uint32_t state = 1) {
    return scanner.Scan(emwal, state, none, none, &data, map, last);
  }

  Scanner scanner;
  BrickMapV2 map;
  // Default-constructed. With it, the newest record is written back in one piece, as
  // ExpectSevenToNineReplayed checks.
  metadata::UnencryptedAreas none;
  // Keeps the offset and bytes of each write the scanner makes to the data region.
  RecordingByteStream data;
};

// Sequences 7, 8, 9 in slots 7, 0, 1 of the 8-slot ring; slot 2 holds NoData.
void LayOutSevenToNine(JournalDisk& disk, bool v1) {
  // V1 slots are simply zeroed. V2 slots get NoData headers written with their own checksums.
  for (std::uint32_t slot = 0; slot < 8; ++slot) {
    if (v1) {
      std::memset(disk.UserDataSlot(slot), 0, test::kUserDataRecordSize);
    } else {
      PutNoDataSlot(disk, slot);
    }
  }
  // Sequence s goes to slot s mod 8, so 8 and 9 wrap to slots 0 and 1. The fill bytes 0x77, 0x88
  // and 0x99 tell the records' data apart.
  PutUserDataSlot(disk, 7, 7, At(7), kUserDataRecord, 0x77, v1);
  PutUserDataSlot(disk, 0, 8, At(8), kUserDataRecord, 0x88, v1);
  PutUserDataSlot(disk, 1, 9, At(9), kUserDataRecord, 0x99, v1);
}

template <class Scanner>
void ExpectSevenToNineReplayed(bool v1) {
  JournalDisk disk;
  LayOutSevenToNine(disk, v1);
  ScannerSetup<Scanner> s(disk);
  std::uint64_t last = 0;
  // From 7 the scanner follows 8 and 9, stops at the NoData in slot 2, and reports 9 as last.
  ASSERT_EQ(s.Scan(7, last), 0);
  EXPECT_EQ(last, 9u);
  for (std::uint64_t seq : {7, 8, 9}) EXPECT_TRUE(s.map.IsExtentEncrypted(At(seq))) << seq;
  // Sequence 10 was never stored, so its extent must stay unmarked.
  EXPECT_TRUE(s.map.IsExtentNotEncrypted(At(10)));
  ASSERT_EQ(s.data.writes.size(), 1u);  // only the newest record is written back
  EXPECT_EQ(s.data.writes[0].offset, At(9).offset);
  EXPECT_EQ(s.data.writes[0].bytes, std::vector<std::uint8_t>(1000, 0x99));
}

TEST(UserDataJournalScannerTest, ReplaysTheChainAndWritesTheNewestBack) {
  ExpectSevenToNineReplayed<UserDataJournalScannerV2>(false);
  ExpectSevenToNineReplayed<UserDataJournalScannerV1>(true);
}

TEST(UserDataJournalScannerTest, ACleanJournalChangesNothing) {
  JournalDisk disk;
  for (std::uint32_t slot = 0; slot < 8; ++slot) PutNoDataSlot(disk, slot);
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  streams::test::CapturingTracer tracer;
  std::uint64_t last = 0;
  // Slot 5 holds NoData, so the scan ends at once: last stays 5 and nothing is marked.
  ASSERT_EQ(s.Scan(5, last), 0);
  EXPECT_EQ(last, 5u);
  EXPECT_EQ(s.map.GetEncryptedSize(), 0u);
  EXPECT_TRUE(tracer.Contains("Given brick map is already actual, no new records in UDWAL"));
  EXPECT_TRUE(tracer.Contains("Finishing UDWAL scanning, found empty record"));
}

TEST(UserDataJournalScannerTest, TheChainTellsAnEarlierLapFromDamage) {
  const struct {
    const char* name;
    std::uint64_t inSlotOfExpected;  // what the slot of sequence 12 (slot 4) holds
    ulo::ResultCode rc;
    const char* message;
  } cases[] = {
      {"earlier lap", 4, 0, "Finishing UDWAL scanning, found old record"},
      {"other slot", 3, ulo::result::kUnexpected, "Journal damage detected: sequence 3 is not in sync with 12"},
      {"ahead", 13, ulo::result::kUnexpected, "Journal damage detected: sequence 13 is greater than 12"},
  };
  // Sequence 12 belongs in slot 4. Finding 4 there (12 - 8) is the previous lap and a normal end.
  // Finding 3 belongs to another slot, and finding 13 runs ahead; both count as damage.
  for (const auto& c : cases) {
    JournalDisk disk;
    for (std::uint32_t slot = 0; slot < 8; ++slot) PutNoDataSlot(disk, slot);
    // Sequence 11 sits where it belongs, so slot 4 alone decides what follows it.
    PutUserDataSlot(disk, 3, 11, At(11));
    PutUserDataSlot(disk, 4, c.inSlotOfExpected, At(c.inSlotOfExpected));
    ScannerSetup<UserDataJournalScannerV2> s(disk);
    streams::test::CapturingTracer tracer;
    std::uint64_t last = 0;
    EXPECT_EQ(s.Scan(11, last), c.rc) << c.name;
    EXPECT_TRUE(tracer.Contains(c.message)) << c.name;
    // last is checked only on a clean end.
    if (c.rc == 0) {
      EXPECT_EQ(last, 11u);
    }
  }
}

TEST(UserDataJournalScannerTest, ATornNewestRecordIsLeftOut) {
  JournalDisk disk;
  LayOutSevenToNine(disk, false);
  disk.UserDataSlot(1)[3000] ^= 0xFF;  // beyond the location, still covered by the checksum
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  streams::test::CapturingTracer tracer;
  std::uint64_t last = 0;
  ASSERT_EQ(s.Scan(7, last), 0);
  // Record 9 is dropped, so the chain ends at 8. Extent 8 is marked, extent 9 is not, and nothing
  // at all is written back.
  EXPECT_EQ(last, 8u);
  EXPECT_TRUE(s.map.IsExtentNotEncrypted(At(9)));
  EXPECT_TRUE(s.map.IsExtentEncrypted(At(8)));
  EXPECT_TRUE(s.data.writes.empty());
  EXPECT_TRUE(tracer.Contains("Last record in UDWAL is invalid, nothing to do: UserDataRecordHeaderV2{9,"));
}

TEST(UserDataJournalScannerTest, ANewestSyncRecordMarksItsWholeExtent) {
  JournalDisk disk;
  for (std::uint32_t slot = 0; slot < 8; ++slot) PutNoDataSlot(disk, slot);
  // A three-brick SyncData record with sequence 2 is the only record in the ring.
  PutUserDataSlot(disk, 2, 2, {kDataStart, 3 * kBrick}, kSyncDataRecord);
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  streams::test::CapturingTracer tracer;
  std::uint64_t last = 0;
  ASSERT_EQ(s.Scan(2, last, 0), 0);  // brick state 0 marks as not encrypted
  s.map.SetExtentState({kDataStart + 3 * kBrick, kBrick}, 1);
  EXPECT_TRUE(s.map.IsExtentNotEncrypted({kDataStart, 3 * kBrick}));
  EXPECT_TRUE(s.data.writes.empty());
  // A SyncData record is not written back, and last is its own sequence.
  EXPECT_EQ(last, 2u);

  // Replays the 7 to 9 chain on the same disk with state 0, to check the trace line for marking as
  // not encrypted.
  LayOutSevenToNine(disk, false);
  ScannerSetup<UserDataJournalScannerV2> again(disk);
  ASSERT_EQ(again.Scan(7, last, 0), 0);
  EXPECT_TRUE(tracer.Contains(" as not encrypted"));
}

// The record's bytes go back only where no area lies: the part inside an area is skipped.
TEST(UserDataJournalScannerTest, TheNewestDataIsCutAtAreaBorders) {
  JournalDisk disk;
  for (std::uint32_t slot = 0; slot < 8; ++slot) PutNoDataSlot(disk, slot);
  // The area covers bytes 0x200 to 0x5FF of the record's 0x800-byte extent, leaving 0x200 bytes
  // before it and 0x200 after.
  const std::uint64_t areaStart = kDataStart + 0x200;
  PutUserDataSlot(disk, 1, 1, {kDataStart, 0x800});
  // Each byte holds its offset divided by 16, so the second write's first byte shows it came from
  // data offset 0x600.
  for (std::uint32_t i = 0; i < 0x800; ++i) disk.UserDataSlot(1)[i] = static_cast<std::uint8_t>(i >> 4);
  // The data changed after the record was stored, so the slot is sealed again to keep its
  // checksums valid.
  test::ResealUserDataSlot(disk, 1);

  metadata::UnencryptedAreasList list;
  ASSERT_EQ(list.append(metadata::UnencryptedArea(areaStart, 0x400, metadata::kCustomAreaType)), 0);
  metadata::UnencryptedAreas areas;
  ASSERT_EQ(areas.InitializeForRecovery(list), 0);
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  std::uint64_t last = 0;
  // Scan is called directly so that the areas go in the first area slot, with sequence 1 and state
  // 1.
  ASSERT_EQ(s.scanner.Scan(1, 1, areas, s.none, &s.data, s.map, last), 0);
  ASSERT_EQ(s.data.writes.size(), 2u);
  EXPECT_EQ(s.data.writes[0].offset, kDataStart);
  EXPECT_EQ(s.data.writes[0].bytes.size(), 0x200u);
  EXPECT_EQ(s.data.writes[1].offset, areaStart + 0x400);
  EXPECT_EQ(s.data.writes[1].bytes.size(), 0x200u);
  EXPECT_EQ(s.data.writes[1].bytes[0], static_cast<std::uint8_t>(0x600 >> 4));  // from the matching data offset
  // The whole extent is marked even though part of its data was not written back.
  EXPECT_TRUE(s.map.IsExtentEncrypted({kDataStart, 0x800}));
}

TEST(UserDataJournalScannerTest, SequenceZeroIsRefusedBeforeAnyRead) {
  JournalDisk disk;
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  const auto reads = disk.faulty->read_count();
  std::uint64_t last = 7;
  // Sequence 0 is refused with no read from the journal, and last keeps its input value of 7.
  EXPECT_EQ(s.Scan(0, last), ulo::result::kInvalidArgument);
  EXPECT_EQ(disk.faulty->read_count(), reads);
  EXPECT_EQ(last, 7u);
}

// ---- Recovery scans ----------------------------------------------------------------------

struct Recovery {
  ulo::ResultCode rc;
  UserDataRecoveryResult result;
  bool damaged = false;
};

template <class Scanner>
Recovery RunRecovery(ScannerSetup<Scanner>& s, std::uint64_t emwal, std::uint8_t cancel = 0) {
  Recovery r;
  const CancelFlag flag{cancel};
  r.rc = s.scanner.ScanForRecovery(emwal, flag, 1, s.map, r.result, r.damaged);
  return r;
}

TEST(UserDataJournalRecoveryTest, SweepsMarksAndHandsBackTheNewestData) {
  JournalDisk disk;
  LayOutSevenToNine(disk, false);
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  // Unlike Scan, recovery writes nothing to the data stream. It returns the newest record's offset
  // and bytes instead.
  Recovery r = RunRecovery(s, 7);
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(r.damaged);
  EXPECT_EQ(r.result.dataOffset, At(9).offset);
  ASSERT_EQ(r.result.data.size(), 1000u);
  EXPECT_EQ(r.result.data[999], 0x99);
  for (std::uint64_t seq : {7, 8, 9}) EXPECT_TRUE(s.map.IsExtentEncrypted(At(seq)));
  EXPECT_TRUE(s.data.writes.empty());
}

TEST(UserDataJournalRecoveryTest, DamageWithholdsTheData) {
  {  // one unreadable slot: the newest is still marked, its data withheld
    JournalDisk disk;
    LayOutSevenToNine(disk, false);
    ScannerSetup<UserDataJournalScannerV2> s(disk);
    disk.faulty->FailRead(disk.faulty->read_count() + 4);  // the header of slot 4
    Recovery r = RunRecovery(s, 7);
    ASSERT_EQ(r.rc, 0);
    // The failed read sets damaged without failing the scan, and record 9's extent is still
    // marked.
    EXPECT_TRUE(r.damaged);
    EXPECT_TRUE(r.result.data.empty());
    EXPECT_TRUE(s.map.IsExtentEncrypted(At(9)));
  }
  {  // the newest torn: no damage, nothing handed back, not marked
    JournalDisk disk;
    LayOutSevenToNine(disk, false);
    // Byte 10 lies in record 9's data, so its checksum fails and 9 is treated as torn rather than
    // as damage.
    disk.UserDataSlot(1)[10] ^= 1;
    ScannerSetup<UserDataJournalScannerV2> s(disk);
    Recovery r = RunRecovery(s, 7);
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(r.damaged);
    EXPECT_TRUE(r.result.data.empty());
    EXPECT_TRUE(s.map.IsExtentNotEncrypted(At(9)));
    EXPECT_TRUE(s.map.IsExtentEncrypted(At(8)));
  }
  {  // the newest is a SyncData record: its extent marked, nothing handed back
    JournalDisk disk;
    LayOutSevenToNine(disk, false);
    // Sequence 10 in slot 2 replaces the NoData that ended the chain, so the newest record becomes
    // a two-brick SyncData record.
    PutUserDataSlot(disk, 2, 10, {kDataStart + 16 * kBrick, 2 * kBrick}, kSyncDataRecord);
    ScannerSetup<UserDataJournalScannerV2> s(disk);
    Recovery r = RunRecovery(s, 7);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.result.data.empty());
    EXPECT_TRUE(s.map.IsExtentEncrypted({kDataStart + 16 * kBrick, 2 * kBrick}));
  }
}

TEST(UserDataJournalRecoveryTest, CancelAndTheDeprecatedList) {
  JournalDisk disk;
  LayOutSevenToNine(disk, false);
  ScannerSetup<UserDataJournalScannerV2> s(disk);
  streams::test::CapturingTracer tracer;
  const auto reads = disk.faulty->read_count();
  Recovery r = RunRecovery(s, 7, 1);
  EXPECT_EQ(r.rc, ulo::result::kOperationCancelled);
  EXPECT_TRUE(tracer.Contains("Failed to get record header list"));
  // Cancellation happens before any journal read.
  EXPECT_EQ(disk.faulty->read_count(), reads);

  ulo_px::vector_t<std::uint64_t> sequences;
  std::uint32_t badSlots = 0;
  const CancelFlag cancelled{1};
  // With the flag set, the deprecated scan still returns 0 but lists no sequences.
  ASSERT_EQ(s.scanner.ScanForRecoveryDeprecated(7, cancelled, sequences, badSlots), 0);
  EXPECT_TRUE(sequences.empty());

  const CancelFlag go{0};
  ASSERT_EQ(s.scanner.ScanForRecoveryDeprecated(0, go, sequences, badSlots), 0);
  const std::vector<std::uint64_t> listed(sequences.begin(), sequences.end());
  // One entry per slot in slot order, with 0 for NoData: slots 0 and 1 hold 8 and 9, and slot 7
  // holds 7.
  EXPECT_EQ(listed, (std::vector<std::uint64_t>{8, 9, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(badSlots, 0u);

  disk.UserDataSlot(3)[4096 + 28] = 7;        // type 7 with a stale header checksum
  disk.UserDataSlot(5)[4096] = 1;             // NoData claiming a sequence
  disk.faulty->FailRead(disk.faulty->read_count() + 6);
  // The count is added to. Starting from 5, the two altered slots and the failed read bring it to
  // 8.
  badSlots = 5;
  sequences.clear();
  ASSERT_EQ(s.scanner.ScanForRecoveryDeprecated(1, go, sequences, badSlots), 0);
  EXPECT_EQ(badSlots, 8u);
}

TEST(UserDataJournalRecoveryTest, V1SweepsTheSameWay) {
  JournalDisk disk;
  LayOutSevenToNine(disk, true);
  ScannerSetup<UserDataJournalScannerV1> s(disk);
  // V1's zeroed slots end the chain as V2's NoData headers do, so the sweep returns the same
  // offset and size.
  Recovery r = RunRecovery(s, 7);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.result.dataOffset, At(9).offset);
  EXPECT_EQ(r.result.data.size(), 1000u);
}

}  // namespace
}  // namespace fde::disk_access_layer
