// The recovery of an interrupted deployment reads the precheck drivers' list of areas to find
// the metadata. It holds the list to the same names as the drivers' own reader: a list that
// names anything but a file of the data folder is refused before any of it is used. A refused
// list fails the recovery, so that the cleanup keeps the data folder: tracing the refusal is
// not enough.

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

// Texts a list cut short or overwritten may hold: none of them reads as a list.
const std::string kDamagedLists[] = {
    "",
    OneAreaList("C:\\\\ProgramData\\\\Precheck\\\\x.bin").substr(0, 60),
    R"({"entry": {"area": {"location": {"offset": "0", "length": "512"}, "type": "1"}}})",
    R"({"entry": {"area": {"location": {"offset": "x", "length": "512"}, "type": "1", "isReadOnly": "true", )"
    R"("shouldZeroOutOnRecovery": "true"}, "filename": "C:\\ProgramData\\Precheck\\x.bin"}})",
    R"({"entry": {"area": {"location": {"offset": "18446744073709551616", "length": "512"}, "type": "1", )"
    R"("isReadOnly": "true", "shouldZeroOutOnRecovery": "true"}, "filename": "C:\\ProgramData\\Precheck\\x.bin"}})",
};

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

  struct Outcome {
    ulo::ResultCode code;
    std::string trace;
  };
  // The recovery over `text` as the list.
  Outcome Undo(const std::string& text) {
    WriteAreasList(text);
    ClearLines();
    const ulo::ResultCode code = UndoInterruptedDeployment(dependencies_, String(kDataFolder));
    return {code, AllBodies()};
  }
};

TEST_P(InterruptedDeploymentAreasListTest, RefusesTheNamesTheDriversRefuse) {
  for (const char* name : kHostileAreaFileNames) {
    SCOPED_TRACE(name);
    const Outcome outcome = Undo(OneAreaList(name));
    EXPECT_EQ(outcome.code, ulo::result::kInvalidArgument) << outcome.trace;
    EXPECT_NE(outcome.trace.find(kRefusal), std::string::npos) << outcome.trace;
    EXPECT_NE(outcome.trace.find(kInvalidArgument), std::string::npos) << outcome.trace;
    EXPECT_EQ(outcome.trace.find(kNoMetadataAreas), std::string::npos) << outcome.trace;
  }
  // The one area named is not all the metadata: a list it takes ends there, and still fails.
  for (const char* name : kAreaFileNamesThatOnlyLookAlike) {
    SCOPED_TRACE(name);
    const Outcome outcome = Undo(OneAreaList(name));
    EXPECT_EQ(outcome.code, ulo::result::kNotFound) << outcome.trace;
    EXPECT_EQ(outcome.trace.find(kRefusal), std::string::npos) << outcome.trace;
    EXPECT_NE(outcome.trace.find(kNoMetadataAreas), std::string::npos) << outcome.trace;
  }
}

// A damaged list that still parses as some other JSON value is no list, not an empty one.
TEST_P(InterruptedDeploymentAreasListTest, RefusesAListThatIsNoObject) {
  for (const char* text : kAreasListsThatAreNoObject) {
    SCOPED_TRACE(text);
    const Outcome outcome = Undo(text);
    EXPECT_EQ(outcome.code, ulo::result::kInvalidArgument) << outcome.trace;
    EXPECT_NE(outcome.trace.find("expected object"), std::string::npos) << outcome.trace;
    EXPECT_NE(outcome.trace.find(kInvalidArgument), std::string::npos) << outcome.trace;
    EXPECT_EQ(outcome.trace.find(kNoMetadataAreas), std::string::npos) << outcome.trace;
  }
}

TEST_P(InterruptedDeploymentAreasListTest, RefusesADamagedList) {
  for (const std::string& text : kDamagedLists) {
    SCOPED_TRACE(text);
    const Outcome outcome = Undo(text);
    EXPECT_EQ(outcome.code, ulo::result::kInvalidArgument) << outcome.trace;
    EXPECT_NE(outcome.trace.find("Damaged areas list"), std::string::npos) << outcome.trace;
  }
}

// Without a list there is nothing to undo: a machine that never ran a deployment has no data
// folder at all, and one whose deployment stopped before it created its areas has no list.
TEST_P(InterruptedDeploymentAreasListTest, NoListIsNothingToUndo) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "an empty data folder" : "no data folder");
    ASSERT_TRUE(platform::RemoveDirectoryW(kDataFolder));
    if (folder) {
      ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
    }
    ClearLines();
    EXPECT_EQ(UndoInterruptedDeployment(dependencies_, String(kDataFolder)), 0) << AllBodies();
    EXPECT_TRUE(TraceHas("No areas list: the deployment never created its areas")) << AllBodies();
    EXPECT_EQ(Sector0(), originalSector0_);
    if (!folder) {
      ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
    }
  }
}

// The reader does not depend on the firmware: one profile is enough.
INSTANTIATE_TEST_SUITE_P(Profiles, InterruptedDeploymentAreasListTest, ::testing::Values(Profile::kUefiGpt),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing
