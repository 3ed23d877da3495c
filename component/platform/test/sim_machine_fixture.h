#pragma once
// A simulated machine in a temporary folder, loaded for the test and forgotten afterwards.

#include "platform/machine.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace platform::sim::testing {

class TempMachine {
 public:
  explicit TempMachine(Profile profile = Profile::Windows10x64Uefi,
                       const std::function<void(Description&)>& adjust = nullptr) {
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("sim_machine_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(folder_);
    Description description;
    WriteDefaultSystemDescription(description, profile);
    if (adjust) adjust(description);
    EXPECT_EQ(WriteDescription(folder_, description), "");
    EXPECT_EQ(LoadMachine(folder_), "");
  }
  ~TempMachine() {
    UnloadMachine();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  // What is on disk now (the written-back description).
  Description OnDisk() const {
    Description d;
    boost::property_tree::read_json((folder_ / kDescriptionFileName).string(), d);
    return d;
  }
  // A simulated reboot as far as the seam is concerned: a fresh load of the folder.
  void Reload() const { ASSERT_EQ(LoadMachine(folder_), ""); }

 private:
  std::filesystem::path folder_;
};

}  // namespace platform::sim::testing
