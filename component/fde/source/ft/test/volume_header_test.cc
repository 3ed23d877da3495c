/*
 * Tests VolumeHeader, a 128-byte record holding signature text, labelled fields and a CRC, against
 * the reference image kExampleHeader. Initialize must reproduce that image byte for byte. Setting
 * the dirty flag or raising the sequence must yield the reference CRCs. Damaged copies must fail
 * IsValid with one traced note for the first check that fails. WriteToStream and ReadFromStream
 * must round-trip the header through exactly one sector. Stream failures must come back as
 * kMediaError.
 */
#include "ft/volume_header.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::ft {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

// The header of a 2048-sector volume of 512-byte sectors made with data offset 512 and data
// size 0x000FFE00. The three CRCs were computed independently (python3 zlib.crc32 over the
// 128 bytes with bytes 53..56 zero).
constexpr std::array<std::uint8_t, 128> kExampleHeader = {
    0x2A, 0x56, 0x4F, 0x4C, 0x55, 0x4D, 0x45, 0x2A, 0x85, 0xC9, 0x4A, 0x62, 0x0A, 0xF5, 0x4E, 0x61,
    0x8F, 0x67, 0x90, 0x10, 0x15, 0xF7, 0x55, 0xC0, 0x40, 0x48, 0x45, 0x41, 0x44, 0x45, 0x52, 0x2D,
    0x53, 0x49, 0x5A, 0x45, 0x3A, 0x00, 0x00, 0x00, 0x80, 0x40, 0x48, 0x45, 0x41, 0x44, 0x45, 0x52,
    0x2D, 0x43, 0x52, 0x43, 0x3A, 0x3F, 0xDE, 0xF0, 0x13, 0x40, 0x44, 0x41, 0x54, 0x41, 0x2D, 0x4F,
    0x46, 0x46, 0x53, 0x45, 0x54, 0x3A, 0x00, 0x00, 0x02, 0x00, 0x40, 0x44, 0x41, 0x54, 0x41, 0x2D,
    0x53, 0x49, 0x5A, 0x45, 0x3A, 0x00, 0x0F, 0xFE, 0x00, 0x40, 0x44, 0x41, 0x54, 0x41, 0x2D, 0x46,
    0x4C, 0x41, 0x47, 0x53, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x40, 0x44, 0x41, 0x54, 0x41, 0x2D, 0x53,
    0x4E, 0x41, 0x50, 0x53, 0x48, 0x4F, 0x54, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// The CRC stored in kExampleHeader as it stands.
constexpr std::uint32_t kExampleCrc = 0x3FDEF013;
// The CRC after the dirty flag is set and UpdateCrc runs.
constexpr std::uint32_t kExampleDirtyCrc = 0xBEFB9534;
// The CRC after IncrementSnapshot moves the sequence from 0 to 1.
constexpr std::uint32_t kExampleSequence1Crc = 0x48D9C085;

TEST(VolumeHeader, InitializeProducesTheExampleLayoutByteForByte) {
  VolumeHeader header;
  // Arguments are the data offset and the data size in bytes.
  header.Initialize(512, 0x000FFE00);
  EXPECT_EQ(header.bytes(), kExampleHeader);
  EXPECT_EQ(header.GetCrc(), kExampleCrc);
  EXPECT_EQ(header.GetHeaderSize(), 128u);
  EXPECT_EQ(header.GetDataOffset(), 512u);
  EXPECT_EQ(header.GetDataSize(), 0x000FFE00u);
  // A freshly initialized header is clean, at sequence 0, and already passes IsValid.
  EXPECT_EQ(header.GetSnapshotSequence(), 0u);
  EXPECT_FALSE(header.IsDirty());
  EXPECT_TRUE(header.IsValid());
}

TEST(VolumeHeader, CrcFollowsTheDirtyFlagAndTheSequence) {
  VolumeHeader header = VolumeHeader::FromBytes(kExampleHeader.data());
  header.SetDirty(true);
  header.UpdateCrc();
  EXPECT_EQ(header.GetCrc(), kExampleDirtyCrc);
  EXPECT_EQ(header.bytes()[104], 0x01);  // bit 0 of the big-endian flags

  header = VolumeHeader::FromBytes(kExampleHeader.data());
  // IncrementSnapshot refreshes the CRC itself; no UpdateCrc call precedes the CRC check.
  header.IncrementSnapshot();
  EXPECT_EQ(header.GetSnapshotSequence(), 1u);
  EXPECT_EQ(header.bytes()[127], 0x01);  // big-endian sequence
  EXPECT_EQ(header.GetCrc(), kExampleSequence1Crc);
}

TEST(VolumeHeader, TemplateAndZeroedForms) {
  // A default-constructed header is a template: signature and label text are in place, but the CRC
  // is 0. Zeroed is all zero bytes.
  const VolumeHeader templ;
  EXPECT_EQ(std::memcmp(templ.bytes().data(), "*VOLUME*", 8), 0);
  EXPECT_EQ(std::memcmp(templ.bytes().data() + 105, "@DATA-SNAPSHOT:", 15), 0);
  EXPECT_EQ(templ.GetCrc(), 0u);
  EXPECT_EQ(VolumeHeader::Zeroed().bytes(), (std::array<std::uint8_t, 128>{}));
}

// One way to damage the example header, and the note that validation must trace for it.
struct InvalidCase {
  const char* name;
  void (*damage)(std::array<std::uint8_t, 128>&);
  const char* expected_note;
};

class VolumeHeaderValidity : public testing::TestWithParam<InvalidCase> {};

// Exactly one traced line shows that the checks stop at the first failure instead of reporting
// every fault.
TEST_P(VolumeHeaderValidity, RefusesWithTheFirstFailingCheck) {
  CapturingTracer tracer;
  std::array<std::uint8_t, 128> bytes = kExampleHeader;
  GetParam().damage(bytes);
  EXPECT_FALSE(VolumeHeader::FromBytes(bytes.data()).IsValid());
  EXPECT_TRUE(tracer.Contains(GetParam().expected_note)) << GetParam().name;
  EXPECT_EQ(tracer.lines().size(), 1u);
}

// Cases follow check order: signature, header size, then CRC. In the CRC notes, Expected is the
// CRC computed over the bytes, printed in decimal; with only the CRC field changed, it equals
// kExampleCrc (1071575059).
INSTANTIATE_TEST_SUITE_P(
    Damage, VolumeHeaderValidity,
    testing::Values(
        InvalidCase{"signature", [](auto& b) { b[8] ^= 1; },
                    "Bad volume signature! Expected:85C94A62-0AF5-4E61-8F67-901015F755C0, Provided:84 C9 4A 62"},
        // 128 stored little-endian reads as 0x80000000.
        InvalidCase{"size order", [](auto& b) { b[37] = 0x80; b[40] = 0x00; },
                    "Bad volume header size! Expected:128, Provided:2147483648"},
        InvalidCase{"crc", [](auto& b) { b[127] = 0x05; },
                    "Bad volume header crc! Expected:"},
        InvalidCase{"crc field", [](auto& b) { b[56] ^= 0xFF; }, "Bad volume header crc! Expected:1071575059"}),
    [](const auto& info) {
      // gtest parameter names allow only letters, digits and underscores, so spaces become
      // underscores.
      std::string name = info.param.name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      return name;
    });

// Altering signature text fails only through the CRC. Once the CRC is resealed, the header passes,
// so the text is never compared.
TEST(VolumeHeader, LabelsAreSealedButNeverCompared) {
  std::array<std::uint8_t, 128> bytes = kExampleHeader;
  bytes[1] = 'X';
  VolumeHeader header = VolumeHeader::FromBytes(bytes.data());
  EXPECT_FALSE(header.IsValid());
  header.UpdateCrc();
  EXPECT_TRUE(header.IsValid());
}

TEST(VolumeHeader, WritesOneZeroPaddedSectorAndReadsItBack) {
  // The same checks run for both sector sizes.
  for (const std::uint16_t sector_size : {512, 4096}) {
    MemorySectorStream stream(4, sector_size);
    // Filling with 0xEE shows which bytes the write touched.
    std::memset(stream.bytes().data(), 0xEE, stream.bytes().size());
    VolumeHeader header;
    // The data area starts one sector in and spans three sectors, filling the 4-sector stream.
    header.Initialize(sector_size, 3u * sector_size);
    ASSERT_EQ(header.WriteToStream(stream), 0);
    // The header goes out as a single write call.
    EXPECT_EQ(stream.write_calls(), 1u);
    EXPECT_EQ(std::memcmp(stream.bytes().data(), header.bytes().data(), 128), 0);
    // The rest of the header's sector after its 128 bytes is padded with zeros.
    for (std::size_t i = 128; i < sector_size; ++i) ASSERT_EQ(stream.bytes()[i], 0) << i;
    EXPECT_EQ(stream.bytes()[sector_size], 0xEE);  // the data area is not touched

    // Reading into a zeroed header proves that every byte comes from the stream.
    VolumeHeader read = VolumeHeader::Zeroed();
    ASSERT_EQ(read.ReadFromStream(stream), 0);
    EXPECT_EQ(read.bytes(), header.bytes());
  }
}

TEST(VolumeHeader, StreamFailuresAreTracedAndLeaveTheHeader) {
  CapturingTracer tracer;
  auto memory = std::make_shared<MemorySectorStream>(4);
  streams::test::FaultInjectingSectorStream faulty(memory);
  // Both the first read and the first write will fail.
  faulty.FailRead(0);
  faulty.FailWrite(0);
  VolumeHeader header = VolumeHeader::FromBytes(kExampleHeader.data());
  EXPECT_EQ(header.ReadFromStream(faulty), ulo::result::kMediaError);
  // A failed read leaves the header's bytes as they were.
  EXPECT_EQ(header.bytes(), kExampleHeader);
  EXPECT_TRUE(tracer.Contains("Failed to read volume header"));
  EXPECT_EQ(header.WriteToStream(faulty), ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("Failed to write volume header"));
}

}  // namespace
}  // namespace fde::ft
