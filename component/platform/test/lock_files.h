#pragma once
// Named mutexes leave their lock files behind by design (removing one while another
// process may open it would split the name in two); tests remove the ones they made.

#include <filesystem>
#include <string>

namespace platform::testing {

inline void RemoveLockFilesContaining(const std::string& fragment) {
  for (const char* folder : {"/run/lock", "/tmp"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind("compat_probe-mutex-", 0) == 0 && file.find(fragment) != std::string::npos)
        std::filesystem::remove(entry.path(), error);
    }
  }
}

}  // namespace platform::testing
