/*
 * Drives the program against a machine that is described by files. Each test gets a fresh copy of
 * a template machine under one temporary work root, and the helpers read and rewrite that
 * machine's machine.json with Boost property trees (UI answers, power cuts, registry, services,
 * firmware variables). RunProgram starts the program with COMPAT_PROBE_MACHINE naming the machine,
 * repeats silent runs that met another instance, and gathers the exit code, output, log and
 * report. Boot runs machine_booter and gathers the run that the RunOnce entry started. The log,
 * report and state files sit in a single program folder that every machine shares, so they are
 * cleared between machines and between runs.
 */
#include "program_machine.h"

#include <stdlib.h>

#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/machine_booter/boot_path.h"
#include "tools/machine_maker/made_once.h"
#include "tools/machine_maker/run_tool.h"

namespace compat_probe::e2e {
namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;
using tools::machine_maker::RunTool;
using tools::machine_maker::ToolResult;

// Kept in the machine's folder and rewritten in full by every helper that changes the machine.
constexpr const char* kDescriptionFile = "machine.json";
// Set only while RunProgram runs the program, and unset afterwards.
constexpr const char* kMachineVariable = "COMPAT_PROBE_MACHINE";
// How long a run waits for another instance somewhere on the host to end.
constexpr int kBusyRetries = 600;
// With 600 retries, a run waits at most about 60 seconds of pauses, plus the time the attempts
// themselves take.
constexpr auto kBusyPause = std::chrono::milliseconds(100);

// A file that cannot be opened reads as an empty string. Collect and RunProgram rely on this: an
// empty log means the program traced nothing.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so the file ends up holding exactly `bytes`.
void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Uses '/' as the separator instead of the property tree's default '.', so keys such as
// "ui/answers" nest and dots in names stay literal.
ptree::path_type Path(const std::string& path) { return ptree::path_type(path, '/'); }

// The folder every test of this program works in; removed when the program ends.
const fs::path& WorkRoot() {
  // Made on the first call and removed with everything in it when the test program exits. If
  // mkdtemp fails, the path stays empty, which SetUp asserts against.
  static const struct Root {
    fs::path path;
    Root() {
      std::string pattern = (fs::temp_directory_path() / "compat-probe-e2e-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Root() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } root;
  return root.path;
}

// A RunOnce key of the registry tree holding the program's entry.
std::optional<std::string> FindRunOnceEntry(const ptree& node) {
  // A depth-first search that returns the data of the first "Compat_Probe" value under any key
  // named "RunOnce". A value with no "data" gives "".
  if (node.get<std::string>("name", "") == "RunOnce") {
    if (const auto values = node.get_child_optional("values")) {
      for (const auto& [unused, value] : *values)
        if (value.get<std::string>("name", "") == "Compat_Probe") return value.get<std::string>("data", "");
    }
  }
  for (const auto& [unused, child] : node) {
    if (auto found = FindRunOnceEntry(child)) return found;
  }
  return std::nullopt;
}

// Removes every "Compat_Probe" value from every "RunOnce" key in the tree, and reports whether any
// was removed.
bool DropRunOnceEntry(ptree& node) {
  bool dropped = false;
  if (node.get<std::string>("name", "") == "RunOnce") {
    if (auto values = node.get_child_optional("values")) {
      for (auto it = values->begin(); it != values->end();) {
        if (it->second.get<std::string>("name", "") == "Compat_Probe") {
          it = values->erase(it);
          dropped = true;
        } else {
          ++it;
        }
      }
    }
  }
  // The recursive call is written first so that it runs for every child; with `dropped ||` first,
  // the first match would stop the other subtrees from being cleaned.
  for (auto& [unused, child] : node) dropped = DropRunOnceEntry(child) || dropped;
  return dropped;
}

}  // namespace

// Shifting by 20 gives MiB: 384 << 20 = 402653184 bytes for UEFI/GPT, 256 MiB for BIOS/MBR.
std::uint64_t SmallDiskSize(Profile profile) { return (profile == Profile::kUefiGpt ? 384ull : 256ull) << 20; }

std::string ProfileName(const ::testing::TestParamInfo<Profile>& info) {
  return info.param == Profile::kUefiGpt ? "UefiGpt" : "BiosMbr";
}

// Counts non-overlapping matches, because each search resumes after the previous match: "aa" in
// "aaaa" counts 2.
std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

fs::path ProgramMachineTest::ProgramFolder() {
  // Built once for the whole test program and shared by every test. Its contents are hard-linked
  // with cp -al; if that fails (for example across file systems), they are copied instead.
  static const fs::path folder = [] {
    const fs::path program = WorkRoot() / "program";
    fs::create_directories(program);
    // Links where the file system allows them: the program is large and never written.
    for (const char* part : {"compat_probe", "libmirtelkit.so", "aes256", "pba"}) {
      const std::string source = (fs::path(PROGRAM_DIR) / part).string();
      if (RunTool({"cp", "-al", source, program.string()}).exit_code != 0) {
        const ToolResult copied = RunTool({"cp", "-r", source, program.string()});
        // An EXPECT rather than an ASSERT, because the lambda must return the folder.
        EXPECT_EQ(copied.exit_code, 0) << copied.output;
      }
    }
    return program;
  }();
  return folder;
}

// An empty work root means mkdtemp failed, and nothing can run.
void ProgramMachineTest::SetUp() {
  ASSERT_FALSE(WorkRoot().empty());
  ASSERT_FALSE(ProgramFolder().empty());
  NewMachine();
}

void ProgramMachineTest::TearDown() {
  std::error_code ignored;
  // Removes the machine's own testN folder, not only the machine inside it.
  if (!machine_.empty()) fs::remove_all(machine_.parent_path(), ignored);
  // Drops the state too, so the next test's first run does not read this test's state from the
  // shared folder.
  RemoveProgramFiles(true);
}

void ProgramMachineTest::NewMachine(std::uint64_t diskSize) {
  // The counter gives each machine a new folder (test1, test2, …), so a machine never reuses a
  // folder that was just removed.
  static int made = 0;
  std::error_code ignored;
  if (!machine_.empty()) fs::remove_all(machine_.parent_path(), ignored);
  const fs::path folder = WorkRoot() / ("test" + std::to_string(++made));
  fs::create_directories(folder);
  machine_ = folder / "machine";
  // MadeOnce fills template_ for this profile and size. A diskSize of 0 picks the small default.
  ASSERT_EQ(
      tools::machine_maker::MadeOnce(GetParam(), diskSize == 0 ? SmallDiskSize(GetParam()) : diskSize, template_), "");
  ASSERT_EQ(tools::machine_maker::CopyMachine(template_, machine_), "");
  ASSERT_EQ(ReadLayout(Image(), layout_), "");
  // The layout must match the profile: GPT with two FAT volumes (ESP, then C:) on UEFI, and one
  // volume on BIOS.
  ASSERT_EQ(layout_.gpt, Uefi());
  ASSERT_EQ(layout_.volumes.size(), Uefi() ? 2u : 1u);
  RemoveProgramFiles(true);
}

// With withState false, the state and its .bak survive, because the runs of one check depend on
// them. The log and report are still removed, so each Collect reads only what the latest run
// wrote.
void ProgramMachineTest::RemoveProgramFiles(bool withState) const {
  std::error_code ignored;
  std::vector<const char*> files = {"compat_probe.log", "compat_probe_report.txt"};
  if (withState) {
    files.push_back("compat_probe.state");
    files.push_back("compat_probe.state.bak");
  }
  for (const char* file : files) fs::remove(ProgramFolder() / file, ignored);
}

ptree ProgramMachineTest::Description() const {
  ptree description;
  boost::property_tree::read_json((machine_ / kDescriptionFile).string(), description);
  return description;
}

void ProgramMachineTest::SaveDescription(const ptree& description) const {
  boost::property_tree::write_json((machine_ / kDescriptionFile).string(), description);
}

// The fragment is wrapped in an object so that any JSON value can be parsed. put_child then
// replaces the whole node at `path`: Describe("preboot", R"({"outcome": "failed"})") leaves only
// "outcome" under "preboot".
void ProgramMachineTest::Describe(const std::string& path, const std::string& json) const {
  ptree wrapped;
  std::istringstream in("{\"value\": " + json + "}");
  boost::property_tree::read_json(in, wrapped);
  ptree description = Description();
  description.put_child(Path(path), wrapped.get_child("value"));
  SaveDescription(description);
}

// Each call appends one more answer. The list is created empty when it is missing.
void ProgramMachineTest::AnswerQuestion(bool yes) const {
  ptree description = Description();
  ptree answer;
  answer.put("caption", "Compat Probe");
  answer.put("text", "Run additional tests?");
  answer.put("answer", yes ? "IDYES" : "IDNO");
  if (!description.get_child_optional(Path("ui/answers"))) description.put_child(Path("ui/answers"), ptree());
  // The empty key makes write_json write "answers" as a JSON array.
  description.get_child(Path("ui/answers")).push_back({"", answer});
  SaveDescription(description);
}

void ProgramMachineTest::RequestPowerCut(std::uint64_t afterWrites, bool torn) const {
  ptree description = Description();
  description.put(Path("power/cutAfterWrites"), std::to_string(afterWrites));
  description.put(Path("power/cutTorn"), torn ? "true" : "false");
  SaveDescription(description);
}

// A missing flag counts as no reboot requested.
bool ProgramMachineTest::RebootRequested() const {
  return Description().get<std::string>(Path("power/rebootRequested"), "false") == "true";
}

std::optional<std::string> ProgramMachineTest::RunOnceValue() const {
  const ptree description = Description();
  const auto registry = description.get_child_optional("registry");
  return registry ? FindRunOnceEntry(*registry) : std::nullopt;
}

// Gives "" when there is no "defragsvc" service or it has no start type.
std::string ProgramMachineTest::DefragmenterStartType() const {
  const ptree description = Description();
  if (const auto services = description.get_child_optional("services")) {
    for (const auto& [unused, service] : *services)
      if (service.get<std::string>("name", "") == "defragsvc") return service.get<std::string>("startType", "");
  }
  return {};
}

bool ProgramMachineTest::FirmwareVariablePresent(const std::string& name) const {
  const ptree description = Description();
  if (const auto variables = description.get_child_optional(Path("firmware/variables"))) {
    for (const auto& [unused, variable] : *variables)
      if (variable.get<std::string>("name", "") == name) return true;
  }
  return false;
}

// Reads the state file, or its .bak when the state file is missing. Gives nullopt when neither
// exists, and 0 when the key is absent.
std::optional<int> ProgramMachineTest::PrebootTestsState() const {
  fs::path file = ProgramFolder() / "compat_probe.state";
  if (!fs::exists(file)) file += ".bak";
  if (!fs::exists(file)) return std::nullopt;
  ptree state;
  boost::property_tree::read_json(file.string(), state);
  return state.get<int>("prebootTestsState", 0);
}

// Takes the exit code and output from `result`, but the log and report from the program folder as
// they are now.
ProgramRun ProgramMachineTest::Collect(const ToolResult& result) const {
  ProgramRun run;
  run.exitCode = result.exit_code;
  run.output = result.output;
  run.log = ReadFile(ProgramFolder() / "compat_probe.log");
  run.report = ReadFile(ProgramFolder() / "compat_probe_report.txt");
  return run;
}

ProgramRun ProgramMachineTest::RunProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {(ProgramFolder() / "compat_probe").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The description as it was before the first attempt. Each silent attempt writes it back, so
  // every retry starts from the same machine.json.
  const std::string description = ReadFile(machine_ / kDescriptionFile);
  ::setenv(kMachineVariable, machine_.c_str(), 1);
  ProgramRun run;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    RemoveProgramFiles(false);
    run = Collect(RunTool(command));
    // Another instance ends at once with exit code 0, nothing traced and nothing touched.
    if (run.exitCode != 0 || !run.log.empty() || run.Cut()) break;
    WriteFile(machine_ / kDescriptionFile, description);
    std::this_thread::sleep_for(kBusyPause);
  }
  ::unsetenv(kMachineVariable);
  return run;
}

BootResult ProgramMachineTest::Boot() {
  RemoveProgramFiles(false);
  BootResult boot;
  // The booter's exit code must be 0. Output without the RunOnce line means the boot started no
  // program, and `run` stays empty.
  const ToolResult booted = RunTool({(fs::path(PROGRAM_DIR) / "machine_booter").string(), machine_.string()});
  boot.output = booted.output;
  EXPECT_EQ(booted.exit_code, 0) << booted.output;
  if (booted.output.find("RunOnce Compat_Probe:") == std::string::npos) return boot;
  // Here the exit code and output are the booter's, while the log and report are the program's.
  boot.run = Collect(booted);
  // The entry started the program while another instance held the host: start it again as
  // the entry would have.
  if (boot.run->log.empty()) boot.run = RunProgram();
  return boot;
}

void ProgramMachineTest::ExpectImageAsMade() const {
  // cmp exits 0 only when the image matches the template's disk byte for byte.
  const ToolResult compared = RunTool({"cmp", (template_ / "disks" / "disk0.img").string(), Image().string()});
  EXPECT_EQ(compared.exit_code, 0) << compared.output;
}

std::string ProgramMachineTest::BootWithoutEntry() {
  ptree description = Description();
  // The entry must have been there. get_child throws when the description has no registry.
  EXPECT_TRUE(DropRunOnceEntry(description.get_child("registry")));
  SaveDescription(description);
  const ToolResult booted = RunTool({(fs::path(PROGRAM_DIR) / "machine_booter").string(), machine_.string()});
  EXPECT_EQ(booted.exit_code, 0) << booted.output;
  return booted.output;
}

std::string ProgramMachineTest::BootToNoOperatingSystem() {
  RemoveProgramFiles(false);
  const std::optional<std::string> entry = RunOnceValue();
  const ToolResult booted = RunTool({(fs::path(PROGRAM_DIR) / "machine_booter").string(), machine_.string()});
  // Exit code 3 together with the no-operating-system text followed by "nothing ran". The boot
  // must also create no log and leave the RunOnce entry exactly as it was.
  EXPECT_EQ(booted.exit_code, 3) << booted.output;
  EXPECT_NE(booted.output.find(std::string(tools::machine_booter::kNoOperatingSystemFound) + "\nnothing ran\n"),
            std::string::npos)
      << booted.output;
  EXPECT_FALSE(fs::exists(ProgramFolder() / "compat_probe.log")) << booted.output;
  EXPECT_EQ(RunOnceValue(), entry);
  return booted.output;
}

std::vector<ProgramRun> ProgramMachineTest::RunWholeCheck() {
  // Run 1, then up to three boots while a reboot is still requested. A boot that starts no program
  // adds no run, so a full check gives 3 runs: run 1 and two boots.
  std::vector<ProgramRun> runs = {RunProgram()};
  for (int boots = 0; boots < 3 && RebootRequested(); ++boots) {
    BootResult boot = Boot();
    if (boot.run) runs.push_back(std::move(*boot.run));
  }
  return runs;
}

}  // namespace compat_probe::e2e
