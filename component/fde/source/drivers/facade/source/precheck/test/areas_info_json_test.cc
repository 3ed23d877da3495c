#include "drivers/facade/source/precheck/areas_info_json.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fatfs/test_support/fat_tools.h"

namespace fde::drivers {
namespace {

using JsonError = boost::property_tree::json_parser::json_parser_error;

// Reads a test data file whole and in binary mode, so line endings compare byte for byte.
std::string Golden(const char* name) {
  std::ifstream in(std::filesystem::path(PROJECT_SOURCE_DIR) /
                       "component/fde/source/drivers/facade/source/precheck/test/data" / name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves the flags at the UnencryptedArea defaults; the escape test shows isReadOnly then comes
// out as "false".
AreaInfo Area(std::uint64_t offset, std::uint64_t length, std::uint32_t type, const char16_t* file) {
  return AreaInfo{metadata::UnencryptedArea(offset, length, type), ulo::types::wstring_t(file)};
}

AreaInfoList List(std::initializer_list<AreaInfo> areas) {
  AreaInfoList list;
  for (const AreaInfo& area : areas) list.push_back(area);
  return list;
}

// ASSERT_EQ stops at a size mismatch, before indexing could run past the shorter list.
void ExpectSame(const AreaInfoList& actual, const AreaInfoList& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].area, expected[i].area) << i;
    EXPECT_TRUE(actual[i].filename == expected[i].filename) << i;
  }
}

TEST(AreasInfoJson, WritesTheGoldenFiles) {
  EXPECT_EQ(WriteAreasInfoJson(List({Area(1048576, 65536, 1, u"C:\\ProgramData\\Precheck\\fde_metadata0.bin")})),
            Golden("one_area.json"));
  EXPECT_EQ(WriteAreasInfoJson(AreaInfoList()), Golden("empty.json"));
  // An empty list is an empty object, with a line break after each brace.
  EXPECT_EQ(Golden("empty.json"), "{\n}\n");
}

TEST(AreasInfoJson, EscapesOneBytePerCharacter) {
  // Slash, quote, backslash, the named controls, another control, a Latin-1 letter (one
  // byte) and a unit above 255 (\u and upper-case hex).
  const AreaInfoList list = List({Area(0, 512, 0, u"a/\"\\\b\f\n\r\t\x01\u00E9\u0416")});
  const std::string text = WriteAreasInfoJson(list);
  EXPECT_NE(text.find("\"filename\": \"a\\/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\xE9\\u0416\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"isReadOnly\": \"false\""), std::string::npos);
  // Reading the escaped text back must give the same list.
  ExpectSame(ReadAreasInfoJson(text, "areas_info.json"), list);
}

TEST(AreasInfoJson, RepeatedEntriesKeepTheirOrderAndPythonReadsThemBack) {
  // The two areas are out of offset order, so this also shows the writer keeps list order rather
  // than sorting.
  const AreaInfoList list = List({Area(4096, 8192, 5, u"C:\\D\\b"), Area(0, 512, 0, u"C:\\D\\a")});
  const std::string text = WriteAreasInfoJson(list);
  ExpectSame(ReadAreasInfoJson(text, "areas_info.json"), list);

  const platform::fatfs::testing::ScopedTempDir dir;
  const std::string path = dir.File("areas_info.json");
  std::ofstream(path, std::ios::binary) << text;
  // Python keeps duplicate keys only with object_pairs_hook=list, and latin-1 matches the one-byte
  // output. The positional indexes also pin the member order: area before filename, location
  // before type, offset first in location.
  const auto python = platform::fatfs::testing::RunCommand(
      "python3 -c 'import json,sys; pairs=json.load(open(sys.argv[1], encoding=\"latin-1\"), object_pairs_hook=list); "
      "print([(k, v[0][1][0][1][0][1], v[0][1][1][1], v[1][1]) for k, v in pairs])' " +
      path);
  ASSERT_EQ(python.exitCode, 0) << python.output;
  // The printed repr doubles each backslash of C:\D\b.
  EXPECT_EQ(python.output, "[('entry', '4096', '5', 'C:\\\\D\\\\b'), ('entry', '0', '0', 'C:\\\\D\\\\a')]\n");
}

TEST(AreasInfoJson, ReaderTakesEveryRootMemberAndLenientScalars) {
  // The first member is named x, not entry. Length is a bare number, type is padded (" 7 "), the
  // flags are "1" and "0", an unknown extra member is ignored, and the offset is the largest
  // 64-bit value.
  const std::string text =
      "{ \"x\": {\"filename\": \"f\", \"area\": {\"type\": \" 7 \", \"isReadOnly\": \"1\","
      " \"shouldZeroOutOnRecovery\": \"0\", \"location\": {\"length\": 4096, \"offset\": \"18446744073709551615\"}}},"
      " \"entry\": {\"area\": {\"location\": {\"offset\": \"0\", \"length\": \"512\"}, \"type\": \"0\","
      " \"isReadOnly\": \"false\", \"shouldZeroOutOnRecovery\": \"true\", \"extra\": []}, \"filename\": \"g\"} }";
  const AreaInfoList areas = ReadAreasInfoJson(text, "areas_info.json");
  ASSERT_EQ(areas.size(), 2u);
  // The last three arguments match type 7, isReadOnly "1" and shouldZeroOutOnRecovery "0".
  EXPECT_EQ(areas[0].area, metadata::UnencryptedArea(Extent{~0ull, 4096}, 7, 1, 0));
  EXPECT_TRUE(areas[0].filename == u"f");
  EXPECT_EQ(areas[1].area, metadata::UnencryptedArea(Extent{0, 512}, 0, 0, 1));
}

TEST(AreasInfoJson, ReaderRefusesBadText) {
  // Each per-field case appends the rest of the entry after this head, so only the field under
  // test differs.
  const std::string entryHead = "{\"entry\": {\"filename\": \"f\", \"area\": {\"location\": {\"offset\": \"0\", ";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "areas"},
      {"unterminated object", "{\"entry\": {"},
      {"unterminated string", "{\"entry\": \"abc"},
      {"bad escape", "{\"e\": \"\\q\"}"},
      {"short \\u", "{\"e\": \"\\u12\"}"},
      {"raw control in string", "{\"e\": \"a\nb\"}"},
      {"trailing text", "{}x"},
      {"missing area", "{\"entry\": {\"filename\": \"f\"}}"},
      {"missing length", entryHead + "\"lengthx\": \"1\"}, \"type\": \"1\", \"isReadOnly\": \"1\", "
                                     "\"shouldZeroOutOnRecovery\": \"1\"}}}"},
      {"negative", entryHead + "\"length\": \"-1\"}, \"type\": \"1\", \"isReadOnly\": \"1\", "
                               "\"shouldZeroOutOnRecovery\": \"1\"}}}"},
      {"u64 overflow", entryHead + "\"length\": \"18446744073709551616\"}, \"type\": \"1\", \"isReadOnly\": \"1\", "
                                   "\"shouldZeroOutOnRecovery\": \"1\"}}}"},
      {"u32 overflow", entryHead + "\"length\": \"1\"}, \"type\": \"4294967296\", \"isReadOnly\": \"1\", "
                                   "\"shouldZeroOutOnRecovery\": \"1\"}}}"},
      {"bad flag", entryHead + "\"length\": \"1\"}, \"type\": \"1\", \"isReadOnly\": \"yes\", "
                               "\"shouldZeroOutOnRecovery\": \"1\"}}}"},
      {"object as number", entryHead + "\"length\": {}}, \"type\": \"1\", \"isReadOnly\": \"1\", "
                                       "\"shouldZeroOutOnRecovery\": \"1\"}}}"},
      {"too deep", "{\"e\": " + std::string(100, '[') + std::string(100, ']') + "}"},
      {"null", "null"},
      {"a number", " 0 "},
      {"a string", "\"areas\""},
      {"a flag", "true"},
      {"an array", "[]"},
      {"an array of entries", "[{\"filename\": \"f\", \"area\": {\"location\": {\"offset\": \"0\", \"length\": \"1\"}, "
                              "\"type\": \"1\", \"isReadOnly\": \"1\", \"shouldZeroOutOnRecovery\": \"1\"}}]"},
      {"too large", "{\"e\": \"" + std::string(kMaxAreasInfoBytes, 'a') + "\"}"},
  };
  // Semantic faults also raise the parser's error rather than returning a code. These include a
  // missing or negative length, u64 or u32 overflow, a non-flag value, nesting 100 deep, a root
  // that is no object, and a text longer than kMaxAreasInfoBytes once quotes and braces are added.
  for (const auto& c : cases) {
    EXPECT_THROW(ReadAreasInfoJson(c.text, "areas_info.json"), JsonError) << c.what;
  }
}

}  // namespace
}  // namespace fde::drivers
