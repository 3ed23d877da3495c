/*
 * Tests the pre-boot image header. It checks how the image size follows from the region sizes, how
 * a version 6 header is filled and encoded byte by byte, how versions 3 to 5 round-trip, how a
 * header is recognised, and how older settings become StartupSettings. Region sizes in bytes are
 * rounded up to whole sectors and stored in count fields whose width limits each region. Failures
 * are written to the tracer, which a CapturingTracer in scope collects.
 */
#include "boot/image/pbe_image_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "streams/test_support/capturing_tracer.h"

namespace fde::boot {
namespace {

using streams::test::CapturingTracer;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(PbeImageLayout, WorkedImageSizeOnUefi) {
  // No loader and no Tiano image: header, 8 sectors of brick map, two volumes of 100 MiB / 2.
  std::uint64_t size = 0;
  // At 512 bytes per sector: 1 header sector, 4096 / 512 = 8 brick map sectors, and 50 MiB / 512 =
  // 102,400 sectors per volume, or 204,800 for both. The total is 204,809 sectors, and 204,809 ×
  // 512 = 104,862,208 bytes.
  ASSERT_EQ(CalculatePrebootImageSize({0, 0, 4096, 50 * kMiB}, &size, 512), 0);
  EXPECT_EQ(size, 204'809u * 512u);
  EXPECT_EQ(size, 104'862'208u);

  PbeImageLayout header;
  // The last three arguments, 300,000 and 16, are sector counts; the header stores them as bytes,
  // multiplied by 512.
  ASSERT_EQ(FillImageLayout({0, 0, 4096, 50 * kMiB}, {}, 512, 2048, 300'000, 16, &header), 0);
  const ImageRegions regions = GetImageRegions(header);
  EXPECT_EQ(header.realModeLoaderSectors, 0u);
  EXPECT_EQ(header.tianoImageSectors, 0u);
  // The brick map follows the one header sector at sector 1, and the main volume starts after its
  // 8 sectors, at 1 + 8 = 9.
  EXPECT_EQ(regions.transitionBrickMapFirst, 1u);
  EXPECT_EQ(regions.mainVolumeFirst, 9u);
  EXPECT_EQ(header.backupVolumeSectors, header.mainVolumeSectors);
  EXPECT_EQ(header.bootLogOffset, 300'000u * 512u);
  EXPECT_EQ(header.bootLogSize, 16u * 512u);
}

TEST(PbeImageLayout, RegionsRoundUpToWholeSectorsAndFailWhenTheirFieldOverflows) {
  struct Case {
    ImageSizingParameters sizing;
    ulo::ResultCode result;
    std::uint32_t loaderSectors;
    const char* message;
  };
  // A 1-byte or 512-byte loader takes 1 sector, and 513 bytes take 2. 33,553,920 is 65,535 × 512,
  // which fills the 16-bit loader field; one byte more needs 65,536 sectors and fails. The other
  // regions fail at 2^32 sectors, beyond their 32-bit fields.
  const Case cases[] = {
      {{1, 0, 0, 0}, 0, 1, nullptr},
      {{512, 0, 0, 0}, 0, 1, nullptr},
      {{513, 0, 0, 0}, 0, 2, nullptr},
      {{33'553'920, 0, 0, 0}, 0, 65'535, nullptr},
      {{33'553'921, 0, 0, 0}, ulo::result::kBufferTooSmall, 0, "Real mode loader too large for current PbeImageLayout"},
      {{0, 0x1'0000'0000ull * 512, 0, 0}, ulo::result::kBufferTooSmall, 0,
       "Tiano image too large for current PbeImageLayout"},
      {{0, 0, 0x1'0000'0000ull * 512, 0}, ulo::result::kBufferTooSmall, 0,
       "Transition brick map too large for current PbeImageLayout"},
      {{0, 0, 0, 0x1'0000'0000ull * 512}, ulo::result::kBufferTooSmall, 0,
       "Main volume too large for current PbeImageLayout"},
      // A size near 2^64 must not wrap around to a handful of sectors.
      {{0, 0, 0, UINT64_MAX}, ulo::result::kBufferTooSmall, 0, "Main volume too large for current PbeImageLayout"},
      {{UINT64_MAX, 0, 0, 0}, ulo::result::kBufferTooSmall, 0, "Real mode loader too large for current PbeImageLayout"},
  };
  for (const Case& c : cases) {
    // Labels each case by its loader size.
    SCOPED_TRACE(c.sizing.realModeLoaderSize);
    CapturingTracer tracer;
    PbeImageLayout header;
    // Sector size 512 with a zero boot log, so only the sizing decides the result.
    EXPECT_EQ(FillImageLayout(c.sizing, {}, 512, 0, 0, 0, &header), c.result);
    if (c.result == 0) {
      EXPECT_EQ(header.realModeLoaderSectors, c.loaderSectors);
    } else {
      EXPECT_TRUE(tracer.Contains(c.message));
      std::uint64_t size = 0;
      // The size calculation fails with the same code, and the captured trace also holds a
      // layout-fill failure.
      EXPECT_EQ(CalculatePrebootImageSize(c.sizing, &size, 512), c.result);
      EXPECT_TRUE(tracer.Contains("Failed to fill pbe image layout"));
    }
  }
}

TEST(PbeImageLayout, RefusesSectorSizesAndBootLogPositionsItCannotRepresent) {
  PbeImageLayout header;
  // Sector sizes 0 and 768 are refused. In the third case the boot log position, UINT64_MAX / 1024
  // sectors, times 4096 bytes cannot fit in 64 bits.
  EXPECT_EQ(FillImageLayout({1, 1, 1, 1}, {}, 0, 0, 0, 0, &header), ulo::result::kInvalidArgument);
  EXPECT_EQ(FillImageLayout({1, 1, 1, 1}, {}, 768, 0, 0, 0, &header), ulo::result::kInvalidArgument);
  EXPECT_EQ(FillImageLayout({1, 1, 1, 1}, {}, 4096, 0, UINT64_MAX / 1024, 1, &header), ulo::result::kInvalidArgument);
}

// A header whose counts differ everywhere, so a field read from its neighbour's bytes shows.
PbeImageLayout DistinctHeader() {
  StartupSettings settings{0x000000C1, 3, 0x11223344, 0x5566, 0x00000003, 0};
  PbeImageLayout header;
  // 3000 × 512 + 1 bytes round up to 3001 Tiano sectors, which the encoding test reads at offset
  // 30.
  EXPECT_EQ(FillImageLayout({1000 * 512, 3000 * 512 + 1, 8 * 512, 20'000 * 512}, settings, 512, 0x0102030405060708ull,
                            0x1000, 0x20, &header),
            0);
  return header;
}

TEST(PbeImageLayout, EncodesPackedFieldsAtTheirOffsets) {
  const PbeImageLayout header = DistinctHeader();
  std::array<std::uint8_t, PbeImageLayout::kSize> bytes{};
  EncodeHeader(header, bytes.data());
  // Reads a little-endian 32-bit value from the encoded bytes.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QVPE");
  EXPECT_EQ(u32(4), 6u);
  // A version 6 header is 84 bytes long.
  EXPECT_EQ(u32(8), 84u);
  // The 64-bit value is stored little-endian from offset 16, so its lowest byte, 0x08, sits at 16
  // and its highest, 0x01, at 23.
  EXPECT_EQ(bytes[16], 0x08);
  EXPECT_EQ(bytes[23], 0x01);
  EXPECT_EQ(u32(24), 1u);
  // The loader count is a 16-bit field at 28, so the Tiano count starts at 30, followed by the
  // brick map at 34 and the two volumes at 38 and 42.
  EXPECT_EQ(bytes[28] | bytes[29] << 8, 1000);
  EXPECT_EQ(u32(30), 3001u);
  EXPECT_EQ(u32(34), 8u);
  EXPECT_EQ(u32(38), 20'000u);
  EXPECT_EQ(u32(42), 20'000u);
  // The boot log offset and size are stored in bytes, not sectors.
  EXPECT_EQ(u32(46), 0x1000u * 512);
  EXPECT_EQ(u32(54), 0x20u * 512);
  EXPECT_EQ(u32(62), 0xC1u);
  EXPECT_EQ(u32(76), 3u);  // inputDeviceFlags at 62 + 14

  PbeImageLayout decoded;
  ASSERT_TRUE(DecodeHeader(bytes, &decoded));
  EXPECT_EQ(decoded, header);
  // One byte short of 84, so decoding fails.
  EXPECT_FALSE(DecodeHeader(std::span(bytes).first(83), &decoded));
}

TEST(PbeImageLayout, OlderVersionsRoundTrip) {
  // Versions 3 and 5 are both 76 bytes and version 4 is 70, so one 76-byte buffer serves all
  // three.
  PbeImageLayoutV5 v5{kPbeImageSignature, 5, 76, 9, 77, 1, 2, 3, 4, 5, 5, 512, 1024, 0x341, 1, 7, 8};
  PbeImageLayoutV4 v4{kPbeImageSignature, 4, 70, 9, 77, 1, 2, 3, 4, 6, 5, 5, 512, 1024, 850};
  PbeImageLayoutV3 v3{kPbeImageSignature, 3, 76, 9, 10, 77, 1, 2, 3, 11, 4, 12, 5, 5, 512, 1024, 700};
  std::array<std::uint8_t, 76> bytes{};
  PbeImageLayoutV5 v5r;
  EncodeHeader(v5, bytes.data());
  ASSERT_TRUE(DecodeHeader(bytes, &v5r));
  EXPECT_EQ(v5r, v5);
  PbeImageLayoutV4 v4r;
  EncodeHeader(v4, bytes.data());
  // A version 4 header is decoded from exactly its 70 bytes.
  ASSERT_TRUE(DecodeHeader(std::span(bytes).first(70), &v4r));
  EXPECT_EQ(v4r, v4);
  EXPECT_EQ(bytes[66] | bytes[67] << 8, 850);
  PbeImageLayoutV3 v3r;
  EncodeHeader(v3, bytes.data());
  ASSERT_TRUE(DecodeHeader(bytes, &v3r));
  EXPECT_EQ(v3r, v3);
  EXPECT_EQ(bytes[38], 11);  // extraRegion1Sectors, 16-bit
  EXPECT_EQ(bytes[72] | bytes[73] << 8, 700);
}

// A header is recognised only when its signature, version and size all match one version. Version
// 5 with 84 bytes, version 3 with 70, version 6 with 76, and a foreign signature are all refused.
TEST(PbeImageLayout, RecognitionNeedsSignatureSizeAndVersionTogether) {
  struct Case {
    std::uint32_t signature, version, size;
    bool v3, v4, v5, v6;
  };
  const Case cases[] = {
      {kPbeImageSignature, 6, 84, false, false, false, true},
      {kPbeImageSignature, 5, 76, false, false, true, false},
      {kPbeImageSignature, 4, 70, false, true, false, false},
      {kPbeImageSignature, 3, 76, true, false, false, false},
      {kPbeImageSignature, 5, 84, false, false, false, false},
      {kPbeImageSignature, 3, 70, false, false, false, false},
      {kPbeImageSignature, 6, 76, false, false, false, false},
      {0x45505652, 6, 84, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << "/" << c.size);
    PbeImageLayoutV3 v3;
    PbeImageLayoutV4 v4;
    PbeImageLayoutV5 v5;
    PbeImageLayout v6;
    v3.signature = v4.signature = v5.signature = v6.signature = c.signature;
    v3.version = v4.version = v5.version = v6.version = c.version;
    v3.headerSize = v4.headerSize = v5.headerSize = v6.headerSize = c.size;
    EXPECT_EQ(IsRecognized(v3), c.v3);
    EXPECT_EQ(IsRecognized(v4), c.v4);
    EXPECT_EQ(IsRecognized(v5), c.v5);
    EXPECT_EQ(IsRecognized(v6), c.v6);
  }
}

TEST(PbeImageLayout, OlderSettingsConvertToStartupSettings) {
  PbeImageLayoutV5 v5;
  v5.flags = 0x341;
  v5.logLevel = 3;
  v5.reserved1 = 0xAABBCCDD;
  v5.reserved2 = 0xEEFF;
  // The 0x300 bits of the old flags move to inputDeviceFlags, giving 3 for 0x341 and
  // kDisableUsbMouse for 0x200. The low part, 0x41, stays in the flags, and the reserved fields
  // are copied.
  EXPECT_EQ(ToStartupSettings(v5), (StartupSettings{0x41, 3, 0xAABBCCDD, 0xEEFF, 3, 0}));
  v5.flags = 0x200;
  EXPECT_EQ(ToStartupSettings(v5).inputDeviceFlags, input_device_flags::kDisableUsbMouse);

  // Version 3 and 4 headers always get the logging flag. Their log level becomes 1 from trace
  // level 800 and stays 1 at 1000, where LogLevelFromTraceLevel would give 3.
  for (const auto& [traceLevel, logLevel] : {std::pair{0u, 0u}, {700u, 0u}, {799u, 0u}, {800u, 1u}, {1000u, 1u}}) {
    PbeImageLayoutV4 v4;
    v4.traceLevel = traceLevel;
    EXPECT_EQ(ToStartupSettings(v4), (StartupSettings{startup_flags::kLogging, logLevel, 0, 0, 0, 0}));
    PbeImageLayoutV3 v3;
    v3.traceLevel = traceLevel;
    EXPECT_EQ(ToStartupSettings(v3), ToStartupSettings(v4));
  }
}

TEST(PbeImageLayout, TraceLevelMapsToLogLevel) {
  // Levels 0 to 799 give 0, 800 to 899 give 1, and 900 and above give 3.
  for (const auto& [traceLevel, logLevel] :
       {std::pair{0u, 0u}, {799u, 0u}, {800u, 1u}, {899u, 1u}, {900u, 3u}, {1000u, 3u}}) {
    EXPECT_EQ(LogLevelFromTraceLevel(traceLevel), logLevel) << traceLevel;
  }
}

}  // namespace
}  // namespace fde::boot
