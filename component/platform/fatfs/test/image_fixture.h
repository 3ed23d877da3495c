#pragma once
// Temporary images and the Debian FAT tools (fsck.fat, mkfs.fat, mtools) for the tests.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fatfs/fat_kit.h"
#include "platform/fatfs/host_image_device.h"

namespace platform::fatfs::testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  const std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool HaveTool(const char* name) {
  return RunCommand(std::string("command -v ") + name + " >/dev/null || test -x /usr/sbin/" +
                    name + " || test -x /sbin/" + name)
             .exitCode == 0;
}

inline std::string Tool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  }
  return name;
}

// A temporary folder removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fatfs_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScopedTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A sparse file of the given size.
inline void MakeSparseImage(const std::string& path, std::uint64_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(path, bytes);
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies bytes [offset, offset + length) of an image into its own file (fsck.fat takes
// no offset).
inline void ExtractRange(const std::string& from, const std::string& to, std::uint64_t offset,
                         std::uint64_t length) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  in.seekg(std::streamoff(offset));
  std::vector<char> buffer(1 << 20);
  while (length > 0) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(length, buffer.size()));
    in.read(buffer.data(), std::streamsize(n));
    out.write(buffer.data(), in.gcount());
    if (std::size_t(in.gcount()) < n) break;
    length -= n;
  }
}

// fsck.fat -n of the volume at byte offset `offset` of the image.
inline CommandResult CheckVolume(const ScopedTempDir& dir, const std::string& image,
                                 std::uint64_t offset) {
  std::string target = image;
  if (offset != 0) {
    target = dir.File("extracted.img");
    ExtractRange(image, target, offset, std::filesystem::file_size(image) - offset);
  }
  return RunCommand(Tool("fsck.fat") + " -n " + target);
}

inline std::unique_ptr<HostImageDevice> OpenImage(const std::string& path, std::uint32_t sectorSize,
                                                  std::uint64_t offset = 0,
                                                  std::uint32_t eraseBlock = 1) {
  HostImageDevice::Options options;
  options.sectorSize = sectorSize;
  options.byteOffset = offset;
  options.eraseBlockSectors = eraseBlock;
  options.syncToHost = false;
  return HostImageDevice::Open(path, options);
}

inline std::string ReadWholeFile(FATFS* fs, const char* path, FRESULT* result = nullptr) {
  FIL f;
  FRESULT r = f_open(fs, &f, path, FA_READ);
  std::string data;
  if (r == FR_OK) {
    data.resize(f_size(&f));
    std::uint32_t got = 0;
    r = f_read(&f, data.data(), std::uint32_t(data.size()), &got);
    data.resize(got);
    f_close(&f);
  }
  if (result) *result = r;
  return data;
}

inline FRESULT WriteWholeFile(FATFS* fs, const char* path, const std::string& data,
                              std::uint8_t mode = FA_WRITE | FA_CREATE_ALWAYS) {
  FIL f;
  FRESULT r = f_open(fs, &f, path, mode);
  if (r != FR_OK) return r;
  std::uint32_t written = 0;
  r = f_write(&f, data.data(), std::uint32_t(data.size()), &written);
  const FRESULT c = f_close(&f);
  if (r == FR_OK && written != data.size()) r = FR_DENIED;
  return r != FR_OK ? r : c;
}

// Deterministic bytes that differ from file to file.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

}  // namespace platform::fatfs::testing
