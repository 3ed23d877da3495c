#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pe_test_reader.h"
#include "tools/pe_stub/pe_image.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCommand = fs::path(PROGRAM_DIR) / "pe_stub";
const fs::path kTestData = fs::path(PROJECT_SOURCE_DIR) / "tools/pe_stub/testdata";

class TempDirectoryCleanup : public testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(pe_test::TempDirectory(), ignored);
  }
};
testing::Environment* const kCleanup = testing::AddGlobalTestEnvironment(new TempDirectoryCleanup);

int RunCommand(const std::string& arguments) {
  const int status = std::system(("'" + kCommand.string() + "' " + arguments + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path FreshPath(const std::string& name) {
  const fs::path path = pe_test::TempPath(name);
  fs::remove(path);
  return path;
}

TEST(PeStubCommand, WritesRequestedStrings) {
  const fs::path out = FreshPath("bootmgr");
  ASSERT_EQ(RunCommand("--out '" + out.string() +
                       "' --company 'Contoso Ltd' --product 'Contoso\xC2\xAE OS' "
                       "--description 'Boot Manager' --version 6.1.7601.17514 --subsystem console"),
            0);

  const pe_test::PeInfo pe = pe_test::ParsePe(pe_test::ReadFile(out));
  EXPECT_EQ(pe.machine, 0x8664);
  EXPECT_EQ(pe.subsystem, 3);
  const auto strings = pe_test::StringTable(pe.versionInfo);
  EXPECT_EQ(strings.at(u"CompanyName"), u"Contoso Ltd");
  EXPECT_EQ(strings.at(u"ProductName"), u"Contoso\u00AE OS");
  EXPECT_EQ(strings.at(u"FileDescription"), u"Boot Manager");
  EXPECT_EQ(strings.at(u"FileVersion"), u"6.1.7601.17514");
  EXPECT_EQ(strings.at(u"ProductVersion"), u"6.1.7601.17514");
  EXPECT_EQ(strings.at(u"OriginalFilename"), u"bootmgr");
}

TEST(PeStubCommand, DefaultsDescribeTheWindowsBootManager) {
  const fs::path out = FreshPath("bootx64.efi");
  ASSERT_EQ(RunCommand("--out '" + out.string() + "'"), 0);

  const pe_test::PeInfo pe = pe_test::ParsePe(pe_test::ReadFile(out));
  EXPECT_EQ(pe.subsystem, 10);
  const auto strings = pe_test::StringTable(pe.versionInfo);
  EXPECT_EQ(strings.at(u"CompanyName"), u"Microsoft Corporation");
  EXPECT_EQ(strings.at(u"ProductName"), u"Microsoft\u00AE Windows\u00AE Operating System");
  EXPECT_EQ(strings.at(u"FileDescription"), u"Boot Manager");
  EXPECT_EQ(strings.at(u"ProductVersion"), u"10.0.19041.1");
  EXPECT_EQ(strings.at(u"OriginalFilename"), u"bootx64.efi");
}

TEST(PeStubCommand, RefusesBadArgumentsWithoutWriting) {
  const fs::path out = FreshPath("refused.efi");
  const std::string o = "--out '" + out.string() + "' ";
  for (const std::string& arguments :
       {std::string(""), o + "--version 10.0.19041", o + "--version 10.0.70000.1",
        o + "--subsystem gui", o + "--company", o + "--company '\xC3('", o + "--bogus x"}) {
    EXPECT_EQ(RunCommand(arguments), 2) << arguments;
    EXPECT_FALSE(fs::exists(out)) << arguments;
  }
  EXPECT_EQ(RunCommand("--out '" + pe_test::TempPath("missing").append("dir/x.efi").string() + "'"), 1);
}

// Other tests use these fixtures as a Windows boot manager and as a damaged
// one; they must stay what the builder makes today.
TEST(PeStubFixtures, MatchTheBuilder) {
  const pe_test::Bytes fixture = pe_test::ReadFile(kTestData / "bootmgfw.efi");
  EXPECT_EQ(fixture, tools::pe_stub::BuildPeImage({}))
      << "regenerate with: pe_stub --out tools/pe_stub/testdata/bootmgfw.efi";

  const pe_test::Bytes truncated = pe_test::ReadFile(kTestData / "bootmgfw_truncated.efi");
  ASSERT_EQ(truncated.size(), 600u);
  EXPECT_TRUE(std::equal(truncated.begin(), truncated.end(), fixture.begin()));
  // Headers intact, resources cut off: a reader must fail on the resource.
  EXPECT_THROW(pe_test::ParsePe(truncated), std::exception);
}

}  // namespace
