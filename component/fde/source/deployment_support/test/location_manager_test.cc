// Finding protected files again: by instance beside an older version, never a leftover with
// a random identifier, nothing at a missing location, and a location on another disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "deployment_fixture.h"
#include "deployment_support/location_manager.h"

namespace fde::deployment_support::protected_file {
namespace {

using testing::kDataFolder;
using testing::Utf8;

// Adds to the machine fixture two helpers: one that creates files in the data folder and one that
// lists what the location manager finds there, as bare names.
class LocationManagerTest : public testing::DeploymentMachineTest {
 protected:
  // Creates an empty file under the data folder. The name is widened one char at a time, so only
  // ASCII names come through unchanged.
  void Touch(const std::string& name) {
    const std::u16string path = std::u16string(kDataFolder) + u"\\" + std::u16string(name.begin(), name.end());
    FillFile(path.c_str(), 0);
  }
  // Runs the enumeration in the given mode, expecting success, and strips each path's data-folder
  // prefix and its separator (the +1 below). The names are then sorted, so the checks do not
  // depend on the order the manager returns them in.
  std::vector<std::string> Enumerate(FixedLocationBasedLocationManager& manager, std::uint32_t mode) {
    PathList paths;
    EXPECT_EQ(manager.EnumerateExistingProtectedFiles(*disk_, mode, paths), 0) << AllBodies();
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(Utf8(path).substr(std::char_traits<char16_t>::length(kDataFolder) + 1));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LocationManagerTest, InstancesSideBySide) {
  const std::string kOld = "QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.17.0.3.META1.bin";
  const std::string kNew = "QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.18.0.1.META1.bin";
  const std::string kNewUdwal = "QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.18.0.1.UDWAL.bin";
  Touch(kOld);
  Touch(kNew);
  Touch(kNewUdwal);
  // Same version and tag as kNew but another identifier, so no mode lists it.
  Touch("QVFDE.{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0}.11.18.0.1.META1.bin");  // a leftover copy
  Touch("unrelated.bin");
  FixedLocationBasedLocationManager manager{String(kDataFolder)};
  EXPECT_EQ(Enumerate(manager, kAllFiles), (std::vector<std::string>{kOld, kNew, kNewUdwal}));
  EXPECT_EQ(Enumerate(manager, kNewInstance), (std::vector<std::string>{kNew, kNewUdwal}));
  EXPECT_EQ(Enumerate(manager, kOldInstance), (std::vector<std::string>{kOld}));
  // A mode value of 3 finds nothing here, not even the files that kAllFiles lists.
  EXPECT_EQ(Enumerate(manager, 3), std::vector<std::string>{});
  EXPECT_TRUE(HasBody("fde::deployment_support::protected_file::LocationManagerBase::EnumerateFdeFiles(): current "
                      "version string is [.11.18.0.1.]"))
      << AllBodies();
  // The old file is skipped in the new-instance mode, and the trace gives its full path and the
  // reason.
  EXPECT_TRUE(HasBody("fde::deployment_support::protected_file::LocationManagerBase::EnumerateFdeFiles(): skipping "
                      "file [C:\\ProgramData\\Precheck\\" + kOld + "], as it does not contain current version"));

  // A location ending in a separator: the paths are joined without doubling it.
  FixedLocationBasedLocationManager trailing{String(u"C:\\ProgramData\\Precheck\\")};
  PathList joined;
  ASSERT_EQ(trailing.EnumerateExistingProtectedFiles(*disk_, kOldInstance, joined), 0);
  ASSERT_EQ(joined.size(), 1u);
  // Exactly one backslash comes between the location and the file name.
  EXPECT_EQ(Utf8(joined[0]), "C:\\ProgramData\\Precheck\\" + kOld);

  // A location whose own path holds the token makes every file the new instance.
  ASSERT_TRUE(platform::CreateDirectoryW(u"C:\\ProgramData\\Precheck\\v.11.18.0.1.", nullptr));
  FillFile(u"C:\\ProgramData\\Precheck\\v.11.18.0.1.\\QVFDE.{EB2A5993-DFC8-41A1-B050-F0824113A33A}.11.17.0.3.META1.bin", 0);
  FixedLocationBasedLocationManager tokened{String(u"C:\\ProgramData\\Precheck\\v.11.18.0.1.")};
  PathList paths;
  ASSERT_EQ(tokened.EnumerateExistingProtectedFiles(*disk_, kNewInstance, paths), 0);
  EXPECT_EQ(paths.size(), 1u);
}

// A folder that does not exist and the existing but empty data folder both succeed with an empty
// list. For the empty folder, the trace reports code 0 and the message that nothing was found.
TEST_F(LocationManagerTest, MissingOrEmptyLocationFindsNothing) {
  for (const char16_t* location : {u"C:\\nowhere", u"C:\\ProgramData\\Precheck"}) {
    FixedLocationBasedLocationManager manager{String(location)};
    EXPECT_EQ(Enumerate(manager, kAllFiles), std::vector<std::string>{});
  }
  EXPECT_TRUE(HasBody("fde::deployment_support::protected_file::LocationManagerBase::EnumerateFdeFiles() returned "
                      "0x00000000 code, message: protected files cannot be found at location : "
                      "[C:\\ProgramData\\Precheck]"))
      << AllBodies();
}

// On the fixture's disk, the search returns the fixture's volume and the location unchanged. On a
// disk made with index 3 and no volumes, both the search and the enumeration return kNotFound.
TEST_F(LocationManagerTest, LocationOnAnotherDiskFailsBeforeAnyFileIsLooked) {
  FixedLocationBasedLocationManager manager{String(kDataFolder)};
  std::shared_ptr<system::storage::VolumeObject> volume;
  String location;
  ASSERT_EQ(manager.SearchLocationForNewProtectedFiles(*disk_, volume, location), 0) << AllBodies();
  EXPECT_EQ(volume, volume_);
  EXPECT_EQ(location, String(kDataFolder));

  std::shared_ptr<system::storage::DiskObject> other;
  ASSERT_EQ(system::storage::DiskObject::Create(tracer(), 3, other), 0);  // no volumes
  // Drops earlier trace lines, so the check below sees only what the calls on the other disk
  // wrote.
  ClearLines();
  EXPECT_EQ(manager.SearchLocationForNewProtectedFiles(*other, volume, location), ulo::result::kNotFound);
  PathList paths;
  EXPECT_EQ(manager.EnumerateExistingProtectedFiles(*other, kAllFiles, paths), ulo::result::kNotFound);
  EXPECT_TRUE(HasBody("fde::deployment_support::protected_file::FixedLocationBasedLocationManager::"
                      "FindVolumeForLocation() returned 0x8000004C code, message: fixed location "
                      "[C:\\ProgramData\\Precheck] does not belong to disk [\\\\.\\PhysicalDrive3]"))
      << AllBodies();
}

}  // namespace
}  // namespace fde::deployment_support::protected_file
