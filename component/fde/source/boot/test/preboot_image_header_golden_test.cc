// The older image header versions (3, 4, 5) pinned byte for byte, as version 6 is in its
// golden sector: a field moved or two fields exchanged in both the encoder and the decoder
// survive a round trip, but not these bytes.
//
// The golden bytes were made outside the project with Python's struct module from the
// field tables of the three versions (little-endian, packed; every field a distinct value
// so that an exchange shows):
//   sig = b'QVPE'
//   v5 = sig + struct.pack('<IIIQIHIIIIQQIIIH', 5, 76, 0, 0x0102030405060708, 0x11121314,
//          0x2122, 0x31323334, 0x41424344, 0x51525354, 0x61626364, 0x7172737475767778,
//          0x8182838485868788, 0x91929394, 0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2)
//   v4 = sig + struct.pack('<IIIQIHIIIIIQQI', 4, 70, 0, 0x0102030405060708, 0x11121314,
//          0x2122, 0x31323334, 0x41424344, 0x45464748, 0x51525354, 0x61626364,
//          0x7172737475767778, 0x8182838485868788, 930)
//   v3 = sig + struct.pack('<IIIIQIHIHIIIIQQI', 3, 76, 0, 0, 0x0102030405060708, 0x11121314,
//          0x2122, 0x31323334, 0x3536, 0x41424344, 0x45464748, 0x51525354, 0x61626364,
//          0x7172737475767778, 0x8182838485868788, 930)
//   print(v5.hex(), v4.hex(), v3.hex())
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "boot/image/pbe_image_layout.h"

namespace fde::boot {
namespace {

constexpr const char* kGoldenV5 =
    "51565045050000004c000000000000000807060504030201141312112221343332314443424154535251646362617877767574737271"
    "888786858483828194939291a4a3a2a1b4b3b2b1c2c1";
constexpr const char* kGoldenV4 =
    "515650450400000046000000000000000807060504030201141312112221343332314443424148474645545352516463626178777675"
    "747372718887868584838281a2030000";
constexpr const char* kGoldenV3 =
    "51565045030000004c000000000000000000000008070605040302011413121122213433323136354443424148474645545352516463"
    "626178777675747372718887868584838281a2030000";

constexpr std::uint32_t kSignature = 0x45505651;  // "QVPE" read as a little-endian word

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The header's bytes as the encoder writes them into a buffer larger than the header: the
// bytes behind it must stay as they were.
template <class Header>
std::vector<std::uint8_t> Encoded(const Header& header) {
  std::vector<std::uint8_t> buffer(Header::kSize + 8, 0xEE);
  EncodeHeader(header, buffer.data());
  for (std::size_t i = Header::kSize; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past at " << i;
  buffer.resize(Header::kSize);
  return buffer;
}

template <class Header>
Header Decoded(const std::vector<std::uint8_t>& bytes) {
  Header header;
  EXPECT_TRUE(DecodeHeader(std::span<const std::uint8_t>(bytes.data(), bytes.size()), &header));
  return header;
}

// The fields every version has under the same name, each a distinct value.
template <class Header>
Header WithCommonFields(std::uint32_t version, std::uint32_t size) {
  Header h;
  h.signature = kSignature;
  h.version = version;
  h.headerSize = size;
  h.imageOffset = 0x0102030405060708ull;
  h.headerSectors = 0x11121314;
  h.realModeLoaderSectors = 0x2122;
  h.tianoImageSectors = 0x31323334;
  h.transitionBrickMapSectors = 0x41424344;
  h.mainVolumeSectors = 0x51525354;
  h.backupVolumeSectors = 0x61626364;
  h.bootLogOffset = 0x7172737475767778ull;
  h.bootLogSize = 0x8182838485868788ull;
  return h;
}

PbeImageLayoutV5 HeaderV5() {
  auto h = WithCommonFields<PbeImageLayoutV5>(5, 76);
  h.flags = 0x91929394;
  h.logLevel = 0xA1A2A3A4;
  h.reserved1 = 0xB1B2B3B4;
  h.reserved2 = 0xC1C2;
  return h;
}

PbeImageLayoutV4 HeaderV4() {
  auto h = WithCommonFields<PbeImageLayoutV4>(4, 70);
  h.extraRegionSectors = 0x45464748;
  h.traceLevel = 930;
  return h;
}

PbeImageLayoutV3 HeaderV3() {
  auto h = WithCommonFields<PbeImageLayoutV3>(3, 76);
  h.extraRegion1Sectors = 0x3536;
  h.extraRegion2Sectors = 0x45464748;
  h.traceLevel = 930;
  return h;
}

TEST(PrebootImageHeaderGolden, Version5) {
  const auto golden = FromHex(kGoldenV5);
  ASSERT_EQ(golden.size(), PbeImageLayoutV5::kSize);
  EXPECT_EQ(Encoded(HeaderV5()), golden);
  const PbeImageLayoutV5 decoded = Decoded<PbeImageLayoutV5>(golden);
  EXPECT_EQ(decoded, HeaderV5());
  EXPECT_TRUE(IsRecognized(decoded));
  // The mouse switches move from flag bits 8 and 9 into the input device flags.
  const StartupSettings settings = ToStartupSettings(decoded);
  EXPECT_EQ(settings.flags, 0x91929094u);
  EXPECT_EQ(settings.logLevel, 0xA1A2A3A4u);
  EXPECT_EQ(settings.reserved1, 0xB1B2B3B4u);
  EXPECT_EQ(settings.reserved2, 0xC1C2u);
  EXPECT_EQ(settings.inputDeviceFlags, 3u);
  EXPECT_EQ(settings.reserved3, 0u);
}

TEST(PrebootImageHeaderGolden, Version4) {
  const auto golden = FromHex(kGoldenV4);
  ASSERT_EQ(golden.size(), PbeImageLayoutV4::kSize);
  EXPECT_EQ(Encoded(HeaderV4()), golden);
  const PbeImageLayoutV4 decoded = Decoded<PbeImageLayoutV4>(golden);
  EXPECT_EQ(decoded, HeaderV4());
  EXPECT_TRUE(IsRecognized(decoded));
  const StartupSettings settings = ToStartupSettings(decoded);
  EXPECT_EQ(settings.flags, 1u);
  EXPECT_EQ(settings.logLevel, 1u);
}

TEST(PrebootImageHeaderGolden, Version3) {
  const auto golden = FromHex(kGoldenV3);
  ASSERT_EQ(golden.size(), PbeImageLayoutV3::kSize);
  EXPECT_EQ(Encoded(HeaderV3()), golden);
  const PbeImageLayoutV3 decoded = Decoded<PbeImageLayoutV3>(golden);
  EXPECT_EQ(decoded, HeaderV3());
  EXPECT_TRUE(IsRecognized(decoded));
  const StartupSettings settings = ToStartupSettings(decoded);
  EXPECT_EQ(settings.flags, 1u);
  EXPECT_EQ(settings.logLevel, 1u);
}

}  // namespace
}  // namespace fde::boot
