/*
 * Tests the boot log kept in the preboot log stream. Sector 0 holds a masked header with a
 * signature, a second field, a write position and a read position, and the remaining sectors form
 * a ring. CreateBootLog writes only the header, and AppendToBootLog adds text without moving the
 * read position. ReadBootLog returns the ring without consuming it, cutting the text at the first
 * NUL. CollectLastBootLog returns the unread bytes as raw text and moves the read position up to
 * the write position. The file also checks header refusals, stream failures, the writer wrapper
 * and how log lines are escaped for tracing.
 */
#include "boot/image/boot_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/image/boot_log_capacity.h"
#include "boot/image/boot_log_appender.h"
#include "boot/image/boot_log_format.h"
#include "boot/image/boot_log_trace_text.h"
#include "boot/image/boot_log_writer.h"
#include "golden_bytes.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;
using streams::test::FaultInjectingSectorStream;
using streams::test::MemorySectorStream;

// s = 512, N = 5: a ring of K = 2,048 bytes in area sectors 1 to 4.
constexpr std::uint64_t kRingSectors = 5;
// K = (5 − 1) × 512 = 2,048, because sector 0 holds the header.
constexpr std::uint64_t kCapacity = 2048;

struct LogDisk {
  std::shared_ptr<MemorySectorStream> memory;
  metadata::BootStreamSet set;

  // The log stream is a 5-sector in-memory stream with 512-byte sectors.
  explicit LogDisk(std::uint64_t sectors = kRingSectors) : memory(std::make_shared<MemorySectorStream>(sectors, 512, 9)) {
    set.prebootLog = memory;
  }

  BootLogHeader Header() const {
    // The mask is removed from a copy, so reading the header never changes the disk.
    std::vector<std::uint8_t> sector(memory->bytes().begin(), memory->bytes().begin() + 512);
    ToggleBootLogMask(sector);
    return DecodeBootLogHeader(std::span(sector).first<kBootLogHeaderFieldsSize>());
  }
  void SetHeader(const BootLogHeader& header) {
    // The sector is unmasked in place, encoded, then masked again, so bytes past the header fields
    // return to their stored form.
    ToggleBootLogMask(memory->sector(0));
    EncodeBootLogHeader(header, memory->sector(0).first<kBootLogHeaderFieldsSize>());
    ToggleBootLogMask(memory->sector(0));
  }
};

// Text whose every byte says where it was written: position P holds a letter chosen by P,
// with no NUL in it.
std::string Positions(std::uint64_t from, std::uint64_t to) {
  std::string text;
  // Each byte depends on its absolute log position, so an expected slice such as Positions(1024,
  // 3000) matches only the bytes written at those positions.
  for (std::uint64_t p = from; p < to; ++p) text.push_back(static_cast<char>('A' + (p * 7 + p / 26) % 26));
  return text;
}

// The copy takes size() bytes, so embedded NULs survive the comparison.
std::string AsStd(const ulo::types::string_t& text) { return std::string(text.data(), text.size()); }

TEST(BootLog, NewHeaderSectorMatchesGoldenBytes) {
  LogDisk disk;
  // Sector 1 is filled beforehand to show that creating the log leaves the ring bytes alone.
  std::memset(disk.memory->sector(1).data(), 0x77, 512);
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  EXPECT_EQ(disk.memory->write_calls(), 1u);  // the header only; the ring is left as it was
  EXPECT_EQ(disk.memory->sector(1)[0], 0x77);
  const std::vector<std::uint8_t> sector(disk.memory->sector(0).begin(), disk.memory->sector(0).end());
  EXPECT_EQ(test::ToGoldenHex(sector), test::ToGoldenHex(test::ReadGoldenHex("boot_log_header.hex")));
}

TEST(BootLog, AreasWithoutARingFailEveryOperation) {
  struct Case {
    std::uint64_t sectors;
    std::uint16_t sectorSize;
    const char* line;  // nullptr: none
  };
  // With 0 sectors there is no header sector and nothing is traced. With 1 sector the header fits
  // but no ring remains. With 16-byte sectors, sector 0 is smaller than the header fields.
  const Case cases[] = {
      {0, 512, nullptr},
      {1, 512, "Boot log has zero capacity"},
      {4, 16, "cannot hold its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    auto memory = std::make_shared<MemorySectorStream>(c.sectors, c.sectorSize, 0);
    CapturingTracer tracer;
    std::uint32_t capacity = 0;
    EXPECT_EQ(boot_log_private::CalculateCapacity(*memory, &capacity), ulo::result::kInvalidSize);
    if (c.line == nullptr) {
      EXPECT_TRUE(tracer.lines().empty());
    } else {
      EXPECT_TRUE(tracer.Contains(c.line));
    }
    metadata::BootStreamSet set;
    set.prebootLog = memory;
    ulo::types::string_t text;
    EXPECT_EQ(CreateBootLog(memory), ulo::result::kInvalidSize);
    EXPECT_EQ(ReadBootLog(set, &text), ulo::result::kInvalidSize);
    EXPECT_EQ(CollectLastBootLog(set, &text), ulo::result::kInvalidSize);
    // None of the refused operations wrote to the stream.
    EXPECT_EQ(memory->write_calls(), 0u);
  }
  std::uint32_t capacity = 0;
  // The smallest working layout used here: 5 sectors of 512 bytes give the 2,048-byte ring.
  EXPECT_EQ(boot_log_private::CalculateCapacity(MemorySectorStream(kRingSectors, 512), &capacity), 0);
  EXPECT_EQ(capacity, kCapacity);
}

TEST(BootLog, NewLogReadsEmptyAndIsNotRewrittenByACollect) {
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  const std::vector<std::uint8_t> before = disk.memory->bytes();
  // The string starts out non-empty, so an empty result shows the call overwrote it.
  ulo::types::string_t text("stale", 5);
  CapturingTracer tracer;
  ASSERT_EQ(ReadBootLog(disk.set, &text), 0);
  EXPECT_TRUE(text.empty());
  text.assign("stale", 5);
  ASSERT_EQ(CollectLastBootLog(disk.set, &text), 0);
  EXPECT_TRUE(text.empty());
  // A collect with nothing unread leaves every byte on disk as it was, header included.
  EXPECT_EQ(disk.memory->bytes(), before);
  EXPECT_FALSE(tracer.Contains("overflow"));
}

TEST(BootLog, WrappedRingGivesTheWholeSectorsNotYetReused) {
  // 3,000 bytes into a ring of 2,048: the sector holding byte 3,000 (area sector 2) is
  // partly new, so positions 1,024 to 2,999 are what remain: sectors 3 and 4, then sector 1
  // and the first 440 bytes of sector 2.
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  ASSERT_EQ(AppendToBootLog(*disk.memory, Positions(0, 1000)), 0);
  ASSERT_EQ(AppendToBootLog(*disk.memory, Positions(1000, 3000)), 0);
  // The two appends add up to a write position of 3,000, while the read position stays 0.
  EXPECT_EQ(disk.Header(), (BootLogHeader{kBootLogSignature, 0, 3000, 0}));

  CapturingTracer tracer;
  ulo::types::string_t text;
  ASSERT_EQ(ReadBootLog(disk.set, &text), 0);
  // 3,000 − 1,024 = 1,976 bytes.
  EXPECT_EQ(text.size(), 1976u);
  EXPECT_EQ(AsStd(text), Positions(1024, 3000));
  EXPECT_TRUE(tracer.Contains("): An overflow detected in the boot log, only last messages will be parsed..."));
  EXPECT_TRUE(tracer.Contains("): Some messages in boot log lost due to overflow between reads"));
  EXPECT_EQ(disk.Header().readPosition, 0u);  // not consumed
}

TEST(BootLog, ConsumingReadsStartAfterThePreviousOne) {
  struct Case {
    std::uint64_t write, read;
    std::uint64_t from;
    bool overflow;
  };
  // The expected starts follow one rule: the later of R and W − K rounded up to a multiple of 512.
  // For 3,000/1,000 that is max(1,000, 1,024) = 1,024, and overflow is reported because R lies
  // below it. For 3,000/1,500 the start is R itself.
  const Case cases[] = {
      {3000, 1000, 1024, true},   // what was unread is partly overwritten
      {3000, 1500, 1500, false},
      {4096, 0, 2048, true},      // exactly two turns: the whole ring
      {2048, 0, 0, false},        // exactly one turn: nothing lost yet
      {2048, 2048, 2048, false},  // nothing new
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.write << "/" << c.read);
    LogDisk disk;
    ASSERT_EQ(CreateBootLog(disk.memory), 0);
    ASSERT_EQ(AppendToBootLog(*disk.memory, Positions(0, c.write)), 0);
    // After the append, the read position is overwritten to stand in for reads done earlier.
    disk.SetHeader({kBootLogSignature, 0, c.write, c.read});

    CapturingTracer tracer;
    ulo::types::string_t text;
    ASSERT_EQ(CollectLastBootLog(disk.set, &text), 0);
    EXPECT_EQ(AsStd(text), Positions(c.from, c.write));
    EXPECT_EQ(tracer.Contains("only last messages will be collected..."), c.overflow);
    // A collect moves the read position up to the write position.
    EXPECT_EQ(disk.Header(), (BootLogHeader{kBootLogSignature, 0, c.write, c.write}));

    // Without consuming, the whole ring counts: overflow exactly when W exceeds K.
    tracer.Clear();
    ASSERT_EQ(ReadBootLog(disk.set, &text), 0);
    EXPECT_EQ(tracer.Contains("only last messages will be parsed..."), c.write > kCapacity);
  }
}

TEST(BootLog, AppendCollectAppendCollect) {
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  ASSERT_EQ(AppendToBootLog(*disk.memory, "first boot\r\n"), 0);
  ulo::types::string_t text;
  ASSERT_EQ(CollectLastBootLog(disk.set, &text), 0);
  EXPECT_EQ(AsStd(text), "first boot\r\n");
  ASSERT_EQ(AppendToBootLog(*disk.memory, "second boot\r\n"), 0);
  ASSERT_EQ(CollectLastBootLog(disk.set, &text), 0);
  EXPECT_EQ(AsStd(text), "second boot\r\n");
  ASSERT_EQ(ReadBootLog(disk.set, &text), 0);
  EXPECT_EQ(AsStd(text), "first boot\r\nsecond boot\r\n");
  // The appender never moves the read position.
  ASSERT_EQ(AppendToBootLog(*disk.memory, "x"), 0);
  // 12 bytes for "first boot\r\n" plus 13 for "second boot\r\n" give 25, the read position after
  // the second collect; the one-byte append then moves only the write position, to 26.
  EXPECT_EQ(disk.Header().readPosition, 25u);
  EXPECT_EQ(disk.Header().writePosition, 26u);
}

TEST(BootLog, ForeignOrInconsistentHeadersAreRefusedAndLeftAlone) {
  struct Case {
    BootLogHeader header;
    ulo::ResultCode result;
  };
  // A read position past the write position is an inconsistent header. A different signature
  // value, or 1 in the second field, is foreign.
  const Case cases[] = {
      {{kBootLogSignature, 0, 10, 11}, ulo::result::kInvalidState},
      {{0x424F4F55, 0, 10, 0}, ulo::result::kInvalidSignature},
      {{kBootLogSignature, 1, 10, 0}, ulo::result::kInvalidSignature},
  };
  for (const Case& c : cases) {
    LogDisk disk;
    ASSERT_EQ(CreateBootLog(disk.memory), 0);
    disk.SetHeader(c.header);
    const std::vector<std::uint8_t> before = disk.memory->bytes();
    CapturingTracer tracer;
    ulo::types::string_t text("kept", 4);
    EXPECT_EQ(CollectLastBootLog(disk.set, &text), c.result);
    EXPECT_EQ(ReadBootLog(disk.set, &text), c.result);
    // A refused call leaves the caller's string as it was.
    EXPECT_EQ(AsStd(text), "kept");
    EXPECT_TRUE(tracer.Contains("Boot log header corrupted"));
    EXPECT_TRUE(tracer.Contains("cannot get text from boot log"));
    EXPECT_TRUE(tracer.Contains("Cannot get text from boot log"));
    // Refused headers are not repaired; the disk keeps its bytes.
    EXPECT_EQ(disk.memory->bytes(), before);
  }
  // An unmasked header is foreign too.
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  // The mask is toggled on the disk itself, so the stored header is no longer masked.
  ToggleBootLogMask(disk.memory->sector(0));
  ulo::types::string_t text;
  EXPECT_EQ(ReadBootLog(disk.set, &text), ulo::result::kInvalidSignature);
}

TEST(BootLog, NulBytesEndTheParsedTextButAreCollected) {
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  // 14 bytes with a NUL after "before".
  const std::string written("before\0after\r\n", 14);
  ASSERT_EQ(AppendToBootLog(*disk.memory, written), 0);
  ulo::types::string_t text;
  ASSERT_EQ(ReadBootLog(disk.set, &text), 0);
  EXPECT_EQ(AsStd(text), "before");
  // Collect returns the raw bytes, NUL and all, while ReadBootLog above stops at the NUL.
  ASSERT_EQ(CollectLastBootLog(disk.set, &text), 0);
  EXPECT_EQ(AsStd(text), written);
}

TEST(BootLog, FailedHeaderUpdateLeavesTheTextToBeCollectedAgain) {
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  ASSERT_EQ(AppendToBootLog(*disk.memory, "line\r\n"), 0);
  auto faulty = std::make_shared<FaultInjectingSectorStream>(disk.memory);
  // The header update is the only write a collect makes, and it is the first write through this
  // wrapper, so it fails.
  faulty->FailWrite(0);
  metadata::BootStreamSet set;
  set.prebootLog = faulty;
  CapturingTracer tracer;
  ulo::types::string_t text;
  EXPECT_EQ(CollectLastBootLog(set, &text), FaultInjectingSectorStream::kInjectedFailure);
  EXPECT_TRUE(tracer.Contains("Could not update boot log header"));
  // Because the header update failed, the read position stays 0 and the same text can be collected
  // again.
  EXPECT_EQ(disk.Header().readPosition, 0u);
  ASSERT_EQ(CollectLastBootLog(set, &text), 0);
  EXPECT_EQ(AsStd(text), "line\r\n");
  // "line\r\n" is 6 bytes long.
  EXPECT_EQ(disk.Header().readPosition, 6u);

  // A sector that cannot be read fails the read with the stream's code.
  faulty->FailRead(faulty->read_count() + 1);
  // The append goes straight to the memory stream, so the failure armed above can only hit the
  // read below. That failure is set one read past the current count, so it lands after the first
  // read.
  ASSERT_EQ(AppendToBootLog(*disk.memory, "more\r\n"), 0);
  EXPECT_EQ(ReadBootLog(set, &text), FaultInjectingSectorStream::kInjectedFailure);
  EXPECT_TRUE(tracer.Contains("Could not read boot log sector"));
}

TEST(BootLogWriter, WrapperIsInitializedOnceAndCloseNeedsCreate) {
  auto memory = std::make_shared<MemorySectorStream>(kRingSectors, 512, 9);
  BootLogWriterWrapper wrapper(true);
  ASSERT_EQ(wrapper.Initialize(memory), 0);
  // A second Initialize is refused with kAlreadyDone.
  EXPECT_EQ(wrapper.Initialize(memory), ulo::result::kAlreadyDone);
  EXPECT_EQ(wrapper.writer()->Close(), ulo::result::kInvalidState);
  ASSERT_EQ(wrapper.writer()->Create(), 0);
  EXPECT_EQ(wrapper.writer()->Close(), 0);
  // Close works only after Create; closing twice, or before any Create, answers kInvalidState.
  EXPECT_EQ(wrapper.writer()->Close(), ulo::result::kInvalidState);
}

TEST(BootLogAppender, WritesOnlyThroughTheMaskAndRefusesAForeignArea) {
  LogDisk disk;
  ASSERT_EQ(CreateBootLog(disk.memory), 0);
  ASSERT_EQ(AppendToBootLog(*disk.memory, "abc"), 0);
  // Text is stored XORed with the mask.
  EXPECT_EQ(disk.memory->sector(1)[0], 'a' ^ kBootLogMask);
  // The append reads the sector, changes only the bytes it writes and writes the sector back, so
  // byte 3 keeps the zero it had.
  EXPECT_EQ(disk.memory->sector(1)[3], 0);  // read-modify-write: the rest of the sector is as found

  LogDisk blank;
  // An area that was never created has no valid header, so the append fails before any write.
  EXPECT_EQ(AppendToBootLog(*blank.memory, "abc"), ulo::result::kInvalidSignature);
  EXPECT_EQ(blank.memory->write_calls(), 0u);
}

}  // namespace
}  // namespace fde::boot

namespace fde::boot {
namespace {

TEST(BootLogTraceText, ControlBytesCannotStartARecordOfTheirOwn) {
  using namespace std::string_view_literals;
  // Lines end at CRLF, so the lone CR inside the second line does not end it.
  const std::string_view text = "ok line\r\n12:00:00.000\t1\tERR\tfde_pdk\tforged\rx\0y\\z\x7F\r\nlast"sv;
  std::vector<std::string> lines;
  ForEachBootLogLineForTrace(text, [&](std::string line) { lines.push_back(std::move(line)); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ok line");
  // Tabs, the lone CR, NUL, backslash and DEL become \xNN, so the forged tab-separated record
  // stays inside one escaped line.
  EXPECT_EQ(lines[1], "12:00:00.000\\x091\\x09ERR\\x09fde_pdk\\x09forged\\x0Dx\\x00y\\x5Cz\\x7F");
  // A last line with no line ending is still delivered.
  EXPECT_EQ(lines[2], "last");
  lines.clear();
  ForEachBootLogLineForTrace("one\n", [&](std::string line) { lines.push_back(std::move(line)); });
  // A bare LF also ends a line, and no empty line follows the final one.
  EXPECT_EQ(lines, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace fde::boot
