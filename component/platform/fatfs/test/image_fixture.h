/*
 * Test helpers that put a FAT volume in a host file and check it from both sides. A test makes a
 * zero-filled image with MakeSparseImage, opens it as a kit device with OpenImage, then formats
 * and fills it through WriteWholeFile. After unmounting, it hands the file to the external tools,
 * with CheckVolume cutting a partition out first. ReadWholeFile and ReadFileBytes bring data back
 * through the kit and from the host file, and Pattern gives repeatable contents to compare them
 * against.
 */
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
#include "platform/fatfs/test_support/fat_tools.h"

namespace platform::fatfs::testing {

// A sparse file of the given size.
inline void MakeSparseImage(const std::string& path, std::uint64_t bytes) {
  // Opening with trunc creates or empties the file; resize_file then extends it, and the extended
  // range reads as zeros.
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(path, bytes);
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads to end of file; a file that cannot be opened gives an empty vector rather than an error.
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
    // Copies in chunks of at most 1 MiB: a length of 3 MiB plus 5 bytes takes three full chunks
    // and then one of 5 bytes.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(length, buffer.size()));
    in.read(buffer.data(), std::streamsize(n));
    out.write(buffer.data(), in.gcount());
    // A short read means the image ended before offset + length; the loop stops there instead of
    // spinning, and the output keeps what was read.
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
    // The extract runs from the offset to the image end: a 300 MiB image with a partition at 63 *
    // 512 gives 314572800 - 32256 bytes.
    ExtractRange(image, target, offset, std::filesystem::file_size(image) - offset);
  }
  // With -n, fsck.fat only reports and changes nothing; callers judge the volume by its exit code.
  return RunCommand(Tool("fsck.fat") + " -n " + target);
}

// The defaults give offset 0 and an erase block of one sector, which accepts any alignment;
// callers check the returned pointer before using it.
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
    // The buffer is sized from f_size and then shrunk to the count actually read, so a failed read
    // returns its partial data with the error.
    data.resize(f_size(&f));
    std::uint32_t got = 0;
    r = f_read(&f, data.data(), std::uint32_t(data.size()), &got);
    data.resize(got);
    f_close(&f);
  }
  // An open failure returns an empty string; the error reaches the caller only through the
  // optional result.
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
  // A write that succeeds but stores fewer bytes than asked, such as on a full volume, is reported
  // as FR_DENIED. The file is closed either way, and a write error outranks a close error.
  if (r == FR_OK && written != data.size()) r = FR_DENIED;
  return r != FR_OK ? r : c;
}

// Deterministic bytes that differ from file to file.
inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  // The seed is scrambled before the linear congruential steps, and each byte takes the top 8 bits
  // of the state, which vary far more than the low bits.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

}  // namespace platform::fatfs::testing
