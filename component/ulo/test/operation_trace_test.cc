/*
 * Checks the exact text written by trace::Function, trace::Operation and trace::DetailedOperation,
 * their streamed Line values, and the ULO_* check-and-return macros. Each test writes through the
 * fixture's tracer_ into its capture collector, then compares Bodies or Lines. Shapes swaps the
 * call-site line number for "#", so expectations read as prefix, tab, function name with "(#)",
 * then the event text. A Win32 error prints as a result code, a colon and the raw error, each in
 * eight hex digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "trace_capture.h"

namespace ulo {
namespace {

using trace::Code;
using trace::Win32;

class OperationTraceTest : public testing::CaptureTracerTest {
 protected:
  // The body with its line number replaced by "#", so that expectations do not depend
  // on where the statements sit in this file.
  std::vector<std::string> Shapes() {
    std::vector<std::string> out;
    for (std::string body : Bodies()) {
      // Only digits right after the first '(' are replaced, so "Open(42)\tBEGIN" becomes
      // "Open(#)\tBEGIN"; a body with no '(' or no digits there is kept as it is.
      const std::size_t open = body.find('(');
      std::size_t close = open + 1;
      while (close < body.size() && body[close] >= '0' && body[close] <= '9') ++close;
      if (open != std::string::npos && close > open + 1) body.replace(open + 1, close - open - 1, "#");
      out.push_back(body);
    }
    return out;
  }
};

TEST_F(OperationTraceTest, FiveEndingsByteForByte) {
  const trace::Function fn("fde::system::registry::Key::Open", tracer_.get());
  fn.Begin();
  // Each call writes one line: END shows the code, Failed writes "returned ... code, message:",
  // Note writes ": text", and ResultNote writes ", result code is" followed by its text.
  fn.End(ulo::result::kUnspecifiedError);
  fn.Failed(0x8000004B) << "RegOpenKeyExW failed for " << u"Software\\X";
  // Win32 error 5 becomes 0x80000045 here, while error 2 in ResultNote becomes 0x80010102; in
  // both, the raw error follows the colon.
  fn.Failed(Win32(5)) << "RegOpenKeyExW failed";
  fn.Note() << "Disk size " << 1024u << ", offset " << -3;
  fn.ResultNote(0x80010102) << "Value not found";
  fn.ResultNote(Win32(2)) << "RegCloseKey failed";
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          "fde_pdk\tfde::system::registry::Key::Open(#)\tBEGIN",
                          "fde_pdk\tfde::system::registry::Key::Open(#)\tEND: 0x8000004B",
                          "fde_pdk\tfde::system::registry::Key::Open(#) returned 0x8000004B code, message: "
                          "RegOpenKeyExW failed for Software\\X",
                          "fde_pdk\tfde::system::registry::Key::Open(#) returned 0x80000045:0x00000005 code, "
                          "message: RegOpenKeyExW failed",
                          "fde_pdk\tfde::system::registry::Key::Open(#): Disk size 1024, offset -3",
                          "fde_pdk\tfde::system::registry::Key::Open(#), result code is 0x80010102 Value not found",
                          "fde_pdk\tfde::system::registry::Key::Open(#), result code is 0x80010102:0x00000002 "
                          "RegCloseKey failed",
                      }));
}

TEST_F(OperationTraceTest, LineNumberIsTheCallSite) {
  const trace::Function fn("`anonymous-namespace'::GetDefaultPrecheckDataLocation", tracer_.get());
  // The captured line is that of the Note call, not of the Function's construction.
  const int line = __LINE__ + 1;
  fn.Note() << "here";
  ASSERT_EQ(Bodies().size(), 1u);
  EXPECT_EQ(Bodies()[0],
            "fde_pdk\t`anonymous-namespace'::GetDefaultPrecheckDataLocation(" + std::to_string(line) + "): here");
}

TEST_F(OperationTraceTest, ValueAppenders) {
  const trace::Function fn("N::F", tracer_.get());
  const std::uint8_t guid[16] = {0x34, 0x8F, 0x6A, 0x29, 0x42, 0x52, 0xB9, 0x43,
                                 0xA1, 0xC2, 0x57, 0xF5, 0x41, 0x84, 0xE2, 0xBD};
  const types::wstring_t framework(u"C:\\caf\u00E9");
  // UTF-16 text is written as UTF-8, so € becomes E2 82 AC and é becomes C3 A9. HexByte drops the
  // 0x when its second argument is false, Hex4 pads to four digits, and the GUID bytes appear in
  // array order, grouped 4-2-2-2-6.
  fn.Note() << "a" << std::string_view("b") << 'c' << u"\u20AC" << std::u16string_view(u"d") << framework << " "
            << Code(0) << " " << Win32(1223) << " " << trace::HexByte(0xAB) << trace::HexByte(7, false) << " "
            << trace::Hex4(0x1F) << " " << trace::Guid(guid) << " " << std::int64_t{-9} << " "
            << std::uint64_t{18446744073709551615u} << " " << std::string("std");
  ASSERT_EQ(Bodies().size(), 1u);
  const std::string body = Bodies()[0];
  EXPECT_EQ(body.substr(body.find(": ") + 2),
            "abc\xE2\x82\xAC" "dC:\\caf\xC3\xA9 0x00000000 0x800704C7:0x000004C7 0xAB07 0x001F "
            "348F6A29-4252-B943-A1C2-57F54184E2BD -9 18446744073709551615 std");
}

// Covers three failure paths and success: open gives 0x8000006A, ERROR_FILE_NOT_FOUND gives an
// info-level failure with 0x80010102, error 5 gives 0x80000045, and 0 writes no line.
ResultCode OpenLike(ITracer* tracer, bool open, std::uint32_t error) {
  const trace::Function fn("fde::system::registry::Key::Open", tracer);
  ULO_FAIL_IF(fn, open, 0x8000006A) << "Key already open";
  if (error == platform::ERROR_FILE_NOT_FOUND) {
    // Fail writes at the level it is given, here kInfo, while the macros write at error level, as
    // the ERR and INF tags checked below show.
    return fn.Fail(0x80010102, trace_level::kInfo) << "Key " << u"Software\\X" << " on " << Code(0x80000002u)
                                                   << " is not found";
  }
  ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegOpenKeyExW failed for " << u"Software\\X";
  return 0;
}

TEST_F(OperationTraceTest, CheckAndReturnHelpersOfAFunction) {
  EXPECT_EQ(static_cast<std::uint32_t>(OpenLike(tracer_.get(), true, 0)), 0x8000006Au);
  EXPECT_EQ(static_cast<std::uint32_t>(OpenLike(tracer_.get(), false, 2)), 0x80010102u);
  EXPECT_EQ(static_cast<std::uint32_t>(OpenLike(tracer_.get(), false, 5)), 0x80000045u);
  EXPECT_EQ(OpenLike(tracer_.get(), false, 0), 0);
  const auto lines = Lines();
  // Three lines, not four, because the successful call writes nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(testing::LevelOf(lines[0]), "ERR");
  EXPECT_EQ(testing::LevelOf(lines[1]), "INF");
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          "fde_pdk\tfde::system::registry::Key::Open(#) returned 0x8000006A code, message: Key already open",
                          "fde_pdk\tfde::system::registry::Key::Open(#) returned 0x80010102 code, message: Key "
                          "Software\\X on 0x80000002 is not found",
                          "fde_pdk\tfde::system::registry::Key::Open(#) returned 0x80000045:0x00000005 code, message: "
                          "RegOpenKeyExW failed for Software\\X",
                      }));
}

// Counts how often the streamed argument is evaluated, so the test can tell whether the failure
// text was built.
int g_evaluations = 0;
const char* Counted() {
  ++g_evaluations;
  return "counted";
}

ResultCode Operation(ITracer* tracer, ResultCode step, bool last_error_call) {
  trace::Operation op("fde::endpoint::DiskDeployment::DeployPrebootTest", tracer);
  // On a failing step the macro writes the failure line and returns that step's code, which END
  // then shows.
  ULO_RETURN_IF_FAILED(op, step) << "Step failed: " << Counted();
  if (last_error_call) {
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
    // The macro reads the last error set just above, giving 0x80000045 with raw error 5.
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, false) << "DeleteFileW failed";
  }
  op.Note() << "All steps done";
  // END shows the returned code, here 0x00000001, both on this path and on the two early returns.
  return op.Return(1);
}

TEST_F(OperationTraceTest, OperationWritesBeginAndEndWithTheReturnedCode) {
  g_evaluations = 0;
  EXPECT_EQ(Operation(tracer_.get(), 0, false), 1);
  EXPECT_EQ(g_evaluations, 0);  // the failure text is not built on success
  EXPECT_EQ(static_cast<std::uint32_t>(Operation(tracer_.get(), ulo::result::kInvalidArgument, false)),
            0x80000046u);
  EXPECT_EQ(g_evaluations, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(Operation(tracer_.get(), 0, true)), 0x80000045u);
  const std::string name = "fde_pdk\tfde::endpoint::DiskDeployment::DeployPrebootTest(#)";
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          name + "\tBEGIN",
                          name + ": All steps done",
                          name + "\tEND: 0x00000001",
                          name + "\tBEGIN",
                          name + " returned 0x80000046 code, message: Step failed: counted",
                          name + "\tEND: 0x80000046",
                          name + "\tBEGIN",
                          name + " returned 0x80000045:0x00000005 code, message: DeleteFileW failed",
                          name + "\tEND: 0x80000045",
                      }));
}

TEST_F(OperationTraceTest, FrequentOperationsTraceAt900AndAreFilteredAt800) {
  {
    trace::Operation op("N::Frequent", tracer_.get(), trace_level::kPrint);
    // At the default level, the BEGIN and END of a kPrint operation are dropped, but the failure
    // line is still written.
    op.Failed(0x8000004B) << "still traced at its own level";
  }
  EXPECT_EQ(Shapes(), std::vector<std::string>{"fde_pdk\tN::Frequent(#) returned 0x8000004B code, message: "
                                               "still traced at its own level"});
  SetLevel(900);
  {
    trace::Operation op("N::Frequent", tracer_.get(), trace_level::kPrint);
  }
  // After SetLevel(900), BEGIN and END get through. Lines then holds the earlier failure plus
  // those two, and the BEGIN at index 1 carries the PRN tag.
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(testing::LevelOf(lines[1]), "PRN");
}

TEST_F(OperationTraceTest, GlobalTracerIsUsedWithoutAnExplicitOne) {
  test::SetGlobalTracer(tracer_.get());
  {
    // Without an explicit tracer the Function takes the global one; IsTraced is true for 800 and
    // false for 801 at the fixture's level.
    trace::Function fn("N::UsesGlobal");
    fn.Note() << "via global";
    EXPECT_TRUE(fn.IsTraced(800));
    EXPECT_FALSE(fn.IsTraced(801));
  }
  test::SetGlobalTracer(nullptr);
  // Made after the global tracer was cleared, it has no tracer, so its Note is dropped and nothing
  // counts as traced.
  trace::Function none("N::NoTracer");
  none.Note() << "dropped";
  EXPECT_FALSE(none.IsTraced(0));
  EXPECT_EQ(Shapes(), std::vector<std::string>{"fde_pdk\tN::UsesGlobal(#): via global"});
}

TEST_F(OperationTraceTest, OperationKeepsItsTracerWhenTheGlobalOneIsCleared) {
  // Holds the collector so the captured lines stay readable after the tracer's last reference
  // goes.
  auto keep_sink = InterfaceRef<testing::MemoryCollector>(collector_);
  test::SetGlobalTracer(tracer_.get());
  {
    // Takes its own reference to the global tracer at construction, so END is still written after
    // both the global slot and tracer_ are cleared.
    trace::Operation op("N::Shutdown");
    test::SetGlobalTracer(nullptr);
    tracer_.reset();  // the operation's reference is the last one now
  }
  EXPECT_EQ(Shapes(), (std::vector<std::string>{"fde_pdk\tN::Shutdown(#)\tBEGIN", "fde_pdk\tN::Shutdown(#)\tEND: 0x00000000"}));
}

// Text after BEGIN and after the END code; BEGIN when asked for (or at construction with
// details); no END without a BEGIN, nor after ReturnWithoutEnd; a failure sets the result.
TEST_F(OperationTraceTest, DetailedOperationCarriesTextAfterBeginAndEnd) {
  {
    trace::DetailedOperation op("N::Parse", tracer_.get());
    op.Note() << "before begin";
    op.Begin() << " From disk object @ " << 7u;
    // EndSuffix calls accumulate in order, so " Filesystem: café, id 2" and " done" both follow
    // the END code.
    op.EndSuffix() << " Filesystem: " << types::wstring_t(u"caf\u00E9") << ", id " << std::uint64_t{2};
    op.EndSuffix() << std::string(" done");
    op.Return(0);
  }
  {
    // The lambda supplies the text after BEGIN, here " Path: 'a'".
    trace::DetailedOperation op("N::Copy", tracer_.get(), [](trace::Line& out) { out << " Path: '" << u"a" << "'"; });
    // Fail writes the failure line, then END with the mapped code; the cast discards the returned
    // code.
    static_cast<void>(op.Fail(Win32(5)) << "CopyFileW failed");
  }
  {
    trace::DetailedOperation never("N::Quiet", tracer_.get());
    never.Note() << "no entry or exit line";
  }
  {
    trace::DetailedOperation answered("N::Answer", tracer_.get());
    answered.Begin();
    answered.ReturnWithoutEnd(0);
  }
  EXPECT_EQ(Shapes(), (std::vector<std::string>{
                          "fde_pdk\tN::Parse(#): before begin",
                          "fde_pdk\tN::Parse(#)\tBEGIN From disk object @ 7",
                          "fde_pdk\tN::Parse(#)\tEND: 0x00000000 Filesystem: caf\xC3\xA9, id 2 done",
                          "fde_pdk\tN::Copy(#)\tBEGIN Path: 'a'",
                          "fde_pdk\tN::Copy(#) returned 0x80000045:0x00000005 code, message: CopyFileW failed",
                          "fde_pdk\tN::Copy(#)\tEND: 0x80000045",
                          "fde_pdk\tN::Quiet(#): no entry or exit line",
                          "fde_pdk\tN::Answer(#)\tBEGIN",
                      }));
}

}  // namespace
}  // namespace ulo
