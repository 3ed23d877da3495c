#pragma once
// A captured tracer over a simulated machine with one small MBR disk ("\\.\PhysicalDrive0":
// 4 MiB, one partition of type 0x07 at 1 MiB) and, when asked, the encryption driver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "trace_capture.h"

namespace fde::drivers::testing {

inline constexpr std::uint64_t kDiskSize = 4u << 20;

class DriverMachineTest : public ulo::testing::CaptureTracerTest {
 protected:
  // `driverSection` is the JSON object of "encryption_driver", or empty for a machine
  // without the driver.
  void LoadMachine(const std::string& driverSection) {
    const std::filesystem::path folder = root_ / "machine";
    std::filesystem::create_directories(folder / "disks");
    std::vector<std::uint8_t> image(kDiskSize, 0);
    for (std::size_t i = 0; i < 512; ++i) image[1024 * 1024 + i] = static_cast<std::uint8_t>(i);  // a marked sector
    Put32(&image[440], 0x5EED5EED);
    std::uint8_t* entry = &image[446];
    entry[4] = 0x07;
    Put32(entry + 8, 2048);
    Put32(entry + 12, 4096);
    image[510] = 0x55;
    image[511] = 0xAA;
    std::ofstream(folder / "disks" / "disk0.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::string description = "{\"disks\": [{\"image\": \"disks/disk0.img\"}]";
    if (!driverSection.empty()) description += ", \"encryption_driver\": " + driverSection;
    description += "}\n";
    std::ofstream(folder / platform::sim::kDescriptionFileName) << description;
    ASSERT_EQ(platform::sim::LoadMachine(folder), "");
  }

  bool Traced(const std::string& text) {
    const auto lines = Bodies();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  static void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

}  // namespace fde::drivers::testing
