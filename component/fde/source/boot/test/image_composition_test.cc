// Sizing a new image from the component files, the binaries' reads and regions, the image
// composed on an area, and the header operations on an image already there.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "boot/image/binary_files.h"
#include "boot/image/compose_pbe_image.h"
#include "boot/image/image_header_operations.h"
#include "boot/image/image_sizing.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/pbe_volume.h"
#include "boot/platform.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

// 4 MiB per volume, that is 8192 sectors of 512 bytes.
constexpr std::uint32_t kVolumeBytes = 4u << 20;

// A components folder on the host with the legacy-BIOS binaries.
class ComponentsFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX to give a fresh directory; the bios folder receives a
  // 1000-byte loader, a 3000-byte second binary and a 512-byte MBR template.
  ComponentsFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "boot-image-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "bios");
    Put("bios/bios_ld.bin", Bytes(1000, 1));
    Put("bios/bios_fv.bin", Bytes(3000, 2));
    Put("bios/mbr.bin", Bytes(512, 3));
  }
  // Removes the whole tree and ignores errors, so a failed test does not throw from the
  // destructor.
  ~ComponentsFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static std::string Bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    // Byte i is seed*17 + 5*i + 1, truncated to 8 bits.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed * 17 + i * 5 + 1);
    return bytes;
  }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  // "<host path>\" as the boot subsystem holds a components path.
  ulo::types::wstring_t Path() const {
    const std::string text = root_.string() + "/";
    // Each char is widened on its own, so only ASCII host paths come through intact.
    return ulo::types::wstring_t(std::u16string(text.begin(), text.end()).c_str());
  }
  std::filesystem::path root_;
};

// Defaults to a 4 MiB volume and a 4096-byte brick map.
PbeImageSizes Sizes(std::uint32_t volume = kVolumeBytes, std::uint32_t map = 4096) { return PbeImageSizes{volume, map}; }

TEST(ImageSizingTest, TheImageMustStayBelowFourGiB) {
  ComponentsFolder components;
  struct Case {
    PbeImageSizes sizes;
    ulo::ResultCode expected;
  };
  // Header + brick map + two volumes: 8,388,608 sectors of 512 bytes are 4 GiB exactly.
  const Case cases[] = {{Sizes(0x7FFFFE00u, 512), ulo::result::kInvalidSize}, {Sizes(0x7FFFFE00u, 0), 0}};
  for (const Case& c : cases) {
    CapturingTracer tracer;
    std::uint32_t size = 0;
    EXPECT_EQ(CalculatePrebootImageSize(c.sizes, components.Path(), Efi64, 512, size), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(size, 0xFFFFFE00u);
    } else {
      EXPECT_TRUE(tracer.Contains("PBE image too large for 32-bit filesystem"));
    }
  }
  std::uint32_t size = 0;
  ASSERT_EQ(CalculatePrebootImageSize(Sizes(), components.Path(), LegacyBios, 512, size), 0);
  // One header sector, then 1000 and 3000 bytes rounded up to 2 and 6 sectors, the 4096-byte map
  // as 8 sectors, and two volumes of 8192 sectors each.
  EXPECT_EQ(size, (1 + 2 + 6 + 8 + 2 * 8192) * 512u) << "the loaders count for legacy BIOS";

  // Without the loader file, legacy sizing fails with kFileNotFound, while Efi64 sizing still
  // succeeds.
  std::filesystem::remove(components.root_ / "bios" / "bios_ld.bin");
  CapturingTracer tracer;
  EXPECT_EQ(CalculatePrebootImageSize(Sizes(), components.Path(), LegacyBios, 512, size),
            ulo::result::kFileNotFound);
  EXPECT_TRUE(tracer.Contains("ulo::File.Create failed"));
  EXPECT_TRUE(tracer.Contains("Error getting size of binary bios_ld.bin"));
  EXPECT_EQ(CalculatePrebootImageSize(Sizes(), components.Path(), Efi64, 512, size), 0) << "no BIOS file is opened";
}

TEST(BinaryFilesTest, ReadsIntoBuffersAndRegions) {
  ComponentsFolder components;
  streams::AlignedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(9, 1024), 0);
  // Pre-filled with 0xEE so the test can see that the bytes after the 512-byte file were zeroed.
  std::fill(buffer.data(), buffer.data() + buffer.size(), 0xEE);
  ASSERT_EQ(GetMbrTemplate(components.Path(), buffer), 0);
  const std::string mbr = ComponentsFolder::Bytes(512, 3);
  EXPECT_EQ(std::memcmp(mbr.data(), buffer.data(), mbr.size()), 0);
  EXPECT_TRUE(std::all_of(buffer.data() + 512, buffer.data() + 1024, [](std::uint8_t b) { return b == 0; }))
      << "no stale bytes behind the file";

  // A 513-byte template does not fit the 512-byte buffer and is refused, with the size line and
  // the MBR line both traced.
  components.Put("bios/mbr.bin", ComponentsFolder::Bytes(513, 3));
  streams::AlignedBuffer sector;
  ASSERT_EQ(sector.Allocate(9, 512), 0);
  CapturingTracer tracer;
  EXPECT_EQ(GetMbrTemplate(components.Path(), sector), ulo::result::kBufferTooSmall);
  EXPECT_TRUE(tracer.Contains("Buffer for binary is too small: 512, expected: 513"));
  EXPECT_TRUE(tracer.Contains("Failed to read MBR template"));

  // 1,000 bytes in a two-sector region: the file, then 24 zeros, over whatever was there.
  auto region = std::make_shared<MemorySectorStream>(2);
  std::fill(region->bytes().begin(), region->bytes().end(), 0xAB);
  // Path() already ends in a separator, so appending "bios" names the bios folder.
  ASSERT_EQ(CopyBinaryToStream(components.Path() + u"bios", u"bios_ld.bin", *region), 0);
  const std::string loader = ComponentsFolder::Bytes(1000, 1);
  EXPECT_EQ(std::memcmp(loader.data(), region->bytes().data(), loader.size()), 0);
  EXPECT_TRUE(std::all_of(region->bytes().begin() + 1000, region->bytes().end(), [](std::uint8_t b) { return b == 0; }));
  auto small = std::make_shared<MemorySectorStream>(1);
  // A single 512-byte sector cannot hold the 1000-byte loader.
  EXPECT_EQ(CopyBinaryToStream(components.Path() + u"bios", u"bios_ld.bin", *small), ulo::result::kBufferTooSmall);
}

// An image area of the given number of 512-byte sectors, plus a 16-sector log stream.
metadata::BootStreamSet AreaOf(std::uint64_t sectors) {
  metadata::BootStreamSet set;
  set.prebootImage = std::make_shared<MemorySectorStream>(sectors);
  set.prebootLog = std::make_shared<MemorySectorStream>(16);
  return set;
}

TEST(ComposePbeImageTest, RegionsVolumeAndHeader) {
  ComponentsFolder components;
  const PbeImageSizes sizes = Sizes();
  // The first parameter comes back as the image location offset checked below.
  const PbeImageParameters parameters{1000, 0, 50000, 16, &sizes};
  const StartupSettings settings{0x41, 1, 0, 0, 2, 0};
  for (const std::uint32_t platform : {Efi64, LegacyBios}) {
    // Sized for the legacy layout and used for both platforms.
    metadata::BootStreamSet set = AreaOf(1 + 2 + 6 + 8 + 2 * 8192);
    ASSERT_EQ(ComposePbeImage(set, components.Path(), platform, parameters, settings), 0);
    std::shared_ptr<IPrebootImageAccessor> image;
    ASSERT_EQ(CreatePrebootImageAccessor(set.prebootImage, &image), 0);
    StartupSettings read{};
    ASSERT_EQ(image->GetStartupSettings(&read), 0);
    EXPECT_EQ(read, settings);
    Extent location;
    ASSERT_EQ(image->GetImageLocation(&location), 0);
    EXPECT_EQ(location.offset, 1000u);
    SectorStreamPtr loader;
    ASSERT_EQ(image->GetRealModeLoaderStream(&loader), 0);
    // The real-mode loader region holds the 1000-byte loader as 2 sectors for legacy BIOS and is
    // empty for EFI.
    EXPECT_EQ(loader->GetStreamSize(), platform == LegacyBios ? 2u : 0u);
    PbeVolumeStreamPair pair;
    ASSERT_EQ(image->GetPbeVolumeStreams(&pair), 0);
    PbeVolume volume;
    const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
    EXPECT_EQ(volume.Open(volumes), 0) << "an empty committed volume";
  }
}

// An old image's header never stands over a half-rewritten area.
TEST(ComposePbeImageTest, TheOldHeaderGoesFirst) {
  ComponentsFolder components;
  const PbeImageSizes sizes = Sizes();
  const PbeImageParameters parameters{0, 0, 0, 0, &sizes};
  // Header, 8-sector map and two volumes; EFI needs no loader sectors.
  metadata::BootStreamSet set = AreaOf(1 + 8 + 2 * 8192);
  ASSERT_EQ(ComposePbeImage(set, components.Path(), Efi64, parameters, StartupSettings{}), 0);
  auto memory = std::static_pointer_cast<MemorySectorStream>(set.prebootImage);
  const std::vector<std::uint8_t> header(memory->bytes().begin(), memory->bytes().begin() + 512);
  // The second composition stops at its second write.
  struct StopAfterFirst final : streams::ISectorStream {
    std::shared_ptr<MemorySectorStream> parent;
    int writes = 0;
    ulo::ResultCode Read(std::uint64_t f, std::uint64_t c, void* b) const noexcept override { return parent->Read(f, c, b); }
    ulo::ResultCode Write(std::uint64_t f, std::uint64_t c, const void* d) noexcept override {
      return ++writes > 1 ? ulo::result::kMediaError : parent->Write(f, c, d);
    }
    std::uint64_t GetStreamSize() const noexcept override { return parent->GetStreamSize(); }
    ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
    std::uint16_t GetSectorSize() const noexcept override { return 512; }
    std::uint8_t GetIoAlignment() const noexcept override { return 0; }
  };
  auto failing = std::make_shared<StopAfterFirst>();
  failing->parent = memory;
  metadata::BootStreamSet again = set;
  again.prebootImage = failing;
  EXPECT_LT(ComposePbeImage(again, components.Path(), Efi64, parameters, StartupSettings{}), 0);
  std::shared_ptr<IPrebootImageAccessor> image;
  // Reading the underlying memory directly, no header version is accepted any longer: the single
  // write that got through was enough to retire the old header.
  EXPECT_EQ(CreatePrebootImageAccessorForAnyVersion(memory, &image), ulo::result::kInvalidVersion);
}

TEST(ImageHeaderOperationsTest, LogSeverityAndVersion) {
  ComponentsFolder components;
  const PbeImageSizes sizes = Sizes();
  const PbeImageParameters parameters{0, 0, 0, 0, &sizes};
  metadata::BootStreamSet set = AreaOf(1 + 8 + 2 * 8192);
  ASSERT_EQ(ComposePbeImage(set, components.Path(), Efi64, parameters, StartupSettings{0x40, 0, 0, 0, 1, 0}), 0);
  struct Case {
    std::uint32_t traceLevel;
    std::uint32_t logLevel;
  };
  // The cases map trace level 700 to 0, 800 and 899 to 1, and 900 and 1000 to 3; the first
  // settings field reads 0x41 after the call, where 0x40 was composed.
  for (const Case c : {Case{899, 1}, Case{900, 3}, Case{1000, 3}, Case{700, 0}, Case{800, 1}}) {
    ASSERT_EQ(SetLogSeverity(set, c.traceLevel), 0);
    std::shared_ptr<IPrebootImageAccessor> image;
    ASSERT_EQ(CreatePrebootImageAccessor(set.prebootImage, &image), 0);
    StartupSettings read{};
    ASSERT_EQ(image->GetStartupSettings(&read), 0);
    EXPECT_EQ(read, (StartupSettings{0x41, c.logLevel, 0, 0, 1, 0})) << c.traceLevel;
  }
  std::uint32_t version = 0;
  ASSERT_EQ(GetPbeVersion(set, version), 0);
  // A freshly composed image reports version 6.
  EXPECT_EQ(version, 6u);

  // A version 4 header over the same area.
  auto memory = std::static_pointer_cast<MemorySectorStream>(set.prebootImage);
  // A hand-built version 4 header is written over a zeroed first sector.
  PbeImageLayoutV4 v4;
  v4.signature = kPbeImageSignature;
  v4.version = 4;
  v4.headerSize = PbeImageLayoutV4::kSize;
  v4.headerSectors = 1;
  v4.mainVolumeSectors = 8192;
  v4.backupVolumeSectors = 8192;
  std::fill(memory->bytes().begin(), memory->bytes().begin() + 512, 0);
  EncodeHeader(v4, memory->bytes().data());
  const std::vector<std::uint8_t> before = memory->bytes();
  ASSERT_EQ(GetPbeVersion(set, version), 0);
  EXPECT_EQ(version, 4u);
  // SetLogSeverity refuses a version 4 header with kInvalidResult, and every byte of the area
  // stays as it was.
  EXPECT_EQ(SetLogSeverity(set, 900), ulo::result::kInvalidResult);
  EXPECT_EQ(memory->bytes(), before);

  std::fill(memory->bytes().begin(), memory->bytes().begin() + 512, 0);
  // An all-zero first sector carries no version at all.
  EXPECT_EQ(GetPbeVersion(set, version), ulo::result::kInvalidVersion);
}

TEST(PlatformFolderTest, Names) {
  EXPECT_EQ(std::u16string(GetPlatformFolderName(LegacyBios)), u"\\bios\\");
  EXPECT_EQ(std::u16string(GetPlatformFolderName(Efi32)), u"\\efi32\\");
  EXPECT_EQ(std::u16string(GetPlatformFolderName(Efi64)), u"\\efi64\\");
  // 0 and 4 lie outside the three platforms and both map to the same placeholder.
  EXPECT_EQ(std::u16string(GetPlatformFolderName(0)), u"<UNSUPPORTED>");
  EXPECT_EQ(std::u16string(GetPlatformFolderName(4)), u"<UNSUPPORTED>");
}

}  // namespace
}  // namespace fde::boot
