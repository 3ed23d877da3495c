/*
 * A test fixture that runs on a machine from the machine maker instead of the default machine,
 * with its storage attached. After the base SetUp, it gets the maker's image for MakerProfile()
 * and copies it into root_/made. It loads that copy, attaches its storage, and then drops the
 * setup's trace lines. TearDown detaches the storage before the base fixture removes the root.
 * BiosStorageMachineTest switches both the maker profile and the machine profile to their BIOS
 * forms.
 */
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
#include "tools/machine_maker/made_once.h"
#include "tools/machine_maker/maker.h"

namespace fde::system::testing {

class StorageMachineTest : public SystemTest {
 protected:
  virtual tools::machine_maker::Profile MakerProfile() const { return tools::machine_maker::Profile::kUefiGpt; }

  void SetUp() override {
    SystemTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::path source;
    const auto profile = MakerProfile();
    // The UEFI GPT image is 200 << 20 = 209715200 bytes, and the BIOS MBR image is 64 << 20 =
    // 67108864 bytes.
    ASSERT_EQ(tools::machine_maker::MadeOnce(
                  profile, (profile == tools::machine_maker::Profile::kUefiGpt ? 200ull : 64ull) << 20, source),
              "");
    const std::filesystem::path made = root_ / "made";
    ASSERT_EQ(tools::machine_maker::CopyMachine(source, made), "");
    ASSERT_EQ(platform::sim::LoadMachine(made), "");
    {
      // The inner block ends the acquired machine object's lifetime before SetUp goes on.
      auto machine = platform::sim::AcquireMachine();
      ASSERT_TRUE(machine);
      ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
    }
    // Clearing here leaves each test only the lines its own calls produce.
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
