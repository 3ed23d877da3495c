/*
 * Tests State, which holds the pre-boot phase, an optional defragStartType, a Report and an
 * optional precheckDataLocation, and saves them as JSON through StateTree and WriteStateJson. In
 * the written JSON every scalar is a string, the indent is four spaces, and empty optional fields
 * and empty lists are omitted. Load parses and checks the whole file before touching the object,
 * then replays the report through Report's own Add calls. Save writes the new content to a ".bak"
 * file first, removes the old file, then renames the backup into place. The test-only saveStepHook
 * can halt Save after any of those steps to simulate a crash. Load reads the backup only when the
 * main file is missing.
 */
#include "compat_probe/source/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include "program_folder.h"

namespace {

using compat_probe::testing::ReadBytes;
using compat_probe::testing::WriteBytes;
using StateTest = compat_probe::testing::ProgramFolderTest;
using ulo::types::wstring_t;


// Copies a wstring_t into std::u16string so gtest can compare and print it.
std::u16string Std(const wstring_t& s) { return std::u16string(s.data(), s.size()); }

// Every escape the writer knows, a control character, DEL and the Latin-1 range written as
// bytes, a character above 0xFF and one above U+FFFF.
const char16_t kAwkwardText[] = u"q\"b\\s/\b\f\n\r\t\x01 \u00E9\u00FF\x7F\u0100\U0001F600.";

constexpr char kAwkwardStateFile[] =
    "{\n"
    "    \"defragStartType\": \"3\",\n"
    "    \"prebootTestsState\": \"2\",\n"
    "    \"issues\": [\n"
    "        {\n"
    "            \"level\": \"1\",\n"
    "            \"description\": \"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\\u0001 \xE9\xFF\x7F\\u0100\\uD83D\\uDE00.\"\n"
    "        },\n"
    "        {\n"
    "            \"level\": \"4\",\n"
    "            \"description\": \"Previous run was crashed.\"\n"
    "        }\n"
    "    ],\n"
    "    \"info\": [\n"
    "        \"Compat Probe 1.0\",\n"
    "        \"Start time: 2026-12-12 13:00:00 +0000\"\n"
    "    ],\n"
    "    \"tokens\": [\n"
    "        {\n"
    "            \"result\": \"1\",\n"
    "            \"description\": \"Token A\"\n"
    "        }\n"
    "    ],\n"
    "    \"precheckDataLocation\": \"C:\\\\ProgramData\\\\compat_probe\"\n"
    "}\n";

// Sets every field and every report list, so the saved file exercises each key the writer knows.
void FillAwkwardState(State& state) {
  state.defragStartType = 3;
  state.prebootTestsState = 2;
  state.report.AddCompatibilityIssue(1, kAwkwardText);
  state.report.AddCompatibilityIssue(4, u"Previous run was crashed.");
  state.report.AddInformationLine(u"Compat Probe 1.0");
  state.report.AddInformationLine(u"Start time: 2026-12-12 13:00:00 +0000");
  state.report.AddTokenTestResult(1, u"Token A");
  state.precheckDataLocation = wstring_t(u"C:\\ProgramData\\compat_probe");
}

// A save that completes leaves no ".bak" behind. The trace count of 2 is one note from
// FillAwkwardState and one from Load's replay.
TEST_F(StateTest, SavedFileIsTheWritersBytesAndLoadsBackUnchanged) {
  State state(u"compat_probe.state");
  FillAwkwardState(state);
  ASSERT_EQ(state.Save(), 0);
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe.state"), kAwkwardStateFile);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "compat_probe.state.bak"));

  State loaded(u"compat_probe.state");
  ASSERT_EQ(loaded.Load(), 0);
  EXPECT_EQ(loaded.defragStartType, 3);
  EXPECT_EQ(loaded.prebootTestsState, 2);
  ASSERT_EQ(loaded.report.issues().size(), 2u);
  EXPECT_EQ(Std(loaded.report.issues()[0].description), kAwkwardText);
  EXPECT_EQ(loaded.report.issues()[1].level, 4);
  ASSERT_EQ(loaded.report.information().size(), 2u);
  EXPECT_EQ(Std(loaded.report.information()[1]), u"Start time: 2026-12-12 13:00:00 +0000");
  ASSERT_EQ(loaded.report.tokens().size(), 1u);
  EXPECT_EQ(loaded.report.tokens()[0].result, 1);
  ASSERT_TRUE(loaded.precheckDataLocation.has_value());
  EXPECT_EQ(Std(*loaded.precheckDataLocation), u"C:\\ProgramData\\compat_probe");
  // Loading replays the report through its own operations, so the trace shows it again.
  EXPECT_EQ(tracer_.Count("): Found compatibility issue: \r\nPrevious run was crashed."), 2u);
}

// Where property_tree's own writer can produce the file (8-bit text, every character up to
// 0xFF), its bytes and ours are the same.
TEST(StateJsonTest, LayoutMatchesThePropertyTreeWriter) {
  // Only characters up to 0xFF, which property_tree's narrow writer can express, so its output can
  // serve as the reference.
  const std::string latin1 = "q\"b\\s/\b\f\n\r\t\x01 \xE9\xFF\x7F.";
  boost::property_tree::ptree narrow;
  narrow.put("defragStartType", "4");
  boost::property_tree::ptree issues;
  for (const char* level : {"1", "3"}) {
    boost::property_tree::ptree issue;
    issue.put("level", level);
    issue.put("description", latin1);
    issues.push_back({"", issue});
  }
  narrow.add_child("issues", issues);
  boost::property_tree::ptree info;
  info.push_back({"", boost::property_tree::ptree("one")});
  narrow.add_child("info", info);
  narrow.put("precheckDataLocation", "C:\\Data");
  std::ostringstream expected;
  // The true argument asks for pretty output: four-space indent and a trailing newline, the layout
  // WriteStateJson must match byte for byte.
  boost::property_tree::write_json(expected, narrow, true);

  compat_probe::StateTree wide;
  const auto widen = [](const std::string& s) {
    std::u16string out;
    // The unsigned char cast keeps bytes like 0xE9 at U+00E9; a signed char would widen to a value
    // near 0xFFFF.
    for (const char c : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
  };
  // Children are pushed in the same order as the ptree's puts, because both writers emit keys in
  // insertion order.
  wide.push_back({u"defragStartType", compat_probe::StateTree(u"4")});
  compat_probe::StateTree wide_issues;
  for (const char16_t* level : {u"1", u"3"}) {
    compat_probe::StateTree issue;
    issue.push_back({u"level", compat_probe::StateTree(level)});
    issue.push_back({u"description", compat_probe::StateTree(widen(latin1))});
    // An empty key makes the child an array element, matching the ptree layout above.
    wide_issues.push_back({u"", issue});
  }
  wide.push_back({u"issues", wide_issues});
  compat_probe::StateTree wide_info;
  wide_info.push_back({u"", compat_probe::StateTree(u"one")});
  wide.push_back({u"info", wide_info});
  wide.push_back({u"precheckDataLocation", compat_probe::StateTree(u"C:\\Data")});

  EXPECT_EQ(compat_probe::WriteStateJson(wide), expected.str());
}

// Even the default phase 0 is written, while an unset defragStartType, an empty report and a
// missing data folder produce no keys.
TEST_F(StateTest, BareStateHoldsOnlyThePhase) {
  State state(u"compat_probe.state");
  ASSERT_EQ(state.Save(), 0);
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe.state"), "{\n    \"prebootTestsState\": \"0\"\n}\n");
}

// With neither the file nor a backup, Load succeeds and resets the object: phase 3 goes back to 0
// and defragStartType is cleared. Load does not create the file.
TEST_F(StateTest, NoFileIsAFreshState) {
  State state(u"compat_probe.state");
  state.prebootTestsState = 3;
  state.defragStartType = 2;
  ASSERT_EQ(state.Load(), 0);
  EXPECT_EQ(state.prebootTestsState, 0);
  EXPECT_FALSE(state.defragStartType.has_value());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "compat_probe.state"));
}

TEST_F(StateTest, AcceptedFiles) {
  struct Case {
    const char* bytes;
    std::int32_t phase;
    std::optional<std::int32_t> start_type;
    std::u16string first_info;
  };
  const Case cases[] = {
      {"{}", 0, std::nullopt, u""},
      {"{\"prebootTestsState\": 2}", 2, std::nullopt, u""},
      {"{\"defragStartType\": \"abc\", \"prebootTestsState\": \" 1 \"}", 1, std::nullopt, u""},
      {"{\"defragStartType\": \"-4\", \"prebootTestsState\": \"x\"}", 0, -4, u""},
      {"\r\n{\"info\": [\"caf\xE9 \\u00e9\"]}\r\n", 0, std::nullopt, u"caf\u00E9 \u00E9"},
  };
  for (const Case& c : cases) {
    WriteBytes(folder_ / "compat_probe.state", c.bytes);
    State state(u"compat_probe.state");
    ASSERT_EQ(state.Load(), 0) << c.bytes;
    EXPECT_EQ(state.prebootTestsState, c.phase) << c.bytes;
    EXPECT_EQ(state.defragStartType, c.start_type) << c.bytes;
    if (!c.first_info.empty()) {
      ASSERT_EQ(state.report.information().size(), 1u);
      EXPECT_EQ(Std(state.report.information()[0]), c.first_info);
    }
  }
}

// Each case starts from phase 1 and folder "D:\kept". After a refused load, both must be unchanged
// and the file must keep its exact bytes, so Load validates everything before assigning anything.
// Phases 7 and -1 give kInvalidState, syntax errors and a lone surrogate escape give the read
// exception, and a structurally wrong issue or token gives "Could not load state".
TEST_F(StateTest, RefusedFilesLeaveFileAndObjectAlone) {
  std::string valid;
  {
    State state(u"compat_probe.state");
    FillAwkwardState(state);
    ASSERT_EQ(state.Save(), 0);
    valid = ReadBytes(folder_ / "compat_probe.state");
  }
  struct Case {
    std::string bytes;
    // A zero here means only that the result must be negative.
    ulo::ResultCode code;  // 0: any failure
    const char* trace;
  };
  const Case cases[] = {
      {"{\"prebootTestsState\": \"7\"}", ulo::result::kInvalidState, "code, message: Invalid preboot state"},
      {"{\"prebootTestsState\": \"-1\"}", ulo::result::kInvalidState, "code, message: Invalid preboot state"},
      {"this is not json", 0, "code, message: exception while reading file compat_probe.state"},
      {valid.substr(0, valid.size() / 2), 0, "code, message: exception while reading file compat_probe.state"},
      {"{\"info\": [\"\\uD800\"]}", 0, "code, message: exception while reading file compat_probe.state"},
      // Deeper than the parser's stack allows, and larger than any state file: refused as damaged.
      {"{\"info\": " + std::string(100000, '[') + std::string(100000, ']') + "}", 0,
       "code, message: exception while reading file compat_probe.state"},
      {"{\"info\": [\"" + std::string(1u << 20, 'x') + "\"]}", 0,
       "code, message: exception while reading file compat_probe.state"},
      {"{\"issues\": [{\"description\": \"no level\"}]}", 0, "code, message: Could not load state"},
      {"{\"tokens\": [{\"result\": \"one\", \"description\": \"x\"}]}", 0, "code, message: Could not load state"},
  };
  for (const Case& c : cases) {
    // Cleared so Contains sees only this case's trace.
    tracer_.Clear();
    WriteBytes(folder_ / "compat_probe.state", c.bytes);
    State state(u"compat_probe.state");
    state.prebootTestsState = 1;
    state.precheckDataLocation = wstring_t(u"D:\\kept");
    const ulo::ResultCode rc = state.Load();
    if (c.code != 0) {
      EXPECT_EQ(rc, c.code) << c.bytes;
    } else {
      EXPECT_LT(rc, 0) << c.bytes;
    }
    EXPECT_TRUE(tracer_.Contains(c.trace)) << c.bytes;
    EXPECT_EQ(ReadBytes(folder_ / "compat_probe.state"), c.bytes);
    EXPECT_EQ(state.prebootTestsState, 1);
    ASSERT_TRUE(state.precheckDataLocation.has_value());
    EXPECT_EQ(Std(*state.precheckDataLocation), u"D:\\kept");
  }
}

// The backup is a fallback for a missing main file only. When both exist the main file wins, and a
// broken main file is an error rather than a reason to use the backup.
TEST_F(StateTest, BackupIsReadOnlyWhenTheFileIsMissing) {
  WriteBytes(folder_ / "compat_probe.state.bak", "{\"prebootTestsState\": \"3\"}");
  State only_backup(u"compat_probe.state");
  ASSERT_EQ(only_backup.Load(), 0);
  EXPECT_EQ(only_backup.prebootTestsState, 3);

  WriteBytes(folder_ / "compat_probe.state", "{\"prebootTestsState\": \"1\"}");
  State both(u"compat_probe.state");
  ASSERT_EQ(both.Load(), 0);
  EXPECT_EQ(both.prebootTestsState, 1);

  // A broken state file is an error even with a sound backup beside it.
  WriteBytes(folder_ / "compat_probe.state", "{\"prebootTestsState\": ");
  State broken(u"compat_probe.state");
  EXPECT_LT(broken.Load(), 0);
}

// A crash after any step of a save leaves a state that loads as the old or the new content.
TEST_F(StateTest, CrashDuringSaveLeavesOldOrNewState) {
  // The hook returns false at the chosen step, and Save then returns kStateSaveStopped. Stopping
  // at kBackupWritten leaves the old main file, which loads as phase 1. Stopping at kOldRemoved
  // leaves only the backup holding the new content, which Load falls back to. Stopping at kRenamed
  // leaves the new main file.
  const StateSaveStep steps[] = {StateSaveStep::kBackupWritten, StateSaveStep::kOldRemoved, StateSaveStep::kRenamed};
  for (const StateSaveStep stop : steps) {
    std::filesystem::remove(folder_ / "compat_probe.state");
    std::filesystem::remove(folder_ / "compat_probe.state.bak");
    State old_state(u"compat_probe.state");
    old_state.prebootTestsState = 1;
    old_state.report.AddInformationLine(u"old");
    ASSERT_EQ(old_state.Save(), 0);

    State new_state(u"compat_probe.state");
    new_state.prebootTestsState = 2;
    new_state.defragStartType = 3;
    new_state.report.AddInformationLine(u"new \U0001F600");
    new_state.saveStepHook = [stop](StateSaveStep step) { return step != stop; };
    ASSERT_EQ(new_state.Save(), kStateSaveStopped);

    State after(u"compat_probe.state");
    ASSERT_EQ(after.Load(), 0);
    ASSERT_EQ(after.report.information().size(), 1u);
    if (stop == StateSaveStep::kBackupWritten) {
      EXPECT_EQ(after.prebootTestsState, 1);
      EXPECT_EQ(Std(after.report.information()[0]), u"old");
    } else {
      EXPECT_EQ(after.prebootTestsState, 2);
      EXPECT_EQ(after.defragStartType, 3);
      EXPECT_EQ(Std(after.report.information()[0]), u"new \U0001F600");
    }

    // The next save completes over whatever the crash left.
    new_state.saveStepHook = {};
    // A leftover ".bak" from the halted save must not block the next one, and the finished save
    // removes it.
    ASSERT_EQ(new_state.Save(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "compat_probe.state.bak"));
  }
}

// A truncated backup beside a good main file is never parsed, since the main file exists. The next
// save overwrites the backup and removes it.
TEST_F(StateTest, PartialBackupBesideIntactStateIsIgnoredAndReplaced) {
  State state(u"compat_probe.state");
  state.prebootTestsState = 2;
  ASSERT_EQ(state.Save(), 0);
  WriteBytes(folder_ / "compat_probe.state.bak", "{\"prebootTest");
  State loaded(u"compat_probe.state");
  ASSERT_EQ(loaded.Load(), 0);
  EXPECT_EQ(loaded.prebootTestsState, 2);
  loaded.prebootTestsState = 3;
  ASSERT_EQ(loaded.Save(), 0);
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe.state"), "{\n    \"prebootTestsState\": \"3\"\n}\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "compat_probe.state.bak"));
}

// The call records the folder and saves at once. On a fresh object the file therefore also carries
// the default phase 0.
TEST_F(StateTest, SavePrecheckDataLocationWritesTheFolder) {
  State state(u"compat_probe.state");
  ASSERT_EQ(state.SavePrecheckDataLocation(u"C:\\ProgramData\\compat_probe"), 0);
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe.state"),
            "{\n    \"prebootTestsState\": \"0\",\n"
            "    \"precheckDataLocation\": \"C:\\\\ProgramData\\\\compat_probe\"\n}\n");
}

// A directory named like the backup makes writing it fail. Because the backup is written before
// the old file is removed, the main file still holds phase 1.
TEST_F(StateTest, UnwritableBackupFailsAndKeepsTheState) {
  State state(u"compat_probe.state");
  state.prebootTestsState = 1;
  ASSERT_EQ(state.Save(), 0);
  std::filesystem::create_directory(folder_ / "compat_probe.state.bak");  // a folder blocks the ".bak"
  state.prebootTestsState = 2;
  EXPECT_EQ(state.Save(), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(tracer_.Contains("code, message: Could not open file for write: compat_probe.state.bak"));
  EXPECT_TRUE(tracer_.Contains("code, message: Could not save state"));
  EXPECT_EQ(ReadBytes(folder_ / "compat_probe.state"), "{\n    \"prebootTestsState\": \"1\"\n}\n");
}

}  // namespace
