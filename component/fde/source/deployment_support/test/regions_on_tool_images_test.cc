// The regions excluded from encryption on disks partitioned by sfdisk and sgdisk, checked
// against what the tools themselves report of the same images.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "deployment_fixture.h"
#include "deployment_support/fuzz/stream_disk.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/result_codes.h"
#include "platform/fatfs/test_support/fat_tools.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::deployment_support {
namespace {

using platform::fatfs::testing::RunCommand;
using platform::fatfs::testing::Tool;

constexpr std::uint64_t kImageBytes = 8ull << 20;

std::uint64_t Number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, std::regex(pattern))) << pattern << " in\n" << text;
  return match.empty() ? 0 : std::stoull(match[1].str());
}

// An image partitioned by sgdisk, and the disk over its bytes.
struct GptImage {
  platform::fatfs::testing::ScopedTempDir dir;
  std::string path = dir.File("gpt.img");
  std::string printed;

  explicit GptImage(const std::string& partitions) {
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, kImageBytes);
    const auto made = RunCommand(Tool("sgdisk") + " --clear " + partitions + " " + path);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    printed = RunCommand(Tool("sgdisk") + " -p " + path).output;
  }
  std::string Info(int partition) const {
    return RunCommand(Tool("sgdisk") + " -i " + std::to_string(partition) + " " + path).output;
  }
  ulo::ResultCode Collect(metadata::UnencryptedAreasList& areas) const {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    auto stream = std::make_shared<streams::test::MemorySectorStream>(kImageBytes / 512, 512);
    std::memcpy(stream->bytes().data(), bytes.data(), bytes.size());
    fuzzing::StreamDisk disk(stream);
    return GptCollectNonEncryptedAreas(disk, areas);
  }
};

TEST(RegionsOnToolImages, GptAreasMatchSgdisk) {
  // The ESP is the second partition: it is found by its type, not by its place.
  const GptImage image("--new=1:2048:+1M --typecode=1:0700 --new=2:4096:+2M --typecode=2:EF00");
  const std::uint64_t firstUsable = Number(image.printed, "First usable sector is (\\d+)");
  const std::uint64_t lastUsable = Number(image.printed, "last usable sector is (\\d+)");
  const std::string esp = image.Info(2);
  ASSERT_NE(esp.find("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), std::string::npos) << esp;
  const std::uint64_t espFirst = Number(esp, "First sector: (\\d+)");
  const std::uint64_t espLast = Number(esp, "Last sector: (\\d+)");

  metadata::UnencryptedAreasList areas;
  ASSERT_EQ(areas.append(metadata::UnencryptedArea(0, 512, 0)), 0);  // replaced, not appended to
  ASSERT_EQ(image.Collect(areas), 0);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0], metadata::UnencryptedArea(Extent{512, firstUsable * 512 - 512}, metadata::kCustomAreaType, 0, 0));
  EXPECT_EQ(areas[1], metadata::UnencryptedArea(Extent{espFirst * 512, (espLast - espFirst + 1) * 512},
                                                metadata::kCustomAreaType, 0, 0));
  EXPECT_EQ(areas[2], metadata::UnencryptedArea(Extent{(lastUsable + 1) * 512, kImageBytes - (lastUsable + 1) * 512},
                                                metadata::kCustomAreaType, 0, 0));
}

TEST(RegionsOnToolImages, GptWithoutAnEspHasTwoAreas) {
  const GptImage image("--new=1:2048:+1M --typecode=1:0700");
  const std::uint64_t lastUsable = Number(image.printed, "last usable sector is (\\d+)");
  metadata::UnencryptedAreasList areas;
  ASSERT_EQ(image.Collect(areas), 0);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[1].location, (Extent{(lastUsable + 1) * 512, kImageBytes - (lastUsable + 1) * 512}));
}

TEST(RegionsOnToolImages, AnEspOutOfOrderIsRefusedAndTheListKept) {
  // sgdisk keeps partitions inside the usable sectors, so the entry is moved by hand: an ESP
  // behind the backup GPT's start, and one starting at sector 0, before byte 512.
  for (const std::uint64_t start : {kImageBytes / 512 - 10, std::uint64_t{0}}) {
    SCOPED_TRACE(start);
    const GptImage image("--new=1:2048:+1M --typecode=1:EF00");
    const auto moved = RunCommand(
        "printf '" +
        [&] {
          std::string escaped;
          for (int i = 0; i < 8; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\\\x%02x", static_cast<unsigned>((start >> (8 * i)) & 0xFF));
            escaped += hex;
          }
          return escaped;
        }() +
        "' | dd of=" + image.path + " bs=1 seek=" + std::to_string(2 * 512 + 32) + " conv=notrunc status=none");
    ASSERT_EQ(moved.exitCode, 0) << moved.output;
    metadata::UnencryptedAreasList areas;
    ASSERT_EQ(areas.append(metadata::UnencryptedArea(0, 512, 0)), 0);
    EXPECT_EQ(image.Collect(areas), fde::deployment_support::codes::kGptLayoutInvalid);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], metadata::UnencryptedArea(0, 512, 0));
  }
}

// A BIOS machine whose disk is repartitioned by sfdisk: one primary partition and an
// extended one holding three logical drives.
class EbrRegionsTest : public system::testing::BiosStorageMachineTest {};

TEST_F(EbrRegionsTest, OneReadOnlySectorPerExtendedBootRecordInChainOrder) {
  const std::string image = (root_ / "made" / "disks" / "disk0.img").string();
  platform::sim::DetachStorage();
  const auto size = std::filesystem::file_size(image);
  std::filesystem::resize_file(image, 0);
  std::filesystem::resize_file(image, size);
  const auto made = RunCommand(
      "printf 'label: dos\\nx1 : start=2048, size=8192, type=83\\nx2 : start=10240, size=49152, type=5\\n"
      "x5 : start=12288, size=8192, type=83\\nx6 : start=22528, size=8192, type=83\\n"
      "x7 : start=32768, size=8192, type=83\\n' | " +
      Tool("sfdisk") + " --no-reread --no-tell-kernel " + image);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string dump = RunCommand(Tool("sfdisk") + " --dump " + image).output;
  {
    auto machine = platform::sim::AcquireMachine();
    ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
  }
  // sfdisk puts each logical drive's boot record as far before the drive as the first one
  // lies before the first drive, the first at the extended partition's start.
  const std::uint64_t extended = Number(dump, "start=\\s*(\\d+), size=\\s*\\d+, type=5");
  const std::uint64_t logical[] = {Number(dump, "5 : start=\\s*(\\d+)"), Number(dump, "6 : start=\\s*(\\d+)"),
                                   Number(dump, "7 : start=\\s*(\\d+)")};
  const std::uint64_t gap = logical[0] - extended;

  std::shared_ptr<system::storage::DiskObject> disk;
  ASSERT_EQ(system::storage::DiskObject::Create(tracer(), 0, disk), 0);
  metadata::UnencryptedAreasList areas;
  ASSERT_EQ(areas.append(metadata::UnencryptedArea(0, 512, 0)), 0);  // kept: the EBR areas are appended
  ASSERT_EQ(LocateRegionsExcludedFromEncryption(Extent{2048 * 512, 8192 * 512}, *disk, 1,
                                                testing::kBootDiskTypeForTests, areas),
            0)
      << AllBodies();
  ASSERT_EQ(areas.size(), 4u);
  EXPECT_EQ(areas[0], metadata::UnencryptedArea(0, 512, 0));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(areas[i + 1],
              metadata::UnencryptedArea(Extent{(logical[i] - gap) * 512, 512}, metadata::kCustomAreaType, 1, 0))
        << i;
  }
  // What the tool wrote there is a boot record: the signature ends the sector.
  std::ifstream in(image, std::ios::binary);
  for (std::size_t i = 0; i < 3; ++i) {
    in.seekg(static_cast<std::streamoff>(areas[i + 1].location.offset + 510));
    char signature[2] = {};
    in.read(signature, 2);
    EXPECT_EQ(static_cast<unsigned char>(signature[0]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(signature[1]), 0xAA);
  }
}

}  // namespace
}  // namespace fde::deployment_support
