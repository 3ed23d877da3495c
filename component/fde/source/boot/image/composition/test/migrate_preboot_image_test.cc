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

// The old images below lie at sector 2048 (Parameters()); a new image from here on is clear of them.
constexpr std::uint64_t kApart = 2048 + test::kAreaSectors;

// Adds helpers for building an old image, reaching an area's raw bytes and reading the host name
// from an image's pba.jsn.
class MigratePrebootImageTest : public test::CompositionTest {
 protected:
  // A deployed image whose pba.jsn carries a host name.
  metadata::BootStreamSet OldImage(const StartupSettings& settings) {
    metadata::BootStreamSet area = Area();
    EXPECT_EQ(CreatePrebootImage(area, Components(), Efi64, modules_, Parameters(), settings), 0);
    // The host name is changed after composition, so finding OLD-HOST in the new image shows that
    // pba.jsn was carried over and not composed afresh.
    EXPECT_EQ(UpdatePbaHostName(area.prebootImage, ulo::types::wstring_t(u"OLD-HOST")), 0);
    return area;
  }
  static std::vector<std::uint8_t>& Bytes(const metadata::BootStreamSet& area) {
    // Assumes the area's image stream is a MemorySectorStream; the returned reference lets a test
    // fill or compare the stream's bytes directly.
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
  // Parameters(kApart) puts the new image right behind the old one, so the overlap checks let the
  // migration run.
  ASSERT_EQ(MigratePrebootImage(old, fresh, Efi64, Components(), modules_, Parameters(kApart)), 0);
  EXPECT_TRUE(tracer.Contains("Migration from V6 (current) image"));
  EXPECT_TRUE(tracer.Contains("Migration finished for PBE from 6 to 6"));
  // StartupOf reads the settings from the new area's header, which must equal the ones the old
  // image was built with.
  EXPECT_EQ(test::StartupOf(fresh.prebootImage), settings);
  EXPECT_EQ(HostNameOf(fresh), u"OLD-HOST");
  EXPECT_EQ(Bytes(old), before) << "the old image is only read";
}

TEST_F(MigratePrebootImageTest, VersionFiveSwitchesMoveToTheirNewPlace) {
  const metadata::BootStreamSet old = OldImage(StartupSettings{});
  // 0x241 carries a version 5 mouse switch in its 0x200 bit; ToStartupSettings for version 5 moves
  // it out of the flags, so the new header shows flags 0x41 and input device flags 2.
  test::RewriteHeaderAsV5(Bytes(old), 0x241);
  const std::vector<std::uint8_t> before = Bytes(old);
  const metadata::BootStreamSet fresh = Area();
  CapturingTracer tracer;
  ASSERT_EQ(MigratePrebootImage(old, fresh, Efi64, Components(), modules_, Parameters(kApart)), 0);
  EXPECT_TRUE(tracer.Contains("Migration from V5 image"));
  const StartupSettings read = test::StartupOf(fresh.prebootImage);
  EXPECT_EQ(read.flags, 0x41u);
  EXPECT_EQ(read.inputDeviceFlags, 2u);
  EXPECT_EQ(HostNameOf(fresh), u"OLD-HOST");
  EXPECT_EQ(Bytes(old), before);
}

// An area without an image has no version, so the migration returns kInvalidVersion; filling the
// new area with 0xCD first makes any write to it show in the byte comparison.
TEST_F(MigratePrebootImageTest, NoImageNothingWritten) {
  const metadata::BootStreamSet old = Area();
  const metadata::BootStreamSet fresh = Area();
  std::fill(Bytes(fresh).begin(), Bytes(fresh).end(), 0xCD);
  const std::vector<std::uint8_t> before = Bytes(fresh);
  EXPECT_EQ(MigratePrebootImage(old, fresh, Efi64, Components(), modules_, Parameters()), ulo::result::kInvalidVersion);
  EXPECT_EQ(Bytes(fresh), before);
}

// The new image and its boot log are written before the old pba.jsn is read: areas that
// overlap the old image are refused before anything is written.
TEST_F(MigratePrebootImageTest, OverlappingAreasAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool sameSet;
    std::uint64_t imageFirst;
    std::uint64_t logFirst;
    const char* line;  // nullptr: the migration runs
  };
  // Positions are checked against the old image at 2048, which spans kAreaSectors: kApart - 1
  // overlaps its last sector, sector 0 runs into it, and a log at 2148 lies inside; traced sectors
  // print in hex, 0x800 being 2048 and 0x864 being 2148.
  const Case cases[] = {
      {"the same areas", true, 2048, 90000, "The old and the new preboot image are one stream"},
      {"the same place", false, 2048, 90000, "New preboot image {0x0000000000000800:"},
      {"new image over the old one's end", false, kApart - 1, 90000, "overlaps old preboot image"},
      {"new image from sector 0 into the old one", false, 0, 90000, "New preboot image {0x0000000000000000:"},
      {"new boot log inside the old image", false, kApart, 2048 + 100, "New boot log {0x0000000000000864:"},
      {"new image right behind the old one", false, kApart, 90000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const metadata::BootStreamSet old = OldImage(StartupSettings{});
    const std::vector<std::uint8_t> before = Bytes(old);
    // With sameSet the new areas are the old ones themselves, which must be reported as one
    // stream.
    const metadata::BootStreamSet fresh = c.sameSet ? old : Area();
    // The 0xCD filling makes any write to the new area visible in the comparison at the end.
    if (!c.sameSet) std::fill(Bytes(fresh).begin(), Bytes(fresh).end(), 0xCD);
    const std::vector<std::uint8_t> freshBefore = Bytes(fresh);
    PbeImageParameters parameters = Parameters(c.imageFirst);
    parameters.bootLogFirstSector = c.logFirst;
    CapturingTracer tracer;
    const ulo::ResultCode result = MigratePrebootImage(old, fresh, Efi64, Components(), modules_, parameters);
    // The last case must run through and carry the host name over.
    if (c.line == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(HostNameOf(fresh), u"OLD-HOST");
      continue;
    }
    EXPECT_EQ(result, ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains(c.line)) << c.line;
    // A refused migration leaves both areas byte-identical and the old pba.jsn still readable.
    EXPECT_EQ(Bytes(old), before);
    EXPECT_EQ(Bytes(fresh), freshBefore);
    EXPECT_EQ(HostNameOf(old), u"OLD-HOST");
  }
}

}  // namespace
}  // namespace fde::boot
