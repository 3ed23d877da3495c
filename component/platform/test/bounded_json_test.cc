// JSON bounds before parsing, and the readers of JSON files that rely on them.

#include "platform/bounded_json.h"
#include "platform/machine.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>

#include <fstream>
#include <string>

namespace platform::json {
namespace {

// Builds depth opening brackets followed by as many closers, so Nested(3) is "[[[]]]", nested
// exactly three levels deep.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, DepthAndSizeLimits) {
  struct Case {
    const char* name;
    std::string text;
    // JsonLimits takes the byte limit first and, when given, a depth limit second; rows that give
    // only the size use the default depth, which the messages show as 64.
    JsonLimits limits;
    const char* violation;  // "" when within bounds
  };
  const Case cases[] = {
      {"at the depth limit", Nested(kMaxNestingDepth), {1 << 20}, ""},
      {"one level deeper", Nested(kMaxNestingDepth + 1), {1 << 20}, "line 1: nesting deeper than 64 levels"},
      {"objects count as levels", "{\"a\":{\"b\":{\"c\":1}}}", {1 << 20, 2}, "line 1: nesting deeper than 2 levels"},
      {"siblings do not add up", "[[],[],[],[]]", {1 << 20, 2}, ""},
      {"brackets in strings do not count", "[\"[[[[\", \"{{{{\"]", {1 << 20, 1}, ""},
      {"an escaped quote does not end the string", "[\"\\\"[[[[\"]", {1 << 20, 1}, ""},
      {"the line of the bracket is named", "{\n\"a\":\n[\n[1]]}", {1 << 20, 2}, "line 4: nesting deeper than 2 levels"},
      {"unbalanced closers are the parser's concern", "]]]][", {1 << 20, 1}, ""},
      {"at the size limit", "[1,2]", {5}, ""},
      {"one byte over", "[1,2] ", {5}, "file of 6 bytes is larger than the 5 bytes allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindJsonLimitViolation(c.text, c.limits), c.violation);
    // A row with no expected message must not throw. Otherwise the checking form throws the
    // parser's own error type, so a bound violation reaches callers as the same exception as a
    // syntax error.
    if (*c.violation == 0) {
      EXPECT_NO_THROW(CheckJsonLimits(c.text, c.limits, "f.json"));
    } else {
      EXPECT_THROW(CheckJsonLimits(c.text, c.limits, "f.json"), boost::property_tree::json_parser::json_parser_error);
    }
  }
  // The size check also works from a byte count alone: exactly the limit passes, and one byte more
  // throws, just as in the "one byte over" row.
  EXPECT_EQ(FindJsonSizeViolation(64, {64}), "");
  EXPECT_THROW(CheckJsonFileSize(65, {64}, "f.json"), boost::property_tree::json_parser::json_parser_error);
}

// Far deeper than the recursive parser's stack allows: refused by the machine loader with a
// message, where it used to crash the process.
TEST(BoundedJson, HostileMachineDescriptionsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"deep nesting", "{\"system\": " + Nested(100000) + "}", "nesting deeper than 64 levels"},
      {"an array at the top", "[{\"system\": {}}]", "machine.json: expected an object at the top level"},
      {"a scalar at the top", "\"machine\"", "machine.json: expected an object at the top level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::testing::TempMachine machine;
    {
      // Opening in binary, truncating mode makes the description file hold exactly the row's text.
      std::ofstream out(machine.Folder() / sim::kDescriptionFileName, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    // LoadMachine reports failure as a message string. The test only looks for the expected text
    // inside it, then checks that no machine can be acquired after the refused load.
    const std::string error = sim::LoadMachine(machine.Folder());
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_FALSE(sim::AcquireMachine());
  }
}

}  // namespace
}  // namespace platform::json
