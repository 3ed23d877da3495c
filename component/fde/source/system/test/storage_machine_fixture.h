#pragma once
// A machine made by the machine maker (one boot disk of the profile), loaded with its
// storage attached, under the system tests' tracer.

#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/disk.h"
#include "tools/machine_maker/run_tool.h"
#include "platform/machine.h"
#include "system_test_fixture.h"
#include "tools/machine_maker/maker.h"

namespace fde::system::testing {

class StorageMachineTest : public SystemTest {
 protected:
  virtual tools::machine_maker::Profile MakerProfile() const { return tools::machine_maker::Profile::kUefiGpt; }

  // The maker's partitioning tools take their time: each profile is made once per test
  // program and copied (sparse) for every test.
  static std::string Template(tools::machine_maker::Profile profile, std::filesystem::path& folder) {
    static std::map<tools::machine_maker::Profile, std::filesystem::path> made;
    if (auto found = made.find(profile); found != made.end()) {
      folder = found->second;
      return {};
    }
    static std::atomic<int> counter{0};
    folder = std::filesystem::temp_directory_path() /
             ("fde_storage_template_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    tools::machine_maker::MakerOptions options;
    options.profile = profile;
    options.out = folder;
    options.disk_size = (profile == tools::machine_maker::Profile::kUefiGpt ? 200ull : 64ull) << 20;
    if (std::string error = tools::machine_maker::MakeMachine(options); !error.empty()) return error;
    made[profile] = folder;
    // Removed when the test program ends.
    static struct Cleanup {
      ~Cleanup() {
        std::error_code ec;
        for (const auto& [unused, path] : made) std::filesystem::remove_all(path, ec);
      }
    } cleanup;
    return {};
  }

  void SetUp() override {
    SystemTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::path source;
    ASSERT_EQ(Template(MakerProfile(), source), "");
    const std::filesystem::path made = root_ / "made";
    const auto copied = tools::machine_maker::RunTool({"cp", "-r", "--sparse=always", source.string(), made.string()});
    ASSERT_EQ(copied.exit_code, 0) << copied.output;
    ASSERT_EQ(platform::sim::LoadMachine(made), "");
    {
      auto machine = platform::sim::AcquireMachine();
      ASSERT_TRUE(machine);
      ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
    }
    ClearLines();
  }
  void TearDown() override {
    platform::sim::DetachStorage();
    SystemTest::TearDown();
  }
};

class BiosStorageMachineTest : public StorageMachineTest {
 protected:
  tools::machine_maker::Profile MakerProfile() const override { return tools::machine_maker::Profile::kBiosMbr; }
  platform::sim::Profile MachineProfile() const override { return platform::sim::Profile::Windows10x64Bios; }
};

}  // namespace fde::system::testing
