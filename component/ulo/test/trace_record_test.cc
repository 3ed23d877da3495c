/*
 * Tests how TraceRecord builds a record body and hands it to a tracer. FakeTracer answers
 * GetRecordBuffer with realloc blocks and stores each committed body. Build runs one fill function
 * against it at level 700 and returns the body, so each append can be checked byte for byte. Later
 * tests cover refused levels, growth, failed growth and commit on stack unwinding. The last test
 * sends a grown record through a real tracer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/ulo/util/trace/trace_record.h"
#include "trace_capture.h"

namespace ulo {
namespace {

// A tracer that lends plain heap blocks, remembers the level of every request and keeps
// the committed bodies; growth can be made to fail.
class FakeTracer final : public ITracer {
 public:
  // There is no reference counting: the fake lives on the stack, and AddRef and Release always
  // return 1.
  std::uint32_t AddRef() noexcept override { return 1; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(InterfaceId, void**) noexcept override { return static_cast<std::int32_t>(0x80000001u); }

  std::int32_t GetRecordBuffer(TraceLevel level, char** body, std::uint32_t size) noexcept override {
    requests.push_back(level);
    // A null body pointer is a query: one code is returned if the level passes the threshold,
    // another if it does not. No block is given in either case.
    if (body == nullptr) return level <= threshold ? 0x80000079 : 0x8000007A;
    // A first request above the threshold is refused. A growth request with an existing block is
    // not checked against the threshold.
    if (*body == nullptr && level > threshold) return static_cast<std::int32_t>(0x8000004Bu);
    if (*body != nullptr && fail_growth) {
      // Failed growth frees the old block and nulls the caller's pointer, so the record is left
      // with nothing to commit.
      std::free(*body);
      *body = nullptr;
      return static_cast<std::int32_t>(0x80000041u);
    }
    *body = static_cast<char*>(std::realloc(*body, size));
    return 0;
  }
  std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept override {
    // Copies the body out before freeing it, so tests can read it after the record is gone.
    committed.emplace_back(body, size);
    std::free(body);
    return 0;
  }

  TraceLevel threshold = 800;
  bool fail_growth = false;
  std::vector<TraceLevel> requests;
  std::vector<std::string> committed;
};

std::string Build(void (*fill)(TraceRecord&)) {
  FakeTracer tracer;
  {
    TraceEntry entry(&tracer, 700);
    TraceRecord record(entry);
    fill(record);
    record.Commit();
  }
  // The first committed body, or "<dropped>" if nothing was committed.
  return tracer.committed.empty() ? "<dropped>" : tracer.committed.front();
}

TEST(TraceRecordTest, AppendsWriteExactBytes) {
  struct Case {
    const char* name;
    void (*fill)(TraceRecord&);
    std::string expected;
  };
  const Case cases[] = {
      {"number zero", [](TraceRecord& r) { r.AppendNumber(0, 10, 1, 0); }, "0"},
      {"number width fill", [](TraceRecord& r) { r.AppendNumber(0x1F, 16, 6, '.'); }, "....1F"},
      {"binary", [](TraceRecord& r) { r.AppendNumber(5, 2, 1, 0); }, "101"},
      {"result zero", [](TraceRecord& r) { r.AppendResult(0); }, "0x00000000"},
      {"result code", [](TraceRecord& r) { r.AppendResult(0x8000004B); }, "0x8000004B"},
      {"signed negative", [](TraceRecord& r) { r.AppendSigned(-5, 1, 0); }, "-5"},
      {"signed width on digits", [](TraceRecord& r) { r.AppendSigned(-5, 3, '0'); }, "-005"},
      {"signed minimum",
       [](TraceRecord& r) { r.AppendSigned(std::numeric_limits<std::int64_t>::min(), 1, 0); },
       "-9223372036854775808"},
      {"decimal", [](TraceRecord& r) { r.AppendDecimal(97); }, "97"},
      {"unsigned", [](TraceRecord& r) { r.AppendUnsigned(4294967295u); }, "4294967295"},
      {"win32 error", [](TraceRecord& r) { r.AppendWin32Error(5); }, "0x80000045:0x00000005"},
      {"win32 error unmapped", [](TraceRecord& r) { r.AppendWin32Error(1223); }, "0x800704C7:0x000004C7"},
      {"hex byte prefix", [](TraceRecord& r) { r.AppendHexByte(10, true); }, "0x0A"},
      {"hex byte bare", [](TraceRecord& r) { r.AppendHexByte(10, false); }, "0A"},
      {"hex4", [](TraceRecord& r) { r.AppendHex4(31); }, "0x001F"},
      {"guid in storage order",
       [](TraceRecord& r) {
         const std::uint8_t g[16] = {0x54, 0x3D, 0x13, 0x05, 0x31, 0x21, 0x1C, 0x43,
                                     0x98, 0x47, 0xE0, 0x65, 0xA7, 0xB8, 0xB5, 0x4C};
         // The 16 bytes are printed in array order, grouped 4-2-2-2-6.
         r.AppendGuid(g);
       },
       "543D1305-3121-1C43-9847-E065A7B8B54C"},
      {"utf16 two bytes", [](TraceRecord& r) { r.AppendUtf16(u"\u00E9"); }, "\xC3\xA9"},
      {"utf16 three bytes", [](TraceRecord& r) { r.AppendUtf16(u"\u20AC"); }, "\xE2\x82\xAC"},
      {"utf16 surrogates unit by unit",
       [](TraceRecord& r) { r.AppendUtf16(u"\U0001F600"); },
       "\xED\xA0\xBD\xED\xB8\x80"},
      {"null texts", [](TraceRecord& r) { r.AppendString(nullptr).AppendUtf16(nullptr).AppendString("x"); }, "x"},
      {"uint64 max", [](TraceRecord& r) { r.AppendUint64(18446744073709551615ull); }, "18446744073709551615"},
      {"uint64 zero", [](TraceRecord& r) { r.AppendUint64(0); }, "0"},
      {"byte list",
       [](TraceRecord& r) {
         const std::uint8_t b[] = {0x2A, 0x0F, 0xE0};
         r.AppendByteList(b, b + 3, 3, 0);
       },
       "{0x2A, 0x0F, 0xE0}"},
      {"byte list empty", [](TraceRecord& r) { r.AppendByteList(nullptr, nullptr, 0, 0); }, "{ }"},
      {"byte list cut at the limit",
       [](TraceRecord& r) {
         const std::uint8_t b[] = {1, 2, 3};
         // A limit of 2 prints two of the three bytes, then "...".
         r.AppendByteList(b, b + 3, 2, 0);
       },
       "{0x01, 0x02, ...}"},
      {"byte list with line breaks",
       [](TraceRecord& r) {
         const std::uint8_t b[] = {1, 2, 3};
         // The last argument breaks the line after every second byte.
         r.AppendByteList(b, b + 3, 3, 2);
       },
       "{0x01, 0x02,\n0x03}"},
      {"date-time", [](TraceRecord& r) { r.AppendDateTime(2024, 0, 5, 13, 7, 9, 123, 0); }, "2024.01.05-13:07:09,123,000"},
      {"date-time default",
       [](TraceRecord& r) {
         struct {
           int year = 1601, month = 0, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0, reserved = 0;
         } d;
         r.AppendDateTime(d);
       },
       "1601.01.01-00:00:00,000,000"},
      {"chained", [](TraceRecord& r) { r.AppendString("fde_pdk\t").AppendString("A::B(").AppendDecimal(12).AppendString(")"); },
       "fde_pdk\tA::B(12)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.fill), c.expected) << c.name;
}

TEST(TraceRecordTest, RefusedLevelAndNullTracerGiveEmptyEntries) {
  FakeTracer tracer;
  TraceEntry refused(&tracer, 900);
  // 900 is above the fake's threshold of 800, so the entry gets no block.
  EXPECT_TRUE(refused.IsEmpty());
  EXPECT_TRUE(TraceEntry(nullptr, 0).IsEmpty());
  {
    // Appending to an empty record never asks for a new block, at any level.
    TraceRecord record(refused);
    record.AppendString("text");
    EXPECT_EQ(record.length(), 0u);
  }
  // The only request is the entry's own. The record made from an empty entry never asked for
  // growth.
  EXPECT_EQ(tracer.requests, std::vector<TraceLevel>{900});
  EXPECT_TRUE(tracer.committed.empty());
}

TEST(TraceRecordTest, GrowthAsksAtLevel1000AndKeepsTheBody) {
  FakeTracer tracer;
  const std::string big(700, 'a');
  {
    TraceEntry entry(&tracer, 700);
    TraceRecord record(entry);
    // 5 + 700 bytes outgrow the first block. Growth asks for 1024 bytes at level 1000, which the
    // fake does not check against the threshold.
    record.AppendString("head:").AppendString(big.c_str());
    EXPECT_EQ(record.capacity(), 1024u);
  }
  EXPECT_EQ(tracer.requests, (std::vector<TraceLevel>{700, 1000}));
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], "head:" + big);
}

TEST(TraceRecordTest, FailedGrowthDropsTheWholeRecord) {
  FakeTracer tracer;
  tracer.fail_growth = true;
  {
    TraceEntry entry(&tracer, 700);
    TraceRecord record(entry);
    // The second append needs growth, which fails. The text already written and the later "after"
    // are all lost.
    record.AppendString("kept?").AppendString(std::string(600, 'b').c_str()).AppendString("after");
  }
  EXPECT_TRUE(tracer.committed.empty());
}

TEST(TraceRecordTest, ExceptionWhileBuildingStillCommitsWhatWasBuilt) {
  FakeTracer tracer;
  try {
    TraceEntry entry(&tracer, 700);
    TraceRecord record(entry);
    record.AppendString("partial");
    // Unwinding destroys the record, and its destructor commits what was appended so far.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(tracer.committed, std::vector<std::string>{"partial"});
}

class TraceRecordLineTest : public testing::CaptureTracerTest {};

TEST_F(TraceRecordLineTest, GrownRecordIsPrintedInFullAsAny) {
  const std::string big(600, 'z');
  {
    TraceEntry entry(tracer_.get(), 700);
    ASSERT_FALSE(entry.IsEmpty());
    TraceRecord record(entry);
    // The body outgrows the first block, so the line shows the level of the growth request, 1000,
    // printed as ANY, rather than 700.
    record.AppendString("fde_pdk\t").AppendString(big.c_str());
    record.Commit();
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::LevelOf(lines[0]), "ANY");
  EXPECT_EQ(testing::BodyOf(lines[0]), "fde_pdk\t" + big);
}

}  // namespace
}  // namespace ulo
