/*
 * Tests the pre-boot image accessor on in-memory streams of 512-byte sectors. Each test encodes a
 * layout header into sector 0 with PutHeader and opens the image with CreatePrebootImageAccessor,
 * which takes version 6 only, or with CreatePrebootImageAccessorForAnyVersion. It then checks
 * region windows, extents, startup settings and result codes. NumberSectors marks each sector so
 * that a window's first byte shows where it starts. CapturingTracer collects the trace lines so
 * the tests can check which version attempts and failures were logged.
 */
#include "boot/image/preboot_image_accessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "golden_bytes.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

// Default image size; it holds every version's region chain, which needs at most 55 sectors.
constexpr std::uint64_t kImageSectors = 256;

std::shared_ptr<MemorySectorStream> MakeImage(std::uint64_t sectors = kImageSectors) {
  // 256 sectors of 512 bytes each.
  return std::make_shared<MemorySectorStream>(sectors, 512, 9);
}

template <class Layout>
void PutHeader(MemorySectorStream& image, const Layout& header) {
  // Sector 0 is where the accessor and the recovery functions look for the header.
  EncodeHeader(header, image.sector(0).data());
}

// Each version's header with every region of a different size: header 1, loader 2,
// Tiano 3, (extra 1: 5), brick map 7, (extra 2 or X: 11), main 13, backup 13.
PbeImageLayout V6() { return {kPbeImageSignature, 6, 84, 0, 1000, 1, 2, 3, 7, 13, 13, 4096, 2048, {1, 1, 0, 0, 2, 0}}; }
// Here 0x341 is the flags field and 3 the log level; bits 8 and 9 of the flags become input device
// flags 3, and the rest stays as 0x41.
PbeImageLayoutV5 V5() { return {kPbeImageSignature, 5, 76, 0, 1000, 1, 2, 3, 7, 13, 13, 4096, 2048, 0x341, 3, 0, 0}; }
PbeImageLayoutV4 V4() { return {kPbeImageSignature, 4, 70, 0, 1000, 1, 2, 3, 7, 11, 13, 13, 4096, 2048, 900}; }
PbeImageLayoutV3 V3() { return {kPbeImageSignature, 3, 76, 0, 0, 1000, 1, 2, 3, 5, 7, 11, 13, 13, 4096, 2048, 700}; }

// Each region's first sector, counted from the image stream's sector 0, plus the image's total
// sector count.
struct ExpectedRegions {
  std::uint32_t version;
  std::uint64_t loader, tiano, map, main, backup, total;
};

// Marks the first byte of every sector with its number, so a window's sector 0 tells where
// the window starts.
void NumberSectors(MemorySectorStream& image) {
  // Starts at 1 because sector 0 gets the header.
  for (std::uint64_t i = 1; i < image.GetStreamSize(); ++i) image.sector(i)[0] = static_cast<std::uint8_t>(i);
}

std::uint8_t FirstByte(const std::shared_ptr<streams::ISectorStream>& window) {
  streams::AlignedBuffer buffer;
  // A one-sector buffer is enough to read the window's first byte.
  EXPECT_EQ(streams::ISectorStream::AllocateAlignedBuffer(*window, buffer, 1), 0);
  EXPECT_EQ(window->Read(0, 1, buffer.data()), 0);
  return buffer.data()[0];
}

template <class Layout>
void CheckRegions(const Layout& header, const ExpectedRegions& want) {
  SCOPED_TRACE(want.version);
  auto image = MakeImage();
  NumberSectors(*image);
  PutHeader(*image, header);
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessorForAnyVersion(image, &accessor), 0);
  std::uint32_t version = 0;
  EXPECT_EQ(accessor->GetVersion(&version), want.version);
  EXPECT_EQ(version, want.version);

  Extent extent;
  ASSERT_EQ(accessor->GetImageLocation(&extent), 0);
  // The offset is the header's imageOffset (1000), and the size is the sum of all region sizes.
  EXPECT_EQ(extent, (Extent{1000, want.total}));
  ASSERT_EQ(accessor->GetBootLogLocation(&extent), 0);
  // Boot log offset and size in sectors: 4096 / 512 = 8 and 2048 / 512 = 4.
  EXPECT_EQ(extent, (Extent{8, 4}));
  ASSERT_EQ(accessor->GetTransitionBrickMapLocation(&extent), 0);
  // Brick map extent in bytes, shifted by imageOffset; for V6 that is (1000 + 6) * 512 = 515072
  // with size 3584.
  EXPECT_EQ(extent, (Extent{(1000 + want.map) * 512, 7 * 512}));

  SectorStreamPtr window;
  ASSERT_EQ(accessor->GetRealModeLoaderStream(&window), 0);
  EXPECT_EQ(window->GetStreamSize(), 2u);
  // The windows are cut from the stream itself, not shifted by imageOffset, because the stream has
  // only 256 sectors.
  EXPECT_EQ(FirstByte(window), want.loader);
  ASSERT_EQ(accessor->GetTianoImageStream(&window), 0);
  EXPECT_EQ(window->GetStreamSize(), 3u);
  EXPECT_EQ(FirstByte(window), want.tiano);
  ASSERT_EQ(accessor->GetTransitionBrickMapStream(&window), 0);
  EXPECT_EQ(window->GetStreamSize(), 7u);
  EXPECT_EQ(FirstByte(window), want.map);
  PbeVolumeStreamPair volumes;
  ASSERT_EQ(accessor->GetPbeVolumeStreams(&volumes), 0);
  EXPECT_EQ(volumes.first->GetStreamSize(), 13u);
  EXPECT_EQ(volumes.second->GetStreamSize(), 13u);
  EXPECT_EQ(FirstByte(volumes.first), want.main);
  EXPECT_EQ(FirstByte(volumes.second), want.backup);
}

TEST(PrebootImageAccessor, RegionsFollowEachVersionsChain) {
  // Chain: header 1, loader at 1, Tiano at 1 + 2 = 3, map at 3 + 3 = 6, main at 6 + 7 = 13, backup
  // at 13 + 13 = 26, total 26 + 13 = 39.
  CheckRegions(V6(), {6, 1, 3, 6, 13, 26, 39});
  CheckRegions(V5(), {5, 1, 3, 6, 13, 26, 39});
  // Main moves to 6 + 7 + 11 = 24, backup to 24 + 13 = 37, total 50.
  CheckRegions(V4(), {4, 1, 3, 6, 24, 37, 50});        // X = 11 after the brick map
  // Map at 3 + 3 + 5 = 11, main at 11 + 7 + 11 = 29, backup at 42, total 55.
  CheckRegions(V3(), {3, 1, 3, 11, 29, 42, 55});       // E1 = 5 before, E2 = 11 after it
}

TEST(PrebootImageAccessor, AnyVersionTriesNewestFirstAndNotesEachMiss) {
  auto image = MakeImage();
  PutHeader(*image, V4());
  CapturingTracer tracer;
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessorForAnyVersion(image, &accessor), 0);
  std::uint32_t version = 0;
  EXPECT_EQ(accessor->GetVersion(&version), 4u);
  // Each failed attempt leaves its own trace line, and the matching version leaves none.
  EXPECT_TRUE(tracer.Contains("): Image doesn't recognized as V6"));
  EXPECT_TRUE(tracer.Contains("): Image doesn't recognized as V5"));
  EXPECT_FALSE(tracer.Contains("recognized as V4"));

  StartupSettings settings;
  ASSERT_EQ(accessor->GetStartupSettings(&settings), 0);
  // The V4 layout has no settings fields, so it reports flags 1 and log level 1 with everything
  // else zero.
  EXPECT_EQ(settings, (StartupSettings{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(accessor->SetStartupSettings(settings), ulo::result::kNotImplemented);
}

TEST(PrebootImageAccessor, AnAreaOfZerosIsNoImage) {
  auto image = MakeImage();
  CapturingTracer tracer;
  std::shared_ptr<IPrebootImageAccessor> accessor;
  // A zeroed sector matches none of V6, V5, V4 or V3, so four misses are traced before the final
  // refusal.
  EXPECT_EQ(CreatePrebootImageAccessorForAnyVersion(image, &accessor), ulo::result::kInvalidVersion);
  EXPECT_EQ(tracer.Count("Image doesn't recognized as V"), 4u);
  EXPECT_TRUE(tracer.Contains("PBE image doesn't recognized"));
  EXPECT_EQ(accessor, nullptr);
  // The version-6-only factory fails with a different code than the any-version search.
  EXPECT_EQ(CreatePrebootImageAccessor(image, &accessor), ulo::result::kInvalidResult);
  EXPECT_TRUE(tracer.Contains("Failed to read and verify header"));
  EXPECT_EQ(accessor, nullptr);

  // An older image is not a version 6 image either.
  PutHeader(*image, V5());
  EXPECT_EQ(CreatePrebootImageAccessor(image, &accessor), ulo::result::kInvalidResult);
}

TEST(PrebootImageAccessor, ReadFailureMovesOnToTheNextVersion) {
  auto image = MakeImage();
  PutHeader(*image, V3());
  auto faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(image);
  // Only the first read fails; that failure counts as a miss, and the search still finds V3.
  faulty->FailRead(0);  // the V6 attempt
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessorForAnyVersion(faulty, &accessor), 0);
  std::uint32_t version = 0;
  EXPECT_EQ(accessor->GetVersion(&version), 3u);
}

TEST(PrebootImageAccessor, Version5SettingsAreConvertedAndReadOnly) {
  auto image = MakeImage();
  PutHeader(*image, V5());
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessorForAnyVersion(image, &accessor), 0);
  StartupSettings settings;
  ASSERT_EQ(accessor->GetStartupSettings(&settings), 0);
  // From 0x341, bits 8 and 9 (0x300) become input device flags 3, leaving flags 0x41; the log
  // level 3 is carried over.
  EXPECT_EQ(settings, (StartupSettings{0x41, 3, 0, 0, 3, 0}));
  EXPECT_EQ(accessor->SetStartupSettings({}), ulo::result::kNotImplemented);
  ASSERT_EQ(accessor->GetStartupSettings(&settings), 0);
  // The refused Set left the decoded settings unchanged.
  EXPECT_EQ(settings.flags, 0x41u);
}

TEST(PrebootImageAccessor, BootLogOutsideWholeSectorsIsRefusedButRecoveryRoundsDown) {
  auto disk = MakeImage(64);
  PbeImageLayout header = V6();
  header.imageOffset = 0;
  // 1000 is not a multiple of 512, so the log does not start on a sector boundary.
  header.bootLogOffset = 1000;
  header.bootLogSize = 1024;
  PutHeader(*disk, header);
  std::memset(disk->sector(1).data(), 'L', 1024);

  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessor(disk, &accessor), 0);
  Extent location{77, 77};
  EXPECT_EQ(accessor->GetBootLogLocation(&location), ulo::result::kInvalidSize);
  // The refused call leaves the caller's extent untouched.
  EXPECT_EQ(location, (Extent{77, 77}));

  streams::AlignedBuffer headerBuffer, logBuffer;
  Extent headerLocation, logLocation;
  ASSERT_EQ(GetPrebootImageHeaderAndBootLogForRecovery(*disk, &headerBuffer, &logBuffer, &headerLocation,
                                                       &logLocation, 0),
            0);
  EXPECT_EQ(headerLocation, (Extent{0, 1}));
  // Recovery rounds 1000 / 512 down to sector 1; 1024 / 512 gives 2 sectors.
  EXPECT_EQ(logLocation, (Extent{1, 2}));
  ASSERT_EQ(logBuffer.size(), 1024u);
  EXPECT_EQ(logBuffer.data()[0], 'L');
  EXPECT_EQ(std::memcmp(headerBuffer.data(), disk->sector(0).data(), 512), 0);
}

TEST(PrebootImageAccessor, RecoveryRefusesABootLogPlaceOffTheDisk) {
  struct Case {
    std::uint64_t offset, size;
  };
  const Case cases[] = {
      {63 * 512, 2 * 512},                // one sector past the end
      {0, UINT64_MAX},                    // a size no buffer can take
      {UINT64_MAX - 511, 1024},           // offset + size wraps
  };
  for (const Case& c : cases) {
    auto disk = MakeImage(64);
    PbeImageLayout header = V6();
    header.bootLogOffset = c.offset;
    header.bootLogSize = c.size;
    PutHeader(*disk, header);
    streams::AlignedBuffer headerBuffer, logBuffer;
    Extent headerLocation, logLocation{5, 5};
    EXPECT_EQ(GetPrebootImageHeaderAndBootLogForRecovery(*disk, &headerBuffer, &logBuffer, &headerLocation,
                                                         &logLocation, 0),
              ulo::result::kInvalidSize);
    EXPECT_EQ(logBuffer.size(), 0u);
    // Only the header was read; the boot log read is never tried.
    EXPECT_EQ(disk->read_calls(), 1u);
  }
}

TEST(PrebootImageAccessor, BrickMapPositionPast2To64BytesIsRefused) {
  auto image = MakeImage();
  PbeImageLayout header = V6();
  // (2^55 − 1 + 6) * 512 = 2^64 + 2560, which does not fit in 64 bits.
  header.imageOffset = UINT64_MAX / 512;  // the brick map starts 6 sectors further on
  PutHeader(*image, header);
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessor(image, &accessor), 0);
  Extent location{1, 1};
  EXPECT_EQ(accessor->GetTransitionBrickMapLocation(&location), ulo::result::kInvalidSize);
  // The output is left as it was on refusal.
  EXPECT_EQ(location, (Extent{1, 1}));
}

TEST(PrebootImageAccessor, RecoveryOfSomethingElseIsNotAnError) {
  auto disk = MakeImage(64);
  PutHeader(*disk, V5());
  streams::AlignedBuffer headerBuffer, logBuffer;
  Extent headerLocation, logLocation{5, 5};
  CapturingTracer tracer;
  EXPECT_EQ(GetPrebootImageHeaderAndBootLogForRecovery(*disk, &headerBuffer, &logBuffer, &headerLocation,
                                                       &logLocation, 3),
            0);
  // With 3 as the last argument, the header location is reported at sector 3.
  EXPECT_EQ(headerLocation, (Extent{3, 1}));
  // No boot log is found, yet the call still returns 0.
  EXPECT_EQ(logLocation, (Extent{0, 0}));
  EXPECT_EQ(logBuffer.size(), 0u);
  EXPECT_TRUE(tracer.Contains("GetPrebootImageHeaderAndBootLogForRecovery(") );
  EXPECT_TRUE(tracer.Contains("\tEND: 0x00000000"));
}

TEST(PrebootImageAccessor, RecoveryByLocationsReadsWhatIsAskedFor) {
  auto disk = MakeImage(64);
  std::memset(disk->sector(10).data(), 'H', 512);
  std::memset(disk->sector(20).data(), 'B', 3 * 512);
  streams::AlignedBuffer headerBuffer, logBuffer;
  // An empty extent reads nothing into its buffer.
  ASSERT_EQ(GetPrebootImageHeaderAndBootLogForRecovery(*disk, Extent{10, 1}, Extent{0, 0}, &headerBuffer, &logBuffer), 0);
  EXPECT_EQ(headerBuffer.data()[511], 'H');
  EXPECT_EQ(logBuffer.size(), 0u);
  ASSERT_EQ(GetPrebootImageHeaderAndBootLogForRecovery(*disk, Extent{0, 0}, Extent{20, 3}, &headerBuffer, &logBuffer), 0);
  // The header buffer still holds the previous call's 'H' bytes because the {0, 0} header extent
  // read nothing.
  EXPECT_EQ(headerBuffer.data()[0], 'H');
  ASSERT_EQ(logBuffer.size(), 3u * 512);
  EXPECT_EQ(logBuffer.data()[3 * 512 - 1], 'B');

  CapturingTracer tracer;
  // 62 + 3 = 65 sectors, one past the 64-sector disk.
  EXPECT_EQ(GetPrebootImageHeaderAndBootLogForRecovery(*disk, Extent{0, 0}, Extent{62, 3}, &headerBuffer, &logBuffer),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Failed to read boot log"));
}

TEST(PrebootImageAccessor, NewLayoutWritesNothingUntilWriteHeader) {
  auto image = MakeImage();
  std::memset(image->sector(0).data(), 0xEE, 512);
  const StartupSettings settings{startup_flags::kLogging | startup_flags::kLogUefiHandles, 1, 0, 0,
                                 input_device_flags::kDisablePs2Mouse, 0};
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessor({1000, 1, 4096, 16 * 512}, settings, 2048, 100, 8, image, &accessor), 0);
  // Creating a new layout only builds the header in memory.
  EXPECT_EQ(image->write_calls(), 0u);

  StartupSettings changed = settings;
  changed.logLevel = 3;
  ASSERT_EQ(accessor->SetStartupSettings(changed), 0);
  ASSERT_EQ(accessor->WriteHeader(), 0);
  EXPECT_EQ(image->write_calls(), 1u);
  // The rest of the sector, first filled with 0xEE, is written as zeros.
  for (std::size_t i = PbeImageLayout::kSize; i < 512; ++i) ASSERT_EQ(image->sector(0)[i], 0) << i;

  std::shared_ptr<IPrebootImageAccessor> reopened;
  ASSERT_EQ(CreatePrebootImageAccessor(image, &reopened), 0);
  StartupSettings read;
  ASSERT_EQ(reopened->GetStartupSettings(&read), 0);
  EXPECT_EQ(read, changed);
  Extent location;
  ASSERT_EQ(reopened->GetImageLocation(&location), 0);
  // 1 + 2 + 1 + 8 + 16 + 16 = 44 sectors from offset 2048.
  EXPECT_EQ(location, (Extent{2048, 1 + 2 + 1 + 8 + 16 + 16}));

  CapturingTracer tracer;
  // 33,553,921 is 65,535 × 512 + 1 bytes, one byte more than 65,535 whole sectors.
  EXPECT_EQ(CreatePrebootImageAccessor({33'553'921, 0, 0, 0}, settings, 0, 0, 0, image, &accessor),
            ulo::result::kBufferTooSmall);
  EXPECT_TRUE(tracer.Contains("Failed to fill pbe image layout"));
}

TEST(PrebootImageAccessor, VolumeStreamsBeyondTheImageAreRefusedAndLeaveThePairAlone) {
  // Main covers sectors 13 to 25, but backup would need sectors 26 to 38.
  auto image = MakeImage(30);  // the main volume fits, the backup does not
  PutHeader(*image, V6());
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessor(image, &accessor), 0);
  PbeVolumeStreamPair volumes;
  EXPECT_LT(accessor->GetPbeVolumeStreams(&volumes), 0);
  // A failure leaves both streams null and never half fills the pair.
  EXPECT_EQ(volumes.first, nullptr);
  EXPECT_EQ(volumes.second, nullptr);
}

TEST(PrebootImageAccessor, HeaderSectorMatchesGoldenBytes) {
  // The bytes the pre-boot programs read: decoded independently by golden/decode_golden.py.
  auto image = MakeImage();
  const StartupSettings settings{startup_flags::kLogging | startup_flags::kUseBiosUsbLegacySupport, 1, 0, 0,
                                 input_device_flags::kDisablePs2Mouse | input_device_flags::kDisableUsbMouse, 0};
  std::shared_ptr<IPrebootImageAccessor> accessor;
  ASSERT_EQ(CreatePrebootImageAccessor({24'576, 1'048'577, 4096, 50 * 1024 * 1024}, settings, 2048, 411'648, 64, image,
                                       &accessor),
            0);
  ASSERT_EQ(accessor->WriteHeader(), 0);
  const std::vector<std::uint8_t> sector(image->sector(0).begin(), image->sector(0).end());
  // The whole sector is compared, so the zero padding after the header is pinned as well.
  EXPECT_EQ(test::ToGoldenHex(sector), test::ToGoldenHex(test::ReadGoldenHex("pbe_image_header_v6.hex")));
}

TEST(FillBuffer, SetsEveryByte) {
  streams::AlignedBuffer buffer;
  ASSERT_EQ(buffer.Allocate(4, 100), 0);
  FillBuffer(buffer, 0x20);
  // Checks each of the 100 requested bytes.
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_EQ(buffer.data()[i], 0x20);
}

}  // namespace
}  // namespace fde::boot
