/*
 * Gives the process id from getpid, and the host path of the running executable read from the
 * /proc/self/exe link (empty when that cannot be read).
 */
#include "platform/process.h"

#include <unistd.h>

#include <filesystem>

namespace platform {

std::uint32_t GetCurrentProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::string GetProgramHostPath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string GetProgramFolderHostPath() {
  return std::filesystem::path(GetProgramHostPath()).parent_path().string();
}

}  // namespace platform
