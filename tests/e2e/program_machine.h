#pragma once
// The program as an administrator meets it: the built compat_probe, machine_booter and
// machine_maker started as child processes over a machine folder of one maker profile. The
// program runs from a folder of its own (its log, state file and report land beside it); the
// machines are made once per test program and copied for every test.
//
// The program allows one instance per host. A run that meets another instance (of another
// test program) ends at once without a log; such a run is repeated with the description it
// started from, so the tests see only runs that did their work.

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disk_checks.h"
#include "tools/machine_maker/maker.h"

namespace compat_probe::e2e {

using Profile = tools::machine_maker::Profile;

// What one start of the program left.
struct ProgramRun {
  int exitCode = -1;   // -1: ended by a signal (the power cut)
  std::string output;  // what it printed: the simulated machine's dialogs and notes
  std::string log;     // compat_probe.log
  std::string report;  // compat_probe_report.txt, empty when none was written
  bool Cut() const { return output.find("power cut after disk write") != std::string::npos; }
};

struct BootResult {
  std::string output;              // the booter's report
  std::optional<ProgramRun> run;  // the program the RunOnce entry started
};

// The small disks of the two profiles: C: holds the pre-boot areas with room to spare.
std::uint64_t SmallDiskSize(Profile profile);
std::string ProfileName(const ::testing::TestParamInfo<Profile>& info);

class ProgramMachineTest : public ::testing::TestWithParam<Profile> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh machine of the test's profile with a boot disk of `diskSize` bytes (the small
  // one unless given) replaces the current one; the program's files are removed.
  void NewMachine(std::uint64_t diskSize = 0);

  bool Uefi() const { return GetParam() == Profile::kUefiGpt; }
  const std::filesystem::path& Machine() const { return machine_; }
  std::filesystem::path Image() const { return machine_ / "disks" / "disk0.img"; }
  std::filesystem::path Scratch() const { return machine_.parent_path() / "scratch"; }
  const DiskLayout& Layout() const { return layout_; }
  static std::filesystem::path ProgramFolder();

  // The machine's description, read and written whole.
  boost::property_tree::ptree Description() const;
  void SaveDescription(const boost::property_tree::ptree& description) const;
  // Sets `path` ('/'-separated) of the description to a JSON value (object, array or text).
  void Describe(const std::string& path, const std::string& json) const;
  void AnswerQuestion(bool yes) const;
  void RequestPowerCut(std::uint64_t afterWrites, bool torn) const;
  bool RebootRequested() const;
  std::optional<std::string> RunOnceValue() const;    // the program's RunOnce entry
  std::string DefragmenterStartType() const;          // the "defragsvc" service's
  bool FirmwareVariablePresent(const std::string& name) const;

  // The program's state file ("prebootTestsState"), nullopt when there is none.
  std::optional<int> PrebootTestsState() const;

  ProgramRun RunProgram(const std::vector<std::string>& arguments = {});
  // One reboot: the booter plays the firmware and the pre-boot, then starts the RunOnce entry.
  BootResult Boot();
  // A reboot whose RunOnce entry was taken out first: what the pre-boot wrote stays on the
  // disk. The booter's report.
  std::string BootWithoutEntry();
  // A reboot on which the boot path reaches no Windows: the booter must say so and run nothing
  // (the RunOnce entry stays). Its report.
  std::string BootToNoOperatingSystem();
  // run 1, then boots while the machine asks for one (at most three); the runs in order.
  std::vector<ProgramRun> RunWholeCheck();

  // The boot disk image holds exactly the bytes of the machine as it was made.
  void ExpectImageAsMade() const;

  DiskSnapshot Snapshot() const { return TakeSnapshot(Image(), layout_, Scratch()); }
  void ExpectDiskAsBefore(const DiskSnapshot& before, const std::set<std::string>& newFolders = {},
                          FsckVerdict accepted = FsckVerdict::kClean) const {
    ExpectAsBefore(before, Image(), layout_, Scratch(), newFolders, accepted);
  }

 private:
  ProgramRun Collect(const tools::machine_maker::ToolResult& result) const;
  void RemoveProgramFiles(bool withState) const;

  std::filesystem::path machine_;
  std::filesystem::path template_;  // the machine made once, which this one copies
  DiskLayout layout_;
};

std::size_t CountOf(const std::string& text, const std::string& what);

}  // namespace compat_probe::e2e
