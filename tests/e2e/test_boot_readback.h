#pragma once
// What the test boot left on a deployed boot disk, read from the image file as a later
// program of the machine would find it: the boot log through the encryption MBR's image
// location and the image header, the test-boot flags through the tag's metadata replicas.

#include <cstdint>
#include <filesystem>
#include <string>

namespace compat_probe::e2e {

struct TestBootTrace {
  std::string error;  // empty when both were read
  std::string bootLog;
  std::uint32_t flags = 0xFFFFFFFFu;
};

TestBootTrace ReadTestBootTrace(const std::filesystem::path& image);

// Where the boot log lies on the disk (its first byte), found as ReadTestBootTrace finds it;
// empty on success, else what could not be read.
std::string LocateBootLog(const std::filesystem::path& image, std::uint64_t& offset);

}  // namespace compat_probe::e2e
