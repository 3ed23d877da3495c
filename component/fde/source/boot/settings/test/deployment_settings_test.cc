/*
 * These cases feed LoadDeploymentSettingsForPlatform in-memory deploy texts through
 * MemoryAccessor. One fixture shows which copy entries a platform picks, in file order, and how
 * directory and file names are joined. A case table pins down each platform name, each missing or
 * mistyped field, and the text traced for it. Entries of create_directories are taken as given,
 * empty ones included.
 */
#include <gtest/gtest.h>

#include <string>

#include "boot/settings/deployment_settings.h"
#include "memory_settings_accessor.h"
#include "settings_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {


using settings::test::MemoryAccessor;
using settings::test::Std;
using streams::test::CapturingTracer;


// Loading for Efi64 succeeds even though the Efi32 entry has no other fields and the LegacyBios
// entry has an unknown source, so entries for another platform are not examined. The last entry's
// PLATFORM, Source and SRC_DIR keys still match, so key names ignore case.
const char* const kDeployJsn = R"({
  "create_directories": ["efi\\boot", "pba", ""],
  "copy": [
    {"platform": "Efi32", "nothing": "else"},
    {"platform": "All", "source": "preboot", "src_dir": "", "dst_dir": "pba\\", "optional": false,
     "files": ["a.bin", "b.bin"]},
    {"platform": "Efi64", "source": "crypto", "src_dir": "x64", "dst_dir": "efi/", "optional": true,
     "files": ["m.dll"]},
    {"platform": "LegacyBios", "source": "bogus"},
    {"platform": "Efi64", "source": "preboot", "src_dir": "x64\\", "dst_dir": "", "optional": false, "files": []},
    {"PLATFORM": "All", "Source": "preboot", "SRC_DIR": "s", "dst_dir": "pba", "optional": false,
     "files": ["a.bin"]}
  ]})";

TEST(DeploymentSettingsTest, EntriesOfThePlatformInFileOrder) {
  DeploymentSettings settings;
  // The stale entry placed here must be gone after loading, so the lists are replaced rather than
  // appended to.
  settings.directoriesToCreate.push_back(u"stale");
  ASSERT_EQ(LoadDeploymentSettingsForPlatform(MemoryAccessor(kDeployJsn), settings, kDeployPlatformEfi64), 0);
  ASSERT_EQ(settings.directoriesToCreate.size(), 3u);
  EXPECT_EQ(Std(settings.directoriesToCreate[0]), u"efi\\boot");
  // The empty directory name is kept as an entry of its own.
  EXPECT_EQ(Std(settings.directoriesToCreate[2]), u"");
  struct Expected {
    const char16_t* source;
    const char16_t* destination;
    SourceLocation location;
    bool optional;
  };
  // Joining keeps an existing trailing separator ("pba\\" and "efi/") and adds a backslash
  // otherwise ("x64", "s", "pba"). An empty src_dir adds nothing. The Efi64 entry with an empty
  // files list contributes no items.
  const Expected expected[] = {
      {u"a.bin", u"pba\\a.bin", Preboot, false},
      {u"b.bin", u"pba\\b.bin", Preboot, false},
      {u"x64\\m.dll", u"efi/m.dll", Crypto, true},
      {u"s\\a.bin", u"pba\\a.bin", Preboot, false},  // the same destination twice: two items
  };
  ASSERT_EQ(settings.filesToCopy.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Std(settings.filesToCopy[i].source), expected[i].source);
    EXPECT_EQ(Std(settings.filesToCopy[i].destination), expected[i].destination);
    EXPECT_EQ(settings.filesToCopy[i].sourceLocation, expected[i].location);
    EXPECT_EQ(settings.filesToCopy[i].optional, expected[i].optional);
  }
}

// Each case loads one text for one platform, then checks the result code, the copy count on
// success and a traced text where one is given.
TEST(DeploymentSettingsTest, PlatformsAndFailures) {
  const auto with_copy = [](const std::string& entry) {
    return R"({"create_directories": [], "copy": [)" + entry + "]}";
  };
  const std::string full = R"("source": "preboot", "src_dir": "", "dst_dir": "", "optional": false, "files": ["f"])";
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t platform;
    ulo::ResultCode result;
    std::size_t files;
    const char* trace;
  };
  // Platform and source values match exactly: "All" applies to every platform, but "all", "efi64"
  // and "Crypto" fail as unexpected instead of being skipped. A copy value that is an object fails
  // with kInvalidType, while its trace reads "not found".
  const Case cases[] = {
      {"legacy", with_copy(R"({"platform": "LegacyBios", )" + full + "}"), kDeployPlatformLegacyBios, 0, 1, nullptr},
      {"legacy elsewhere", with_copy(R"({"platform": "LegacyBios"})"), kDeployPlatformEfi64, 0, 0, nullptr},
      {"efi32", with_copy(R"({"platform": "Efi32", )" + full + "}"), kDeployPlatformEfi32, 0, 1, nullptr},
      {"all", with_copy(R"({"platform": "All", )" + full + "}"), kDeployPlatformLegacyBios, 0, 1, nullptr},
      {"lower-case all", with_copy(R"({"platform": "all"})"), kDeployPlatformEfi64, ulo::result::kUnexpected, 0,
       "Unexpected platform all"},
      {"lower-case efi64", with_copy(R"({"platform": "efi64"})"), kDeployPlatformEfi32, ulo::result::kUnexpected, 0,
       "Unexpected platform efi64"},
      {"platform number", with_copy(R"({"platform": 3})"), kDeployPlatformEfi64, ulo::result::kInvalidType, 0,
       "platform property should be string"},
      {"entry not an object", with_copy(R"("All")"), kDeployPlatformEfi64, ulo::result::kInvalidType, 0,
       "Copy section should be object"},
      {"optional as text", with_copy(R"({"platform": "All", "source": "preboot", "src_dir": "", "dst_dir": "",
                                         "optional": "true", "files": []})"),
       kDeployPlatformEfi64, ulo::result::kInvalidType, 0, "optional property should be boolean"},
      {"unknown source", with_copy(R"({"platform": "All", "source": "Crypto"})"), kDeployPlatformEfi64, ulo::result::kUnexpected, 0,
       "failed to parse source"},
      {"no files", with_copy(R"({"platform": "All", "source": "crypto", "src_dir": "", "dst_dir": "",
                                 "optional": true})"),
       kDeployPlatformEfi64, ulo::result::kNotFound, 0, "files property missing"},
      {"file name number", with_copy(R"({"platform": "All", "source": "crypto", "src_dir": "", "dst_dir": "",
                                         "optional": true, "files": [1]})"),
       kDeployPlatformEfi64, ulo::result::kInvalidType, 0, "file name should be string"},
      {"no create_directories", R"({"copy": []})", kDeployPlatformEfi64, ulo::result::kNotFound, 0,
       "create_directories section not found"},
      {"directory number", R"({"create_directories": [1], "copy": []})", kDeployPlatformEfi64, ulo::result::kInvalidType, 0,
       "Directory to create should be string"},
      {"copy not an array", R"({"create_directories": [], "copy": {}})", kDeployPlatformEfi64, ulo::result::kInvalidType, 0,
       "copy section not found"},
      {"not JSON", "{", kDeployPlatformEfi64, ulo::result::kInvalidResult, 0,
       "Could not load deploy settings"},
  };
  // Each case gets its own tracer and settings object.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingTracer tracer;
    DeploymentSettings settings;
    EXPECT_EQ(LoadDeploymentSettingsForPlatform(MemoryAccessor(c.text), settings, c.platform), c.result);
    if (c.result == 0) {
      EXPECT_EQ(settings.filesToCopy.size(), c.files);
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(tracer.Contains(c.trace)) << c.trace;
    }
  }
}

}  // namespace
}  // namespace fde::boot
