/*
 * Tests the test tracer end to end. CaptureTracerTest checks the line prefix, threshold, query
 * calls, level names and interface queries against the in-memory collector. TraceConfigTest covers
 * the option parser: ConfigureTracer fills the TraceConfig singleton, StartTracer applies it to a
 * new tracer, and file targets are read back from the temporary app folder once the collector is
 * reset. The singleton carries over between tests, so TearDown clears its collector, formatter and
 * level.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/ulo/rtl/query_interface_cast.h"
#include "component/ulo/util/test/tracer.h"
#include "component/ulo/util/trace/trace_record.h"
#include "platform/path_resolver.h"
#include "platform/thread.h"
#include "trace_capture.h"

namespace ulo {
namespace {

using testing::BodyOf;
using testing::LevelOf;

void WriteRecord(ITracer* tracer, TraceLevel level, const char* text) {
  TraceEntry entry(tracer, level);
  // An empty entry means the level was refused, so no record is built.
  if (entry.IsEmpty()) return;
  TraceRecord record(entry);
  record.AppendString(text);
  record.Commit();
}

class TracerTest : public testing::CaptureTracerTest {};

TEST_F(TracerTest, LinePrefixIsLocalTimeThreadIdAndLevelName) {
  WriteRecord(tracer_.get(), 700, "fde_pdk\tX::Y(1)\tBEGIN");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string tid = std::to_string(platform::GetCurrentThreadId());
  // The prefix is local HH:MM:SS.mmm, the calling thread's id and a 3-letter level name, each
  // followed by a tab.
  const std::regex prefix("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}\t" + tid + "\tINF\t");
  EXPECT_TRUE(std::regex_search(lines[0], prefix)) << lines[0];
  EXPECT_EQ(BodyOf(lines[0]), "fde_pdk\tX::Y(1)\tBEGIN");
}

TEST_F(TracerTest, ThresholdLetsThroughUpToItsLevel) {
  SetLevel(800);
  WriteRecord(tracer_.get(), 800, "debug");
  WriteRecord(tracer_.get(), 900, "print");
  // With threshold 800, 800 and 300 pass and 900 is dropped, so two lines come out in call order.
  WriteRecord(tracer_.get(), 300, "error");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(LevelOf(lines[0]), "DBG");
  EXPECT_EQ(BodyOf(lines[0]), "debug");
  EXPECT_EQ(LevelOf(lines[1]), "ERR");
}

TEST_F(TracerTest, QueryCallAnswersWithoutABlock) {
  SetLevel(800);
  // A null body pointer only asks whether the level passes. The answer differs at 800 and 801 and
  // is given without writing a line.
  EXPECT_EQ(static_cast<std::uint32_t>(tracer_->GetRecordBuffer(800, nullptr, 0)), 0x80000079u);
  EXPECT_EQ(static_cast<std::uint32_t>(tracer_->GetRecordBuffer(801, nullptr, 0)), 0x8000007Au);
  char* body = nullptr;
  // A real request above the threshold is refused, and body stays null.
  EXPECT_EQ(static_cast<std::uint32_t>(tracer_->GetRecordBuffer(801, &body, 512)), 0x8000004Bu);
  EXPECT_EQ(body, nullptr);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(TracerTest, LevelNames) {
  const std::pair<TraceLevel, const char*> names[] = {
      {0, "NON"},   {100, "ALW"}, {200, "CRT"}, {300, "ERR"}, {400, "DNG"},  {500, "WRN"},
      {600, "IMP"}, {700, "INF"}, {800, "DBG"}, {900, "PRN"}, {1000, "ANY"}, {750, "???"}};
  for (const auto& [level, name] : names) EXPECT_STREQ(test::TraceLevelName(level), name) << level;
}

TEST_F(TracerTest, LongestPrefixFitsItsRoom) {
  char room[test::TraceLineFormatter::kPrefixRoom];
  const std::uint32_t length = test::TraceLineFormatter::FormatPrefix(room, sizeof(room), 750);
  EXPECT_LE(length, 28u);
  EXPECT_EQ(std::string(room + length - 5, 5), "\t???\t");
  char small[10];
  // A 10-byte room is too small for the prefix, so FormatPrefix throws rather than cutting it
  // short.
  EXPECT_THROW(test::TraceLineFormatter::FormatPrefix(small, sizeof(small), 700), std::out_of_range);
}

TEST_F(TracerTest, QueryInterfaceAnswersByInterfaceId) {
  void* out = reinterpret_cast<void*>(1);
  // An unknown interface id returns an error code and also sets out to null.
  EXPECT_EQ(static_cast<std::uint32_t>(tracer_->QueryInterface(0x12345678, &out)), 0x80000001u);
  EXPECT_EQ(out, nullptr);
  // Querying with an id of 0 and with the default argument must give the same configuration
  // interface. Querying back must return the original tracer.
  auto config = query_interface_cast<ITracerConfig>(tracer_.get(), 0);
  auto same = query_interface_cast<ITracerConfig>(tracer_.get());
  auto tracer = query_interface_cast<ITracer>(config.get());
  EXPECT_EQ(config.get(), same.get());
  EXPECT_EQ(tracer.get(), tracer_.get());
}

// ---- Configuration ---------------------------------------------------------------------

class TraceConfigTest : public testing::TempMachineTest {
 protected:
  void SetUp() override {
    TempMachineTest::SetUp();
    std::filesystem::create_directories(root_ / "app");
    // Relative log names from --trace_target resolve against this folder, which is root_/app on
    // the host.
    ASSERT_TRUE(platform::SetCurrentDirectoryW(u"\\app"));
  }
  void TearDown() override {
    test::TraceConfig& config = test::TraceConfig::Instance();
    // The configuration singleton outlives each test, so it is cleared before the next one reads
    // it.
    config.collector.reset();
    config.formatter.reset();
    config.level = 0;
    TempMachineTest::TearDown();
  }

  // A fresh tracer configured as at start-up.
  InterfaceRef<ITracer> StartTracer() {
    ITracer* raw = nullptr;
    EXPECT_EQ(test::Tracer::Create(&raw), 0);
    auto tracer = InterfaceRef<ITracer>::Adopt(raw);
    auto allocator = InterfaceRef<IAllocator>::Adopt(MallocAllocator::Create());
    query_interface_cast<ITracerConfig>(tracer)->SetAllocator(allocator.get());
    EXPECT_EQ(test::ApplyTraceConfig(tracer.get()), 0);
    return tracer;
  }

  std::string ReadHostFile(const std::string& name) {
    // Binary mode keeps the \r\n line ends that the file sink writes.
    std::ifstream in(root_ / "app" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(TraceConfigTest, LevelOptionIsReadAsWholeUnsignedDecimal) {
  const std::pair<const char*, TraceLevel> cases[] = {
      {"--trace_level=800", 800}, {"--trace_level=abc", 0},  {"--trace_level=", 0},
      {"--trace_level=80x", 0},   {"--trace_level= 700", 700}, {"--trace_level=4294967296", 0},
  };
  for (const auto& [option, level] : cases) {
    EXPECT_EQ(test::ConfigureTracer({option, "--trace_target=console"}), 0);
    EXPECT_EQ(test::TraceConfig::Instance().level, level) << option;
  }
  // Without a level option, the level goes back to 0.
  EXPECT_EQ(test::ConfigureTracer({"--trace_target=console"}), 0);
  EXPECT_EQ(test::TraceConfig::Instance().level, 0u);
}

TEST_F(TraceConfigTest, LettersInTheLevelMeanNoLog) {
  ASSERT_EQ(test::ConfigureTracer({"--trace_level=high", "--trace_target=quiet.log"}), 0);
  auto tracer = StartTracer();
  WriteRecord(tracer.get(), 300, "error");
  WriteRecord(tracer.get(), 700, "info");
  tracer.reset();
  test::TraceConfig::Instance().collector.reset();
  // Level 0 lets nothing through, not even the error at 300.
  EXPECT_EQ(ReadHostFile("quiet.log"), "");
}

TEST_F(TraceConfigTest, ConsoleTargetIsCaseSensitive) {
  ASSERT_EQ(test::ConfigureTracer({"--trace_level=800", "--trace_target=console"}), 0);
  EXPECT_NE(dynamic_cast<test::ConsoleTraceCollector*>(test::TraceConfig::Instance().collector.get()), nullptr);
  // Leaving out --trace_target also gives the console.
  ASSERT_EQ(test::ConfigureTracer({"--trace_level=800"}), 0);
  EXPECT_NE(dynamic_cast<test::ConsoleTraceCollector*>(test::TraceConfig::Instance().collector.get()), nullptr);

  ASSERT_EQ(test::ConfigureTracer({"--trace_level=800", "--trace_target=Console"}), 0);
  // Only the exact text "console" picks the console. "Console" is taken as a file name and created
  // in the app folder.
  EXPECT_NE(dynamic_cast<test::FileTraceCollector*>(test::TraceConfig::Instance().collector.get()), nullptr);
  EXPECT_TRUE(std::filesystem::exists(root_ / "app" / "Console"));
}

TEST_F(TraceConfigTest, BufferingOptionIsAFlagPrefix) {
  // The whole argument is not a known option, but starting with the flag is enough to turn
  // buffering off.
  ASSERT_EQ(test::ConfigureTracer({"--trace_use_no_buffering_please"}), 0);
  auto* console = dynamic_cast<test::ConsoleTraceCollector*>(test::TraceConfig::Instance().collector.get());
  ASSERT_NE(console, nullptr);
  EXPECT_FALSE(console->buffered());
}

TEST_F(TraceConfigTest, FileSinkAppendsAcrossTracerLifetimesWithCrLf) {
  for (const char* text : {"first run", "second run"}) {
    ASSERT_EQ(test::ConfigureTracer({"--trace_level=800", "--trace_target=compat_probe.log"}), 0);
    auto tracer = StartTracer();
    WriteRecord(tracer.get(), 700, text);
    WriteRecord(tracer.get(), 900, "not traced");
    tracer.reset();
    // Each run opens the same file again and appends to it. The 900 record is dropped at threshold
    // 800.
    test::TraceConfig::Instance().collector.reset();  // closes the file, as at process exit
  }
  const std::string log = ReadHostFile("compat_probe.log");
  const std::regex expected(
      "^[0-9:.]{12}\t[0-9]+\tINF\tfirst run\r\n"
      "[0-9:.]{12}\t[0-9]+\tINF\tsecond run\r\n$");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(TraceConfigTest, FileSinkEndsShortAndLongLinesAlike) {
  ASSERT_EQ(test::ConfigureTracer({"--trace_level=800", "--trace_target=long.log"}), 0);
  auto tracer = StartTracer();
  // Around the size up to which a line and its end are written together; only the line ends
  // are judged (a record that outgrows its first buffer has its own level name).
  const std::string long_text(1100, 'x'), edge_text(990, 'y');
  for (const std::string& text : {std::string("short"), edge_text, long_text, std::string("after")})
    WriteRecord(tracer.get(), 700, text.c_str());
  tracer.reset();
  test::TraceConfig::Instance().collector.reset();
  const std::string log = ReadHostFile("long.log");
  // The records of 990 and 1100 units may outgrow their first buffer, so any three capitals are
  // allowed as their level name.
  const std::regex expected("^[0-9:.]{12}\t[0-9]+\tINF\tshort\r\n"
                            "[0-9:.]{12}\t[0-9]+\t[A-Z]{3}\ty{990}\r\n"
                            "[0-9:.]{12}\t[0-9]+\t[A-Z]{3}\tx{1100}\r\n"
                            "[0-9:.]{12}\t[0-9]+\tINF\tafter\r\n$");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(TraceConfigTest, LinesFromManyThreadsNeverInterleave) {
  ASSERT_EQ(test::ConfigureTracer({"--trace_level=800", "--trace_target=threads.log"}), 0);
  auto tracer = StartTracer();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&tracer, t] {
      const std::string text = "writer " + std::to_string(t) + " " + std::string(100, static_cast<char>('a' + t));
      // 4 threads each write 100 records, and each record is one whole line.
      for (int i = 0; i < 100; ++i) WriteRecord(tracer.get(), 700, text.c_str());
    });
  }
  for (std::thread& writer : writers) writer.join();
  tracer.reset();
  test::TraceConfig::Instance().collector.reset();
  std::istringstream log(ReadHostFile("threads.log"));
  // getline splits at \n and leaves the \r on each line. Only a line written in one piece matches.
  const std::regex line_shape("^[0-9:.]{12}\t[0-9]+\tINF\twriter ([0-3]) (a{100}|b{100}|c{100}|d{100})\r$");
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    ASSERT_TRUE(std::regex_match(line, line_shape)) << line;
  }
  // 4 writers times 100 records give 400 lines.
  EXPECT_EQ(lines, 400);
}

TEST_F(TraceConfigTest, UnwritableLogFolderFailsToPrepare) {
  try {
    // The subfolder does not exist, so creating the file sink throws while the options are
    // applied.
    test::ConfigureTracer({"--trace_level=800", "--trace_target=missing\\compat_probe.log"});
    FAIL() << "no exception";
  } catch (const test::FileTraceCollector::CreateFileError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetResultCode()), 0x80010103u);  // path not found
    EXPECT_EQ(e.line(), 551);
    EXPECT_STREQ(e.file(), "component\\ulo\\include\\component\\ulo\\util\\test\\tracer");
  }
}

// A tracer without the configuration interface.
class BareTracer final : public SingleInterfaceObject<ITracer> {
 public:
  // Both calls always fail. Only the ITracer interface is offered, with no configuration
  // interface.
  std::int32_t GetRecordBuffer(TraceLevel, char**, std::uint32_t) noexcept override { return -1; }
  std::int32_t CommitRecord(char*, std::uint32_t) noexcept override { return -1; }
  ~BareTracer() override = default;
};

TEST_F(TraceConfigTest, ApplyToATracerWithoutConfigurationThrows) {
  ASSERT_EQ(test::ConfigureTracer({"--trace_level=800"}), 0);
  auto bare = InterfaceRef<ITracer>::Adopt(new BareTracer());
  try {
    // The query for the configuration interface fails and throws. A null tracer, by contrast,
    // returns 0.
    test::ApplyTraceConfig(bare.get());
    FAIL() << "no exception";
  } catch (const BadQueryInterfaceException& e) {
    EXPECT_EQ(e.line(), 20);
    EXPECT_STREQ(e.file(), "component\\ulo\\include\\component\\ulo\\rtl\\query_interface_cast");
  }
  EXPECT_EQ(test::ApplyTraceConfig(nullptr), 0);
}

TEST(TracerStartupTest, FailureTextsGoIntoTheMessage) {
  CheckResultFailedException prepare("f", 1, ulo::result::kPathNotFound);
  test::AppendPrepareTracerFailure(prepare);
  // Each helper sets a fixed text on the exception's message, and the result code passed in does
  // not appear in it.
  EXPECT_EQ(std::u16string(prepare.message().c_str()), u"failed to prepare tracer");
  CheckResultFailedException init("f", 1, ulo::result::kInterfaceNotSupported);
  test::AppendInitializeTracerFailure(init);
  EXPECT_EQ(std::u16string(init.message().c_str()), u"failed to initialize tracer");
}

}  // namespace
}  // namespace ulo
