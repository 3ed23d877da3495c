/*
 * Runs shell commands with their output captured, finds the FAT tools, and gives tests a temporary
 * folder. RunCommand underlies both HaveTool and Tool's callers, and ScopedTempDir supplies the
 * paths the images are written to.
 */
#pragma once
// The Debian FAT tools (fsck.fat, mkfs.fat, mtools) and temporary folders, for tests.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::fatfs::testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // MTOOLS_SKIP_CHECK=1 is set for every command, and stderr joins stdout so the output holds
  // both.
  const std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // exitCode stays -1 when popen fails or the command did not exit normally.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveTool(const char* name) {
  // The sbin folders are also tested because they may not be on PATH.
  return RunCommand(std::string("command -v ") + name + " >/dev/null || test -x /usr/sbin/" +
                    name + " || test -x /sbin/" + name)
             .exitCode == 0;
}

inline std::string Tool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  }
  // Falls back to the bare name, leaving the shell to search PATH.
  return name;
}

// A temporary folder removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fatfs_test_XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure path_ is empty and File returns "/name".
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScopedTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace platform::fatfs::testing
