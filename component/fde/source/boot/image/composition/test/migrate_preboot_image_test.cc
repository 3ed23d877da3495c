// Migration of an existing image of any version into new areas: startup settings and
// pba.jsn carried over, the old image left exactly as it was.

#include <gtest/gtest.h>

#include "boot/image/composition/create_preboot_image.h"
#include "boot/image/composition/migrate_preboot_image.h"
#include "boot/platform.h"
#include "boot/settings/deployed_volume.h"
#include "boot/test/image_headers.h"
#include "composition_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

class MigratePrebootImageTest : public test::CompositionTest {
 protected:
  // A deployed image whose pba.jsn carries a host name.
  metadata::BootStreamSet OldImage(const StartupSettings& settings) {
    metadata::BootStreamSet area = Area();
    EXPECT_EQ(CreatePrebootImage(area, Components(), Efi64, modules_, Parameters(), settings), 0);
    EXPECT_EQ(UpdatePbaHostName(area.prebootImage, ulo::types::wstring_t(u"OLD-HOST")), 0);
    return area;
  }
  static std::vector<std::uint8_t>& Bytes(const metadata::BootStreamSet& area) {
    return std::static_pointer_cast<MemorySectorStream>(area.prebootImage)->bytes();
  }
  std::u16string HostNameOf(const metadata::BootStreamSet& area) {
    std::u16string name = u"<none>";
    WithVolume(area.prebootImage, [&](PbeVolume& volume) {
      PbaSettingsManager manager(&volume);
      if (manager.Load() == 0) name = manager.settings().hostName.c_str();
    });
    return name;
  }
};

TEST_F(MigratePrebootImageTest, VersionSixCarriesSettingsAndLeavesTheOldImage) {
  const StartupSettings settings{0x41, 3, 0, 0, 1, 0};
  const metadata::BootStreamSet old = OldImage(settings);
  const std::vector<std::uint8_t> before = Bytes(old);
  const metadata::BootStreamSet fresh = Area();
  CapturingTracer tracer;
  ASSERT_EQ(MigratePrebootImage(old, fresh, Efi64, Components(), modules_, Parameters(5000)), 0);
  EXPECT_TRUE(tracer.Contains("Migration from V6 (current) image"));
  EXPECT_TRUE(tracer.Contains("Migration finished for PBE from 6 to 6"));
  EXPECT_EQ(test::StartupOf(fresh.prebootImage), settings);
  EXPECT_EQ(HostNameOf(fresh), u"OLD-HOST");
  EXPECT_EQ(Bytes(old), before) << "the old image is only read";
}

TEST_F(MigratePrebootImageTest, VersionFiveSwitchesMoveToTheirNewPlace) {
  const metadata::BootStreamSet old = OldImage(StartupSettings{});
  test::RewriteHeaderAsV5(Bytes(old), 0x241);
  const std::vector<std::uint8_t> before = Bytes(old);
  const metadata::BootStreamSet fresh = Area();
  CapturingTracer tracer;
  ASSERT_EQ(MigratePrebootImage(old, fresh, Efi64, Components(), modules_, Parameters()), 0);
  EXPECT_TRUE(tracer.Contains("Migration from V5 image"));
  const StartupSettings read = test::StartupOf(fresh.prebootImage);
  EXPECT_EQ(read.flags, 0x41u);
  EXPECT_EQ(read.inputDeviceFlags, 2u);
  EXPECT_EQ(HostNameOf(fresh), u"OLD-HOST");
  EXPECT_EQ(Bytes(old), before);
}

TEST_F(MigratePrebootImageTest, NoImageNothingWritten) {
  const metadata::BootStreamSet old = Area();
  const metadata::BootStreamSet fresh = Area();
  std::fill(Bytes(fresh).begin(), Bytes(fresh).end(), 0xCD);
  const std::vector<std::uint8_t> before = Bytes(fresh);
  EXPECT_EQ(MigratePrebootImage(old, fresh, Efi64, Components(), modules_, Parameters()), ulo::result::kInvalidVersion);
  EXPECT_EQ(Bytes(fresh), before);
}

}  // namespace
}  // namespace fde::boot
