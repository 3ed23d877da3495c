/*
 * SetUp builds a fresh temporary root, the program folder and a default UEFI Windows 10 x64
 * machine under it. It loads the machine, makes the program folder the Windows-side current
 * directory and installs the capturing tracer, in that order. TearDown detaches the tracer, drops
 * the machine selection and deletes the whole root. Tests read the tracer through Lines, Count and
 * Contains, and call Reboot to reload the machine from its folder.
 */
#pragma once
// Test support: a temporary program folder made the current directory, a simulated machine
// (default Windows 10 x64 description) beside it, and a tracer that keeps the record bodies
// and is the global tracer while the test runs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"

namespace compat_probe::testing {

// AddRef and Release always return 1 and free nothing, since the tracer lives as a fixture member.
// QueryInterface always fails.
class CapturingTracer final : public ulo::ITracer {
 public:
  explicit CapturingTracer(ulo::TraceLevel threshold = ulo::trace_level::kDebug) : threshold_(threshold) {}

  std::uint32_t AddRef() noexcept override { return 1; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(ulo::InterfaceId, void**) noexcept override {
    return static_cast<std::int32_t>(0x80000001u);
  }
  // A null body only asks whether the level passes the threshold. A new record above the threshold
  // is refused. Otherwise the buffer grows with realloc, keeping its bytes, with at least 1 byte
  // for a size of 0.
  std::int32_t GetRecordBuffer(ulo::TraceLevel level, char** body, std::uint32_t size) noexcept override {
    if (body == nullptr) return static_cast<std::int32_t>(level <= threshold_ ? 0x80000079u : 0x8000007Au);
    if (*body == nullptr && level > threshold_) return static_cast<std::int32_t>(0x8000004Bu);
    char* grown = static_cast<char*>(std::realloc(*body, size == 0 ? 1 : size));
    if (grown == nullptr) return static_cast<std::int32_t>(0x80000041u);
    *body = grown;
    return 0;
  }
  // Each commit becomes one line. A failed copy is dropped rather than thrown out of the noexcept
  // method. The body is freed here, so it must come from GetRecordBuffer's realloc.
  std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept override {
    {
      std::lock_guard hold(mutex_);
      try {
        lines_.emplace_back(body, size);
      } catch (...) {
      }
    }
    std::free(body);
    return 0;
  }

  // Returns a copy taken under the lock, so callers iterate without holding it.
  std::vector<std::string> Lines() const {
    std::lock_guard hold(mutex_);
    return lines_;
  }
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  std::size_t Count(std::string_view text) const {
    std::size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool Contains(std::string_view text) const { return Count(text) != 0; }
  void Clear() {
    std::lock_guard hold(mutex_);
    lines_.clear();
  }

 private:
  ulo::TraceLevel threshold_;
  // Mutable, so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An unopened file reads as an empty string.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX in place, so the pattern then holds the name of the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "compat-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "program";
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(platform::sim::CreateDefaultMachine(root_ / "machine", platform::sim::Profile::Windows10x64Uefi), "");
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "machine"), "");
    const std::optional<std::u16string> windows_folder = platform::HostPathToWindowsPath(folder_.string());
    ASSERT_TRUE(windows_folder.has_value());
    ASSERT_TRUE(platform::SetCurrentDirectoryW(windows_folder->c_str()));
    // Installed last, so an early failed ASSERT leaves the global tracer untouched.
    ulo::test::SetGlobalTracer(&tracer_);
  }

  void TearDown() override {
    // Detached before the tracer_ member is destroyed.
    ulo::test::SetGlobalTracer(nullptr);
    platform::sim::ResetMachineSelection();
    // The error_code overload keeps a failed removal from throwing in TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The machine as a later boot sees it: unloaded and read again from its folder.
  void Reboot() {
    // Anything saved to the machine's folder is what the reloaded machine sees.
    platform::sim::UnloadMachine();
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "machine"), "");
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;  // the program's folder, the current directory
  CapturingTracer tracer_;
};

}  // namespace compat_probe::testing
