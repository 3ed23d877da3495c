#pragma once
// Runs one of the Debian disk tools (sfdisk, sgdisk, mkfs.fat, mtools, fsck.fat) with an
// argument vector: no shell ever sees a path.

#include <string>
#include <vector>

namespace tools::machine_maker {

struct ToolResult {
  int exit_code = -1;  // -1: could not start or did not exit normally
  std::string output;  // standard output and error
};

// arguments[0] is the tool's name, looked up in /usr/sbin, /sbin, /usr/bin and /bin.
// `input` is written to the tool's standard input.
ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& input = "");

}  // namespace tools::machine_maker
