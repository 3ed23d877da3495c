#pragma once
// fsck.fat -n as the judge of an image left behind by an interrupted or failed operation.
// What an interruption may leave on a FAT volume without losing anything: clusters that no
// entry reaches (lost clusters, with the free-cluster summary off by as many), and, where a
// chain grew or shrank behind a file's size, a chain longer than the size (the repair cuts
// it back to the size; every byte within the size stays). Anything else (an entry on a free
// cluster, cross-links, a size beyond its chain, damaged entries) is a fault.

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fatfs/test_support/fat_tools.h"

namespace platform::fatfs::testing {

struct FsckVerdict {
  bool ran = false;     // fsck.fat was there and gave an answer
  bool clean = false;   // nothing found at all
  bool benign = false;  // at most the findings above
  std::string output;
};

inline FsckVerdict JudgeImage(const ScopedTempDir& dir, const std::vector<std::uint8_t>& bytes,
                              std::uint64_t volumeOffset, bool allowLongChains) {
  FsckVerdict verdict;
  const std::string path = dir.File("judged.img");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data() + volumeOffset),
              std::streamsize(bytes.size() - volumeOffset));
  }
  const CommandResult result = RunCommand(Tool("fsck.fat") + " -n " + path);
  verdict.output = result.output;
  if (result.exitCode != 0 && result.exitCode != 1) return verdict;
  verdict.ran = true;
  verdict.clean = result.exitCode == 0;
  static const std::regex kLongChain(
      R"(\s*File size is (\d+) bytes, cluster chain length is > (\d+) bytes\.)");
  static const std::regex kTruncating(R"(\s*Truncating file to \d+ bytes\.)");
  static const std::regex kHarmless(
      R"((fsck\.fat .*)|(Reclaimed \d+ unused clusters? .*)|(Free cluster summary .*)|)"
      R"((\s*Auto-correcting\.)|(Leaving filesystem unchanged\.)|(.*: \d+ files, \d+/\d+ clusters)|(\s*))");
  std::istringstream lines(result.output);
  std::string line;
  bool benign = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, kHarmless)) continue;
    if (!line.empty() && line[0] == '/') continue;  // the path a finding below is about
    if (allowLongChains && std::regex_match(line, m, kLongChain) &&
        std::stoull(m[2]) >= std::stoull(m[1])) {
      continue;
    }
    if (allowLongChains && std::regex_match(line, kTruncating)) continue;
    benign = false;
  }
  verdict.benign = benign;
  return verdict;
}

}  // namespace platform::fatfs::testing
