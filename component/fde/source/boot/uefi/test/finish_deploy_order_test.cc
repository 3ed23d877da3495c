// The order in which finishing a deployment switches the boot manager files: the fallback
// loader first, then the Windows boot manager. A replacement that cannot be made stops the
// switch, so which file is already switched shows the order. Another handle on a file
// makes its replacement fail.

#include <gtest/gtest.h>

#include "boot/uefi/esp_layout.h"
#include "boot/uefi/loader_deployment.h"
#include "boot/uefi/test/esp_machine_test.h"
#include "platform/file.h"

namespace fde::boot::uefi {
namespace {

const std::vector<std::uint8_t> kMbr(512, 0x5A);

class FinishDeployOrderTest : public test::EspMachineTest {
 protected:
  ulo::ResultCode OpenShared(const char16_t* relative, ulo::File& file) {
    return file.CreateRaw(Esp(relative).c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                          platform::OPEN_EXISTING, 0);
  }

  // Stages a deployment, then finishes it while a second handle is held on `blocked`; the
  // handles of the deployment are given back as shared ones so that the second can be had.
  ulo::ResultCode FinishWhileHeld(const char16_t* blocked) {
    ulo::File heldBootmgfw, heldBootx64;
    EXPECT_EQ(StartDeploy(0, Components(), kMbr, heldBootmgfw, heldBootx64, false), 0);
    EXPECT_TRUE(heldBootmgfw.IsOpen() && heldBootx64.IsOpen());
    heldBootmgfw.Close();
    heldBootx64.Close();
    ulo::File bootmgfw, bootx64, other;
    EXPECT_EQ(OpenShared(kBootmgfwPath, bootmgfw), 0);
    EXPECT_EQ(OpenShared(kBootx64Path, bootx64), 0);
    EXPECT_EQ(OpenShared(blocked, other), 0);
    return FinishDeploy(0, bootmgfw, bootx64);
  }
};

TEST_F(FinishDeployOrderTest, TheFallbackLoaderIsSwitchedFirst) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  const std::string bootx64 = EspFile("EFI/Boot/bootx64.efi");
  ASSERT_NE(bootmgfw, "<missing>");
  ASSERT_NE(bootx64, "<missing>");
  ASSERT_NE(bootmgfw, Component("efi64/fde_boot.efi"));
  ASSERT_NE(bootx64, Component("efi64/fde_boot.efi"));

  // The Windows boot manager cannot be replaced: the fallback loader already is.
  EXPECT_LT(FinishWhileHeld(kBootmgfwPath), 0);
  EXPECT_TRUE(tracer().Contains("Failed to replace bootmgfw.efi by fde_boot"));
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), Component("efi64/fde_boot.efi"));
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_EQ(JudgeDisk(), "");
}

TEST_F(FinishDeployOrderTest, AFallbackLoaderThatCannotBeSwitchedLeavesTheBootManager) {
  const std::string bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
  const std::string bootx64 = EspFile("EFI/Boot/bootx64.efi");

  EXPECT_LT(FinishWhileHeld(kBootx64Path), 0);
  EXPECT_TRUE(tracer().Contains("Failed to replace bootx64.efi by fde_boot"));
  EXPECT_FALSE(tracer().Contains("Failed to replace bootmgfw.efi by fde_boot"));
  EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), bootx64);
  EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
  EXPECT_EQ(JudgeDisk(), "");
}

}  // namespace
}  // namespace fde::boot::uefi
