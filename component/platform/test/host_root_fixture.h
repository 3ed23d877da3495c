/*
 * Gives each test its own empty host folder, made by mkdtemp under the temporary directory, and
 * installs it as the host root. The helpers create files and folders relative to that folder.
 * TearDown sets the root back to "/" before deleting the folder, and first grants the owner all
 * permissions so remove_all still works if a test removed rights.
 */
#pragma once
// A temporary host folder installed as the host root for one test, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/path_resolver.h"

namespace platform::testing {

class HostRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "seam-root-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the name of the folder it created;
    // null means no folder was made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_TRUE(SetHostRoot(root_.string()));
  }
  void TearDown() override {
    SetHostRoot("/");
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  // Host path of a relative path below the root.
  std::filesystem::path Host(const std::string& relative) const { return root_ / relative; }
  void MakeFile(const std::string& relative, const std::string& content = "data") const {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  void MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(Host(relative));
  }

  std::filesystem::path root_;
};

}  // namespace platform::testing
