/*
 * Tests the trace digest and the BEGIN/END markers framing a precheck log.
 * CalculateTraceDigestWrapper yields eight uppercase hex digits, which the tests check against
 * fixed values and against a second SHA-1 computed with OpenSSL over kTraceDigestConstant followed
 * by the file's bytes. LogMarkers traces the begin marker when it is constructed, and the end
 * marker with the digest on its first End() only. Most tests read the fixture's tracer_ lines; the
 * last one installs a tracer that writes the log file itself, so each END digest covers the
 * earlier output.
 */
#include "compat_probe/source/log_markers.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "component/ulo/rtl/malloc_allocator.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/test/tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "program_folder.h"

namespace {

using compat_probe::testing::ReadBytes;
using compat_probe::testing::WriteBytes;
using LogMarkersTest = compat_probe::testing::ProgramFolderTest;

// The exact first line LogMarkers traces: compared whole in the marker test and counted in the
// two-run log.
constexpr char kBeginMarker[] = "========== BEGIN PRECHECK LOG ==========";

// The digest text recomputed with another SHA-1: OpenSSL over the constant and the bytes.
std::string IndependentDigestText(const std::string& log_bytes) {
  // The message is the constant followed by the log bytes, hashed in one SHA-1 call.
  std::string message(kTraceDigestConstant.begin(), kTraceDigestConstant.end());
  message += log_bytes;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  char text[9];
  // Only the first four digest bytes are printed, each as two uppercase digits, so a byte below
  // 0x10 keeps its zero: 08 CA DD FC gives "08CADDFC". The nine chars of text hold eight digits
  // plus the NUL.
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
  return text;
}

TEST_F(LogMarkersTest, DigestOfKnownLogs) {
  std::string big;
  // 200000 bytes is three 64 KiB pieces (196608) plus 3392 bytes, so reading ends on a partial
  // piece. Since 7 is odd, i*7+3 runs through all 256 byte values.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  struct Case {
    std::string bytes;
    const char* digest;  // computed apart with Python's hashlib
  };
  const Case cases[] = {
      {"line one\r\nline two\r\n", "08CADDFC"},  // a leading zero stays
      {"", "F0ECF6D9"},
      {big, "82D9C83F"},  // more than one 64 KiB piece
  };
  for (const Case& c : cases) {
    WriteBytes(folder_ / "compat_probe.log", c.bytes);
    // The size is streamed on failure to tell the cases apart.
    EXPECT_EQ(CalculateTraceDigestWrapper(u"compat_probe.log"), c.digest) << c.bytes.size();
    EXPECT_EQ(IndependentDigestText(c.bytes), c.digest);
  }
}

TEST_F(LogMarkersTest, MissingLogIsCreatedAndDigestedEmpty) {
  // A missing log is created and digested as empty, giving the same text as the "" case above.
  EXPECT_EQ(CalculateTraceDigestWrapper(u"compat_probe.log"), "F0ECF6D9");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "compat_probe.log"));
}

TEST_F(LogMarkersTest, ChangedByteChangesTheDigest) {
  WriteBytes(folder_ / "compat_probe.log", "line one\r\nline two\r\n");
  const std::string before = CalculateTraceDigestWrapper(u"compat_probe.log");
  WriteBytes(folder_ / "compat_probe.log", "line one\r\nline twO\r\n");
  EXPECT_NE(CalculateTraceDigestWrapper(u"compat_probe.log"), before);
}

TEST_F(LogMarkersTest, MarkersAreBareRecordsAndEndIsWrittenOnce) {
  WriteBytes(folder_ / "compat_probe.log", "line one\r\nline two\r\n");
  LogMarkers markers(u"compat_probe.log");
  // Both calls return 0, but only the first traces an END line, so exactly two lines follow.
  EXPECT_EQ(markers.End(), 0);
  EXPECT_EQ(markers.End(), 0);
  const std::vector<std::string> lines = tracer_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kBeginMarker);
  EXPECT_EQ(lines[1], "========== END PRECHECK LOG 08CADDFC ==========");
}

TEST_F(LogMarkersTest, UnreadableLogGivesPlaceholderDigest) {
  // A directory under the log's name makes the open fail; End still returns 0, prints XXXXXXXX and
  // traces the failure once.
  std::filesystem::create_directory(folder_ / "compat_probe.log");
  LogMarkers markers(u"compat_probe.log");
  EXPECT_EQ(markers.End(), 0);
  EXPECT_TRUE(tracer_.Contains("========== END PRECHECK LOG XXXXXXXX =========="));
  EXPECT_EQ(tracer_.Count(" Could not calculate trace digest"), 1u);
  EXPECT_TRUE(tracer_.Contains("fde_pdk\tCalculateTraceDigestWrapper("));
  EXPECT_TRUE(tracer_.Contains("code, message: Could not open trace file"));
}

// The program's own tracer writing the log file: two runs appended to one log, each framed
// by its markers; each END digest covers the whole file before its own line.
TEST_F(LogMarkersTest, TwoRunsInOneLogEachEndCoversAllBefore) {
  // The fixture's tracer is taken away so each run installs its own file tracer; it is put back at
  // the end.
  ulo::test::SetGlobalTracer(nullptr);
  for (int run = 0; run < 2; ++run) {
    ulo::ITracer* raw = nullptr;
    ASSERT_EQ(ulo::test::Tracer::Create(&raw), 0);
    auto tracer = ulo::InterfaceRef<ulo::ITracer>::Adopt(raw);
    auto allocator = ulo::InterfaceRef<ulo::IAllocator>::Adopt(ulo::MallocAllocator::Create());
    static_cast<ulo::test::Tracer*>(raw)->SetAllocator(allocator.get());
    ASSERT_EQ(ulo::test::ConfigureTracer({"--trace_level=800", "--trace_target=compat_probe.log"}), 0);
    ulo::test::SetGlobalTracer(raw);
    ASSERT_EQ(ulo::test::ApplyTraceConfig(raw), 0);
    {
      LogMarkers markers(u"compat_probe.log");
      const ulo::trace::Function fn("RunBody");
      fn.Note() << "run " << run;
      markers.End();
      markers.End();
    }
    ulo::test::SetGlobalTracer(nullptr);
    // The shared collector is reset between runs, so the second run sets up its target afresh and
    // appends to the same file.
    ulo::test::TraceConfig::Instance().collector.reset();
  }

  const std::string log = ReadBytes(folder_ / "compat_probe.log");
  std::size_t begins = 0;
  for (std::size_t at = log.find(kBeginMarker); at != std::string::npos; at = log.find(kBeginMarker, at + 1)) ++begins;
  EXPECT_EQ(begins, 2u);
  std::size_t ends = 0;
  const std::string end_head = "========== END PRECHECK LOG ";
  for (std::size_t at = log.find(end_head); at != std::string::npos; at = log.find(end_head, at + 1)) {
    ++ends;
    // rfind finds the line break before the END line, and +2 steps past it. The substring is every
    // byte written before that line, including the earlier run's.
    const std::size_t line_start = log.rfind("\r\n", at) + 2;
    // The eight digits follow "END PRECHECK LOG ".
    EXPECT_EQ(log.substr(at + end_head.size(), 8), IndependentDigestText(log.substr(0, line_start)));
  }
  EXPECT_EQ(ends, 2u);
  ulo::test::SetGlobalTracer(&tracer_);
}

}  // namespace
