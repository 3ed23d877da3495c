/*
 * Builds the fixtures for the settings tests and reports problems through gtest expectations
 * rather than return codes. MemoryVolume creates a FAT volume on an in-memory sector stream and
 * reads or writes whole files. HostFolder makes a unique temporary directory and deletes it with
 * everything inside when it is destroyed. Std, Px and W convert between std::u16string and the two
 * string types the settings use. RunCommand runs a shell command and captures its combined output
 * through a log file.
 */
#pragma once
// Test support for the settings: a FAT volume on an in-memory disk, a temporary host
// folder, byte-level file helpers and text conversions.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/vfs/fatfs_volume.h"
#include "component/ulo/px/string.h"
#include "component/ulo/types/string.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot::settings::test {

// The copy is built from c_str() with an explicit size, so embedded NUL units are kept.
inline std::u16string Std(const ulo_px::string16_t& s) { return std::u16string(s.c_str(), s.size()); }
inline std::u16string Std(const ulo::types::wstring_t& s) { return std::u16string(s.data(), s.size()); }

inline ulo_px::string16_t Px(std::u16string_view text) {
  ulo_px::string16_t out;
  // The text is appended one unit at a time, and each append is expected to return 0.
  for (const char16_t unit : text) EXPECT_EQ(out.append(unit), 0);
  return out;
}

inline ulo::types::wstring_t W(std::u16string_view text) { return ulo::types::wstring_t(text.data(), text.size()); }

// A mounted 4 MiB FAT volume in memory.
class MemoryVolume {
 public:
  // disk_ is declared before volume_, so the disk exists when the volume is created on it and
  // outlives the volume on destruction.
  MemoryVolume() : disk_(std::make_shared<streams::test::MemorySectorStream>(8192)) {
    EXPECT_EQ(volume_.Create(disk_), 0);
  }
  vfs::FatFsVolume& volume() { return volume_; }
  vfs::FatFsVolume* operator->() { return &volume_; }

  std::optional<std::string> Read(const char16_t* path) {
    std::shared_ptr<streams::IByteStream> file;
    if (volume_.OpenFileReadOnly(path, file) != 0) return std::nullopt;
    // The buffer is sized from the stream; an empty file skips the Read, and any open or read
    // failure gives nullopt.
    std::string bytes(static_cast<std::size_t>(file->GetSize()), '\0');
    if (!bytes.empty() && file->Read(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()) != 0) {
      return std::nullopt;
    }
    return bytes;
  }

  // Creates the file (and its folders) with this content.
  void Write(const std::u16string& path, const std::string& bytes) {
    // A parent folder is created only when the last backslash is not the first character, so a
    // file in the root, such as "\x", creates no folder.
    const auto slash = path.rfind(u'\\');
    if (slash != std::u16string::npos && slash > 0) {
      ASSERT_EQ(volume_.CreateDirectoryNode(path.substr(0, slash).c_str()), 0);
    }
    bool exists = false;
    ASSERT_EQ(volume_.IsValidPath(path.c_str(), exists), 0);
    if (!exists) {
      ASSERT_EQ(volume_.CreateFileNode(path.c_str(), 0), 0);
    }
    std::shared_ptr<streams::IByteStream> file;
    ASSERT_EQ(volume_.OpenFile(path.c_str(), vfs::kOpenReadWrite, file), 0);
    // The size is set before writing, so shorter content truncates the old file and empty content
    // leaves a zero-length file; a failed ASSERT here returns from Write early.
    ASSERT_EQ(file->SetSize(bytes.size()), 0);
    if (!bytes.empty()) {
      ASSERT_EQ(file->Write(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()), 0);
    }
  }

 private:
  std::shared_ptr<streams::test::MemorySectorStream> disk_;
  vfs::FatFsVolume volume_;
};

// A temporary host folder, removed afterwards.
class HostFolder {
 public:
  HostFolder() {
    // mkdtemp replaces the XXXXXX in place inside the string's buffer, which makes that buffer the
    // unique folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "boot-settings-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  ~HostFolder() {
    std::error_code ignored;
    // The error_code overload is used so a failed removal does not throw from the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  std::filesystem::path Host(const std::string& name) const { return root_ / name; }
  // The path as the system writes it (the host root is "/").
  ulo::types::wstring_t Path(const std::string& name = "") const {
    const std::string text = name.empty() ? root_.string() : Host(name).string();
    // Each byte of the path becomes one char16_t unit, which keeps the path's meaning only for
    // ASCII text.
    return ulo::types::wstring_t(std::u16string(text.begin(), text.end()).c_str());
  }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary ofstream truncates an existing file and is closed at the end of the statement.
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
};

// Runs a shell command; its exit status, and its output in `output`.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  // The log name includes the process id, so test processes running at the same time write to
  // different files.
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("boot-settings-cmd-" + std::to_string(::getpid()) + ".log");
  // The raw std::system status is returned as it is, without decoding.
  const int status = std::system((command + " >" + log.string() + " 2>&1").c_str());
  if (output != nullptr) {
    std::ifstream in(log, std::ios::binary);
    *output = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  return status;
}

}  // namespace fde::boot::settings::test
