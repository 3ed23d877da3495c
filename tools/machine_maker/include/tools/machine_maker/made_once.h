#pragma once
// Test machines made once per test program and copied for every test: making one runs the
// partitioning and FAT tools for seconds, a sparse copy takes milliseconds. The templates
// live in the temporary folder and are removed when the program ends.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "tools/machine_maker/maker.h"
#include "tools/machine_maker/run_tool.h"

namespace tools::machine_maker {

// The template machine of `profile` with a boot disk of `disk_size` bytes, made on first use.
inline std::string MadeOnce(Profile profile, std::uint64_t disk_size, std::filesystem::path& folder) {
  static std::map<std::pair<Profile, std::uint64_t>, std::filesystem::path> made;
  static struct Cleanup {
    ~Cleanup() {
      std::error_code ignored;
      for (const auto& [unused, path] : made) std::filesystem::remove_all(path, ignored);
    }
  } cleanup;
  const auto key = std::make_pair(profile, disk_size);
  if (const auto found = made.find(key); found != made.end()) {
    folder = found->second;
    return {};
  }
  MakerOptions options;
  options.profile = profile;
  options.out = std::filesystem::temp_directory_path() /
                ("machine_template_" + std::to_string(::getpid()) + "_" + std::to_string(made.size()));
  options.disk_size = disk_size;
  if (std::string error = MakeMachine(options); !error.empty()) return error;
  folder = made[key] = options.out;
  return {};
}

// A sparse copy of a machine folder at `target`, which must not exist yet; the tools' output
// when the copy fails.
inline std::string CopyMachine(const std::filesystem::path& source, const std::filesystem::path& target) {
  const ToolResult copied = RunTool({"cp", "-r", "--sparse=always", source.string(), target.string()});
  return copied.exit_code == 0 ? std::string() : "cp failed: " + copied.output;
}

}  // namespace tools::machine_maker
