// Protected-file names: the golden form, the tags, random names from the machine's seeded
// identifiers, and the version text.

#include <gtest/gtest.h>

#include "component/ulo/util/trace/operation.h"
#include "deployment_fixture.h"
#include "deployment_support/path_components.h"
#include "platform/guid_source.h"
#include "system_test_fixture.h"

namespace fde::deployment_support {
namespace {

using testing::Utf8;

// A default name is the location, one backslash, "QVFDE.", the fixed identifier, the version, the
// tag and ".bin".
TEST(PathComponents, DefaultNamesAreGolden) {
  struct Case {
    const char16_t* location;
    std::uint32_t type;
    const char* expected;
  };
  const Case cases[] = {
      {u"F", 7, "F\\QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.18.0.1.UDWAL.bin"},
      {u"C:\\ProgramData\\Precheck", 1,
       "C:\\ProgramData\\Precheck\\QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.18.0.1.META1.bin"},
      // One more separator, even after one.
      {u"C:\\data\\", 11, "C:\\data\\\\QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.18.0.1.REMAP.bin"},
  };
  for (const Case& c : cases) {
    // The tag comes from the area type: 7 gives UDWAL, 1 gives META1 and 11 gives REMAP.
    const auto parts = MakeDefaultPathComponents(String(c.location), GetCurrentVersionString(),
                                                 String(GetProtectedAreaTag(c.type)));
    EXPECT_EQ(Utf8(parts.ToString()), c.expected);
  }
}

TEST(PathComponents, TagsByAreaType) {
  // Indexed by area type. Types 0 and 12 have empty tags.
  const char* expected[] = {"",      "META1",  "META2",   "META3",   "AUDITLOG", "EMWAL1", "EMWAL2",
                            "UDWAL", "SECLHIBR", "PREBOOT", "PBELOG", "REMAP",    ""};
  for (std::uint32_t type = 0; type <= 12; ++type) {
    EXPECT_EQ(Utf8(String(GetProtectedAreaTag(type))), expected[type]) << type;
  }
  EXPECT_EQ(Utf8(GetCurrentVersionString()), "11.18.0.1");
}

class RandomNameTest : public fde::system::testing::SystemTest {};

TEST_F(RandomNameTest, RandomIdentifierIsPrintedInItsUsualTextForm) {
  // Seeds the machine's identifier source, so this draw and the one below give the same value.
  Tree().put("guids.seed", 7);
  platform::GUID expected{};
  ASSERT_EQ(platform::CoCreateGuid(&expected), 0);
  // 38 characters of a braced identifier plus the terminator. StringFromGUID2 counts the
  // terminator, hence 39.
  char16_t text[39] = {};
  ASSERT_EQ(platform::StringFromGUID2(expected, text, 39), 39);
  // The same draw again.
  Tree().put("guids.next", 0);
  PathComponents parts;
  ASSERT_EQ(MakeRandomPathComponents(String(u"C:\\d"), String(u"11.18.0.1"), String(u"META2"), parts), 0);
  EXPECT_EQ(Utf8(parts.ToString()), "C:\\d\\QVFDE." + Utf8(String(text)) + ".11.18.0.1.META2.bin");

  // Routes the note written by PrintPathComponents into this fixture's trace, and the tracer is
  // cleared again after the block.
  ulo::test::SetGlobalTracer(tracer());
  {
    const ulo::trace::Function fn("Print");
    auto line = fn.Note();
    PrintPathComponents(line.record(), parts);
  }
  ulo::test::SetGlobalTracer(nullptr);
  // Drops the braces. The printed form lists the location, the bare identifier, the version and
  // the tag.
  const std::string id = Utf8(String(text)).substr(1, 36);
  EXPECT_TRUE(HasBody("Print(): PathComponents{C:\\d," + id + ",11.18.0.1,META2}")) << AllBodies();
}

}  // namespace
}  // namespace fde::deployment_support
