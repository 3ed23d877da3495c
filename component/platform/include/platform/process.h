#pragma once
// The current process: ids and the host folder of the program (where its own files and
// the libraries it loads live). The current directory is in path_resolver.h, the module
// path in library.h, the environment in environment.h.

#include <cstdint>
#include <string>

namespace platform {

std::uint32_t GetCurrentProcessId() noexcept;

// Host path of the executable and of its folder (from /proc/self/exe).
std::string GetProgramHostPath();
std::string GetProgramFolderHostPath();

}  // namespace platform
