// The simulated power cut: a program of the machine dies right after its N-th disk write
// (all of it, or torn), the request is used up by that process, and what follows - the
// booter, the next program - runs with the power on.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>

#include "booted_machine.h"
#include "platform/boot.h"

namespace tools::machine_booter::testing {
namespace {

using PowerCutTest = BootedMachineTest;

// The cases below zero 8 * 2048 = 16384 bytes from this sector, 32 sectors of 512 (100 to 131),
// and the writer's six writes all fall inside that span.
constexpr std::uint64_t kFirstSector = 100;  // before the first partition

// Sets COMPAT_PROBE_MACHINE to the machine folder for as long as the object lives and removes it
// on destruction, so programs started within one test see it and later tests do not.
class MachineEnvironment {
 public:
  explicit MachineEnvironment(const std::filesystem::path& folder) { ::setenv("COMPAT_PROBE_MACHINE", folder.c_str(), 1); }
  ~MachineEnvironment() { ::unsetenv("COMPAT_PROBE_MACHINE"); }
};

// Puts both power keys into the loaded machine's description and saves it. Its ASSERTs only return
// from this function, so each caller checks HasFatalFailure itself.
void RequestCut(const std::string& after, bool torn) {
  auto machine = platform::sim::AcquireMachine();
  ASSERT_TRUE(machine);
  machine->Tree().put(platform::sim::Description::path_type("power/cutAfterWrites", '/'), after);
  machine->Tree().put(platform::sim::Description::path_type("power/cutTorn", '/'), torn ? "true" : "false");
  ASSERT_TRUE(machine->Save());
}

// Reads the description file from the folder, not the loaded machine, so it sees what the killed
// process left. A failed read is a nonfatal failure, and the empty description then gives false.
bool CutStillRequested(const std::filesystem::path& folder) {
  platform::sim::Description description;
  EXPECT_EQ(platform::sim::ReadDescription(folder / platform::sim::kDescriptionFileName, description), "");
  return description.get_child_optional(platform::sim::Description::path_type("power/cutAfterWrites", '/'))
      .has_value();
}

machine_maker::ToolResult Writer(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {DISK_WRITER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return machine_maker::RunTool(command);
}

// Each case starts from zeroed sectors, requests a cut, runs one writer that must die, checks the
// disk byte by byte, then runs a second writer that must finish.
TEST_P(PowerCutTest, TheProcessEndsRightAfterItsNthRawWriteWholeOrTorn) {
  const MachineEnvironment environment(Folder());
  const struct {
    std::uint32_t after;
    bool torn;
    std::uint32_t bytes;
    std::size_t landedOfLast;  // bytes of write `after` on the disk
  } cases[] = {
      {3, false, 1024, 1024},
      {2, true, 1024, 512},  // whole sectors of a multi-sector write
      {1, true, 512, 256},   // a sector that is only partly new
      {4, true, 2048, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.after) + (c.torn ? " torn " : " ") + std::to_string(c.bytes));
    const std::vector<std::uint8_t> zeros(8 * 2048, 0);
    ASSERT_EQ(disk_->Write(kFirstSector, zeros.size() / 512, zeros.data()), 0);
    RequestCut(std::to_string(c.after), c.torn);
    ASSERT_FALSE(HasFatalFailure());
    // The machine stays unloaded while the writer programs run and is loaded again at the end of
    // the case, before the next case's zeroing write through disk_.
    platform::sim::UnloadMachine();
    // Six raw writes of c.bytes each, starting at kFirstSector; write w lands at byte offset (w -
    // 1) * c.bytes and, judging by the check below, is filled with the value w.
    const auto cut = Writer({"raw", std::to_string(kFirstSector), "6", std::to_string(c.bytes)});
    EXPECT_EQ(cut.exit_code, -1) << cut.output;  // killed, no exit code
    EXPECT_NE(cut.output.find("power cut after disk write " + std::to_string(c.after)), std::string::npos)
        << cut.output;
    // The killed process used the request up, so it is gone from the saved description.
    EXPECT_FALSE(CutStillRequested(Folder()));

    std::vector<std::uint8_t> disk(zeros.size());
    ASSERT_EQ(disk_->Read(kFirstSector, disk.size() / 512, disk.data()), 0);
    for (std::uint32_t write = 1; write <= 6; ++write) {
      // For {2, true, 1024, 512}: write 1 has all 1024 bytes, write 2 only its first 512 (the rest
      // still zero), and writes 3 to 6 are all zero.
      const std::size_t landed = write < c.after ? c.bytes : write == c.after ? c.landedOfLast : 0;
      for (std::size_t i = 0; i < c.bytes; ++i) {
        const std::uint8_t expected = i < landed ? static_cast<std::uint8_t>(write) : 0;
        ASSERT_EQ(disk[(write - 1) * c.bytes + i], expected) << "write " << write << " byte " << i;
      }
    }
    // The request is used up: the next program writes everything.
    const auto next = Writer({"raw", std::to_string(kFirstSector), "6", std::to_string(c.bytes)});
    EXPECT_EQ(next.exit_code, 0) << next.output;
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
  }
}

TEST_P(PowerCutTest, FileWritesOnTheVolumeCountAndTheBooterIsNeverCut) {
  const MachineEnvironment environment(Folder());
  RequestCut("2", false);
  ASSERT_FALSE(HasFatalFailure());
  platform::sim::UnloadMachine();
  // A file write on C: counts toward the same write number as a raw write; eight writes of 65536
  // bytes die after the second disk write.
  const auto cut = Writer({"file", "C:\\cut.bin", "8", "65536"});
  EXPECT_EQ(cut.exit_code, -1) << cut.output;
  EXPECT_NE(cut.output.find("power cut after disk write 2"), std::string::npos) << cut.output;

  // The booter keeps a request for the program it starts.
  ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
  RequestCut("1", false);
  ASSERT_FALSE(HasFatalFailure());
  // Booting with a request of 1 leaves it in the description, so the booter's own writes were not
  // cut. The next program then dies after its first write and uses the request up.
  const platform::sim::BootReport report = platform::sim::BootMachine(Folder());
  EXPECT_EQ(report.error, "");
  EXPECT_TRUE(CutStillRequested(Folder()));
  platform::sim::UnloadMachine();
  const auto second = Writer({"raw", std::to_string(kFirstSector), "2", "512"});
  EXPECT_EQ(second.exit_code, -1) << second.output;
  EXPECT_FALSE(CutStillRequested(Folder()));
  ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
}

// Each case writes a bad description to the file and expects LoadMachine to return an error that
// starts with the given text; rfind(prefix, 0) == 0 is a starts-with test.
TEST_P(PowerCutTest, AMalformedRequestRefusesTheDescription) {
  platform::sim::UnloadMachine();
  const std::filesystem::path file = Folder() / platform::sim::kDescriptionFileName;
  platform::sim::Description good;
  boost::property_tree::read_json(file.string(), good);
  const struct {
    const char* after;
    const char* torn;
    const char* error;
  } cases[] = {
      {"0", "false", "power.cutAfterWrites: expected a number from 1"},
      {"many", "false", "power.cutAfterWrites: expected a number"},
      {"2", "maybe", "power.cutTorn: expected true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    platform::sim::Description bad = good;
    bad.put(platform::sim::Description::path_type("power/cutAfterWrites", '/'), c.after);
    bad.put(platform::sim::Description::path_type("power/cutTorn", '/'), c.torn);
    boost::property_tree::write_json(file.string(), bad);
    const std::string error = platform::sim::LoadMachine(Folder());
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  // Writes the good description back and loads it, so the machine is in a usable state again.
  boost::property_tree::write_json(file.string(), good);
  ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
}

// Runs only on the BIOS/MBR profile.
INSTANTIATE_TEST_SUITE_P(Profiles, PowerCutTest, ::testing::Values(machine_maker::Profile::kBiosMbr), ProfileName);

}  // namespace
}  // namespace tools::machine_booter::testing
