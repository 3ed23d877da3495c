/*
 * Tests the MBR constructor obtained from CreateMbrConstructor. Each composition gets the disk
 * through a DiskStreamSource callback, fills originalMbr from the disk's first sector, then fills
 * customMbr and diskImage. A boot disk uses a template plus the disk's partition table. A
 * secondary disk uses the disk's own sector. A removable disk uses a freshly built portable file
 * system image. One test round-trips the result through the host sfdisk tool and skips when the
 * tool is absent.
 */
#include "mbr/mbr_constructor.h"

#include <gtest/gtest.h>

#include "mbr/mbr_layout.h"
#include "mbr/test/host_tools.h"
#include "mbr/test/mbr_test_util.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::mbr {
namespace {

using streams::test::MemorySectorStream;
using test::SampleTag;


// The callback hands out the same shared stream on every call and always reports success.
DiskStreamSource SourceOf(std::shared_ptr<streams::ISectorStream> disk) {
  return [disk](std::shared_ptr<streams::ISectorStream>& out) {
    out = disk;
    return ulo::ResultCode{0};
  };
}

// A failure is recorded as a test failure, and the returned pointer is then empty.
std::shared_ptr<streams::IAlignedBuffer> Buffer(const std::vector<std::uint8_t>& bytes) {
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  EXPECT_EQ(streams::MakeAlignedBuffer(bytes, 0, &buffer), 0);
  return buffer;
}

std::unique_ptr<IMbrConstructor> MakeConstructor() {
  std::unique_ptr<IMbrConstructor> constructor;
  EXPECT_EQ(CreateMbrConstructor(&constructor), 0);
  return constructor;
}

std::vector<std::uint8_t> BytesOf(const streams::IAlignedBuffer& buffer) {
  return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// A boot disk partitioned by sfdisk: the composed MBR keeps the table byte for byte, and
// sfdisk reads the same table back once the composed sector is on the disk.
TEST(MbrConstructorTest, BootDiskKeepsSfdiskTableAndSignature) {
  // The test needs the real sfdisk to act as an independent reader of the table.
  if (!test::HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk not installed";
  test::TempDir dir;
  const auto image = dir.path() / "boot.img";
  // An 8 MiB image holds 16384 sectors of 512 bytes.
  ASSERT_EQ(test::Run("truncate -s 8M " + image.string()).exit_code, 0);
  // The script sets a DOS label with id 0x1badcafe. It adds a bootable type 7 partition of 8192
  // sectors from sector 2048, and a type 83 partition from 10240 to the end.
  const std::string script =
      "label: dos\nlabel-id: 0x1badcafe\nstart=2048, size=8192, type=7, bootable\nstart=10240, type=83\n";
  ASSERT_EQ(test::Run("printf '" + script + "' | sfdisk -q " + image.string()).exit_code, 0);
  // This dump is the reference that the dump after writing must match exactly.
  const auto dump_before = test::Run("sfdisk --dump " + image.string());
  ASSERT_EQ(dump_before.exit_code, 0);

  const auto original = test::ReadAll(image);
  // The sector count is the file size / 512, and the in-memory bytes are replaced by the image
  // contents.
  auto disk = std::make_shared<MemorySectorStream>(original.size() / 512);
  disk->bytes() = original;
  const auto template_bytes = test::PatternSector();
  ComposedMbr composed;
  // Operation mode 2 and PBE image location 0x4000 are passed in and read back by the recognition
  // checks below.
  ASSERT_EQ(MakeConstructor()->ComposeForBootDisk(SourceOf(disk), SampleTag(), 2, 0x4000,
                                                  *Buffer(template_bytes), &composed),
            0);
  ASSERT_TRUE(composed.customMbr && composed.originalMbr);
  // For a boot disk the disk image is the very same buffer as the custom MBR.
  EXPECT_EQ(composed.customMbr, composed.diskImage);
  const auto custom = BytesOf(*composed.customMbr);
  ASSERT_EQ(custom.size(), 512u);
  EXPECT_EQ(BytesOf(*composed.originalMbr), std::vector<std::uint8_t>(original.begin(), original.begin() + 512));
  for (std::size_t i = 0; i < 512; ++i) {
    // The layout region up to the disk signature is written by the constructor, so it is skipped
    // here.
    if (i >= kLayoutOffset && i < kDiskSignatureOffset) continue;
    // Bytes 440..509 (signature and partition table) come from the disk. Every other byte,
    // including 510..511, comes from the template.
    const std::uint8_t expected = i >= 440 && i < 510 ? original[i] : template_bytes[i];
    EXPECT_EQ(custom[i], expected) << i;
  }
  // The ten bytes just before the disk signature are zero in the composed sector.
  for (std::size_t i = 430; i < 440; ++i) EXPECT_EQ(custom[i], 0) << i;
  std::unique_ptr<IMbrRecognitionResult> result;
  // The composed sector must recognize as a valid version 5 sector with the mode, location and tag
  // passed in.
  ASSERT_EQ(RecognizeMbr(custom.data(), custom.data() + custom.size(), &result), 0);
  EXPECT_EQ(result->GetValidity(), Valid);
  EXPECT_EQ(result->GetVersion(), 5);
  EXPECT_EQ(result->GetOperationMode(), 2);
  EXPECT_EQ(result->GetPbeImageLocation(), 0x4000u);
  EXPECT_EQ(result->GetHeader(), SampleTag());

  // Only sector 0 of the image is overwritten, so sfdisk must print the same table and label id as
  // before.
  test::WriteAt(image, 0, custom.data(), custom.size());
  const auto dump_after = test::Run("sfdisk --dump " + image.string());
  ASSERT_EQ(dump_after.exit_code, 0);
  EXPECT_EQ(dump_after.output, dump_before.output);
  EXPECT_NE(dump_after.output.find("label-id: 0x1badcafe"), std::string::npos);
}

// The template size decides the custom MBR size: 509 bytes is refused and 510 is accepted.
TEST(MbrConstructorTest, BootDiskTemplateSizes) {
  auto disk = std::make_shared<MemorySectorStream>(8);
  auto constructor = MakeConstructor();
  ComposedMbr composed;
  auto short_template = test::PatternSector();
  // 509 bytes stops one short of the 0x55AA position at 510.
  short_template.resize(509);
  EXPECT_EQ(constructor->ComposeForBootDisk(SourceOf(disk), SampleTag(), 2, 1, *Buffer(short_template), &composed),
            ulo::result::kInvalidSize);
  EXPECT_FALSE(composed.customMbr);
  EXPECT_TRUE(composed.originalMbr);  // read before the failure

  short_template.resize(510);
  ASSERT_EQ(constructor->ComposeForBootDisk(SourceOf(disk), SampleTag(), 2, 1, *Buffer(short_template), &composed),
            0);
  // The custom MBR takes the template's 510-byte size.
  EXPECT_EQ(composed.customMbr->size(), 510u);
}

TEST(MbrConstructorTest, ComposingTwiceIsByteIdentical) {
  auto disk = std::make_shared<MemorySectorStream>(8);
  // A non-zero disk byte checks that the disk's content is copied the same way each time.
  disk->bytes()[445] = 0x99;
  auto constructor = MakeConstructor();
  ComposedMbr first, second;
  const auto templ = Buffer(test::PatternSector());
  ASSERT_EQ(constructor->ComposeForBootDisk(SourceOf(disk), SampleTag(), 2, 7, *templ, &first), 0);
  ASSERT_EQ(constructor->ComposeForBootDisk(SourceOf(disk), SampleTag(), 2, 7, *templ, &second), 0);
  // The same disk, tag and template give byte-identical results.
  EXPECT_EQ(BytesOf(*first.customMbr), BytesOf(*second.customMbr));
}

TEST(MbrConstructorTest, InvalidTagFailsEveryComposition) {
  auto disk = std::make_shared<MemorySectorStream>(8);
  DiskTag zero_id = SampleTag();
  // Zeroing the 16-byte disk id makes the tag invalid. Both the boot and the secondary composition
  // then return kInvalidArgument.
  std::fill_n(zero_id.bytes().begin() + DiskTag::kDiskIdOffset, 16, 0);
  auto constructor = MakeConstructor();
  ComposedMbr composed;
  EXPECT_EQ(constructor->ComposeForBootDisk(SourceOf(disk), zero_id, 2, 1, *Buffer(test::PatternSector()), &composed),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(constructor->ComposeForSecondaryDisk(SourceOf(disk), zero_id, 2, &composed), ulo::result::kInvalidArgument);
  // The original MBR is still filled, while no custom MBR or image is produced.
  EXPECT_TRUE(composed.originalMbr);
  EXPECT_FALSE(composed.customMbr);
  EXPECT_FALSE(composed.diskImage);
}

TEST(MbrConstructorTest, SecondaryDiskWithLargeSectorsKeepsItsOwnBytes) {
  // The disk has 4096-byte sectors.
  auto disk = std::make_shared<MemorySectorStream>(8, 4096, 12);
  // The byte pattern is i*13 truncated to 8 bits, so every position is distinguishable.
  for (std::size_t i = 0; i < 4096; ++i) disk->bytes()[i] = static_cast<std::uint8_t>(i * 13);
  const std::vector<std::uint8_t> before(disk->bytes().begin(), disk->bytes().begin() + 4096);
  ComposedMbr composed;
  ASSERT_EQ(MakeConstructor()->ComposeForSecondaryDisk(SourceOf(disk), SampleTag(), 2, &composed), 0);
  EXPECT_EQ(composed.originalMbr->size(), 4096u);
  const auto custom = BytesOf(*composed.customMbr);
  ASSERT_EQ(custom.size(), 4096u);
  for (std::size_t i = 0; i < 4096; ++i) {
    // Only the layout region may change. All other bytes, including those past 512, keep the
    // disk's content.
    if (i < kLayoutOffset || i >= kDiskSignatureOffset) {
      EXPECT_EQ(custom[i], before[i]) << i;
    }
  }
  std::unique_ptr<IMbrRecognitionResult> result;
  ASSERT_EQ(RecognizeMbr(custom.data(), custom.data() + 512, &result), 0);
  EXPECT_EQ(result->GetValidity(), Valid);
  // A secondary disk records PBE image location 0.
  EXPECT_EQ(result->GetPbeImageLocation(), 0u);
  // Nothing was written to the disk.
  EXPECT_EQ(disk->write_calls(), 0u);
}

TEST(MbrConstructorTest, RemovableDiskCustomMbrIsTheImagesFirstSector) {
  test::TempDir dir;  // no reader in this folder
  // The environment's second member returns the temporary folder in backslash form. The first
  // member is null.
  ScopedPortableFsEnvironment environment(
      {nullptr, [&](std::u16string* out) { *out = dir.WindowsPath(); return ulo::ResultCode{0}; }});
  auto disk = std::make_shared<MemorySectorStream>(8, 4096, 12);
  PortableFsParameters parameters;
  // The parameters describe a 1 GiB disk with 4096-byte sectors.
  parameters.sector_size = 4096;
  parameters.disk_size = 1ull << 30;
  ComposedMbr composed;
  ASSERT_EQ(MakeConstructor()->ComposeForRemovableDisk(SourceOf(disk), SampleTag(), 2, parameters, &composed), 0);
  ASSERT_TRUE(composed.customMbr && composed.diskImage);
  EXPECT_EQ(composed.customMbr->size(), 4096u);
  // The custom MBR points at the first bytes of the image, not at a copy.
  EXPECT_EQ(composed.customMbr->data(), composed.diskImage->data());
  EXPECT_GT(composed.diskImage->size(), 4096u);
  std::unique_ptr<IMbrRecognitionResult> result;
  const std::uint8_t* mbr = composed.customMbr->data();
  ASSERT_EQ(RecognizeMbr(mbr, mbr + 512, &result), 0);
  EXPECT_EQ(result->GetValidity(), Valid);
  // The type byte of the first partition entry (offset 4 in the entry at 446) is 0x0C.
  EXPECT_EQ(mbr[446 + 4], 0x0C);

  std::uint32_t size = 0;
  // With the same parameters, ComputePortableFsSize predicts the exact image size.
  ASSERT_EQ(MakeConstructor()->ComputePortableFsSize(SourceOf(disk), parameters, &size), 0);
  EXPECT_EQ(size, composed.diskImage->size());
}

}  // namespace
}  // namespace fde::mbr
