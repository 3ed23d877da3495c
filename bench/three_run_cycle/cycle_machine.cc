/*
 * Runs and times child processes and prepares the machine folders the three-run cycle benchmark
 * works on. RunChild forks and execs one program at a time, collecting its stdout and stderr in an
 * unlinked temporary file and its peak memory from wait4; MakeMachine and CopyMachine use it for
 * machine_maker, python3 and cp. TakeIoRecords parses the JSON-lines counter file and deletes it,
 * so each call sees only processes that ended since the previous one. Unexpected failures abort
 * through Fail, while MakeMachine and RoomForImage return a refusal as a non-empty string and
 * success as an empty one.
 */
#include "three_run_cycle/cycle_machine.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/io_counters.h"

namespace bench::cycle {

void Fail(const std::string& what) {
  std::fprintf(stderr, "three_run_cycle_bench: %s\n", what.c_str());
  std::abort();
}

ChildRun RunChild(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  // The file is unlinked at once, so it disappears when its last descriptor closes; the child
  // inherits the descriptor as its stdout and stderr.
  char outputName[] = "/tmp/three_run_cycle_XXXXXX";
  const int output = ::mkstemp(outputName);
  if (output < 0) Fail("no temporary file for a child's output");
  ::unlink(outputName);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) Fail("fork failed");
  // Environment changes happen only in the child; execv does not search PATH, so argv[0] must be a
  // path, and exit code 127 marks an exec that failed.
  if (child == 0) {
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4 failed");
  }
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A death by signal is reported as 128 plus the signal's number: SIGKILL (9) gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxRssKiB = static_cast<std::uint64_t>(usage.ru_maxrss);
  ::lseek(output, 0, SEEK_SET);
  // Reading works only because of the seek above: the child's writes moved the file offset it
  // shares with this descriptor.
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(output, chunk, sizeof chunk)) > 0) run.output.append(chunk, static_cast<std::size_t>(n));
  ::close(output);
  return run;
}

std::vector<IoRecord> TakeIoRecords(const std::filesystem::path& file) {
  std::vector<IoRecord> records;
  std::ifstream in(file);
  std::string line;
  // One JSON object per line, and a missing file yields no records; absent fields count as zero,
  // and figures are summed over the disks, so two disks writing 10 and 5 MiB give 15 MiB.
  while (std::getline(in, line)) {
    boost::property_tree::ptree tree;
    std::istringstream text(line);
    try {
      boost::property_tree::read_json(text, tree);
    } catch (const std::exception& e) {
      Fail("bad I/O counter record: " + line);
    }
    IoRecord record;
    record.program = tree.get<std::string>("program", "");
    record.maxRssKiB = tree.get<std::uint64_t>("maxRssKiB", 0);
    record.seconds = tree.get<double>("seconds", 0);
    for (const auto& [key, disk] : tree.get_child("disks")) {
      record.bytesRead += disk.get<std::uint64_t>("bytesRead", 0);
      record.bytesWritten += disk.get<std::uint64_t>("bytesWritten", 0);
      record.flushes += disk.get<std::uint64_t>("flushes", 0);
    }
    records.push_back(record);
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return records;
}

std::string MakeMachine(const std::filesystem::path& programDir, const std::string& profile, const std::string& size,
                        const std::filesystem::path& folder) {
  // Removed first so machine_maker starts from no folder, and again on refusal so no partial
  // machine is left behind.
  std::filesystem::remove_all(folder);
  const ChildRun made = RunChild({(programDir / "machine_maker").string(), "--profile", profile, "--out",
                                  folder.string(), "--size", size});
  if (made.exitCode != 0) {
    std::filesystem::remove_all(folder);
    return "machine_maker failed: " + made.output;
  }
  // The same edit as scripts/demo's.
  const std::string script =
      "import json, sys\n"
      "path = sys.argv[1]\n"
      "with open(path) as f:\n"
      "    description = json.load(f)\n"
      "ui = description.get('ui') or {}\n"
      "answers = ui.get('answers') or []\n"
      "answers.append({'caption': 'Compat Probe', 'text': 'Run additional tests?', 'answer': 'IDYES'})\n"
      "ui['answers'] = answers\n"
      "description['ui'] = ui\n"
      "with open(path, 'w') as f:\n"
      "    json.dump(description, f, indent=4)\n";
  // The script appends one answer to ui.answers in machine.json, creating ui and answers when they
  // are absent or null, and rewrites the file with an indent of four.
  const ChildRun edited = RunChild({"/usr/bin/python3", "-c", script, (folder / "machine.json").string()});
  if (edited.exitCode != 0) Fail("cannot add the answer to machine.json: " + edited.output);
  return {};
}

std::string RoomForImage(const std::filesystem::path& folder, std::uint64_t size) {
  const std::filesystem::path probe = folder / "sparse-probe.img";
  std::string why;
  {
    // ftruncate only tests whether the file system allows a file that large, not whether its
    // blocks are free; the probe is removed on either outcome.
    const int fd = ::open(probe.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return "cannot create " + probe.string();
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
      why = "the file system holding " + folder.string() + " cannot hold a sparse image of " +
            std::to_string(size >> 30) + " GiB: " + std::strerror(errno);
    ::close(fd);
  }
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  if (!why.empty()) return why;
  // The formatter writes both FAT copies out (4 bytes per cluster of 4 KiB or more): the
  // template and the copy of each round hold them, with room to spare for the rest.
  const std::uint64_t needed = 2 * (size / 512) + (256ull << 20);
  const std::filesystem::space_info space = std::filesystem::space(folder, ignored);
  // If the free space cannot be read, the check passes. For a 64 GiB disk, needed is 2 × (2^36 /
  // 512) bytes = 256 MiB, plus 256 MiB, so 512 MiB.
  if (!ignored && space.available < needed)
    return "the file system holding " + folder.string() + " has " + std::to_string(space.available >> 20) +
           " MiB free, a machine of " + std::to_string(size >> 30) + " GiB needs about " +
           std::to_string(needed >> 20) + " MiB";
  return {};
}

void CopyMachine(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The target goes first because cp -r into an existing folder would nest the copy inside it.
  std::filesystem::remove_all(to);
  const ChildRun copied = RunChild({"/bin/cp", "-r", "--sparse=always", from.string(), to.string()});
  if (copied.exitCode != 0) Fail("cp failed: " + copied.output);
}

namespace {
boost::property_tree::ptree ReadDescription(const std::filesystem::path& machine) {
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_json((machine / "machine.json").string(), tree);
  } catch (const std::exception& e) {
    Fail(std::string("cannot read machine.json: ") + e.what());
  }
  return tree;
}
}  // namespace

bool RebootRequested(const std::filesystem::path& machine) {
  // Property trees hold JSON values as strings, so the flag compares against "true"; an absent
  // flag reads as "false".
  return ReadDescription(machine).get<std::string>("power.rebootRequested", "false") == "true";
}

std::filesystem::path FirstDiskImage(const std::filesystem::path& machine) {
  const boost::property_tree::ptree tree = ReadDescription(machine);
  const auto disks = tree.get_child_optional("disks");
  if (!disks || disks->empty()) Fail("the machine has no disks");
  // The image path is taken relative to the machine folder, from the first entry under disks.
  return machine / disks->begin()->second.get<std::string>("image");
}

}  // namespace bench::cycle
