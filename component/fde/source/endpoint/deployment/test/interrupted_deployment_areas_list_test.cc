// The recovery of an interrupted deployment reads the precheck drivers' list of areas to find
// the metadata. It holds the list to the same names as the drivers' own reader: a list that
// names anything but a file of the data folder is refused before any of it is used.

#include <gtest/gtest.h>

#include "component/ulo/io/file.h"
#include "drivers/facade/source/precheck/test/area_file_name_cases.h"
#include "endpoint/deployment/interrupted_deployment.h"
#include "endpoint_machine_fixture.h"

namespace fde::endpoint::testing {
namespace {

using drivers::testing::kAreaFileNamesThatOnlyLookAlike;
using drivers::testing::kAreasListsThatAreNoObject;
using drivers::testing::kHostileAreaFileNames;
using drivers::testing::OneAreaList;

constexpr const char* kRefusal = "area file is not in the data folder";
constexpr const char* kInvalidArgument = "0x80000046";
constexpr const char* kNoMetadataAreas = "No metadata areas in";

class InterruptedDeploymentAreasListTest : public EndpointMachineTest {
 protected:
  void WriteAreasList(const std::string& text) {
    String path(kDataFolder);
    path.append(u"\\areas_info.json");
    ulo::File file;
    ASSERT_EQ(file.Create(path.c_str(), ulo::File::kWrite, ulo::File::kCreateAlways), 0);
    std::uint32_t written = 0;
    ASSERT_EQ(file.Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), 0);
  }

  // The recovery over `text` as the list; what it traced.
  std::string Undo(const std::string& text) {
    WriteAreasList(text);
    ClearLines();
    UndoInterruptedDeployment(dependencies_, String(kDataFolder));
    return AllBodies();
  }
};

TEST_P(InterruptedDeploymentAreasListTest, RefusesTheNamesTheDriversRefuse) {
  for (const char* name : kHostileAreaFileNames) {
    SCOPED_TRACE(name);
    const std::string trace = Undo(OneAreaList(name));
    EXPECT_NE(trace.find(kRefusal), std::string::npos) << trace;
    EXPECT_NE(trace.find(kInvalidArgument), std::string::npos) << trace;
    EXPECT_EQ(trace.find(kNoMetadataAreas), std::string::npos) << trace;
  }
  // The one area named is not all the metadata: a list it takes ends there.
  for (const char* name : kAreaFileNamesThatOnlyLookAlike) {
    SCOPED_TRACE(name);
    const std::string trace = Undo(OneAreaList(name));
    EXPECT_EQ(trace.find(kRefusal), std::string::npos) << trace;
    EXPECT_NE(trace.find(kNoMetadataAreas), std::string::npos) << trace;
  }
}

// A damaged list that still parses as some other JSON value is no list, not an empty one.
TEST_P(InterruptedDeploymentAreasListTest, RefusesAListThatIsNoObject) {
  for (const char* text : kAreasListsThatAreNoObject) {
    SCOPED_TRACE(text);
    const std::string trace = Undo(text);
    EXPECT_NE(trace.find("expected object"), std::string::npos) << trace;
    EXPECT_NE(trace.find(kInvalidArgument), std::string::npos) << trace;
    EXPECT_EQ(trace.find(kNoMetadataAreas), std::string::npos) << trace;
  }
}

// The reader does not depend on the firmware: one profile is enough.
INSTANTIATE_TEST_SUITE_P(Profiles, InterruptedDeploymentAreasListTest, ::testing::Values(Profile::kUefiGpt),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
