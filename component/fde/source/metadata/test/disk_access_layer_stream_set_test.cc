/*
 * Tests opening the three journal windows of a disk from its unencrypted areas, given either
 * directly or through an IMetadata. Each test builds a 16 MiB in-memory sector disk and a
 * capturing tracer. It then checks window sizes and addressing, the refusals with their result
 * codes and trace messages, and that a refused open leaves the caller's set and the disk's owners
 * as they were.
 */
#include "metadata/disk_access_layer_stream_set.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::metadata {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Areas of a 16 MiB disk: the brick-map journals from 1 MiB (6 MiB) and 7 MiB, the user-data
// journal at 8 MiB; the required others around them.
UnencryptedAreasList Areas(std::uint64_t user_data_length = kMiB) {
  // With the default length the journals fill 1 MiB to 9 MiB without gaps, and the three metadata
  // copies follow.
  UnencryptedAreasList list;
  const UnencryptedArea areas[] = {
      UnencryptedArea(0, 512, predefined_area::MBR),
      UnencryptedArea(9 * kMiB, kMiB, predefined_area::Metadata0),
      UnencryptedArea(10 * kMiB, kMiB, predefined_area::Metadata1),
      UnencryptedArea(11 * kMiB, kMiB, predefined_area::Metadata2),
      UnencryptedArea(kMiB, 6 * kMiB, predefined_area::BrickMapJournal1),
      UnencryptedArea(7 * kMiB, kMiB, predefined_area::BrickMapJournal2),
      UnencryptedArea(8 * kMiB, user_data_length, predefined_area::UserDataJournal),
  };
  // Each append is expected to succeed, so a malformed list shows up as a failure in the calling
  // test.
  for (const auto& area : areas) EXPECT_EQ(list.append(area), 0);
  return list;
}

UnencryptedAreas Validated(const UnencryptedAreasList& list) {
  UnencryptedAreas areas;
  // Every list used below, even one with an empty journal or one reaching past the disk, is
  // expected to pass this validation; only the open refuses it.
  EXPECT_EQ(areas.InitializeForRecovery(list), 0);
  return areas;
}

// Only the unencrypted areas are scripted; everything else is not needed here.
class AreasOnlyMetadata final : public IMetadata {
 public:
  ulo::ResultCode GetUnencryptedAreas(UnencryptedAreas& out) override {
    // asked counts calls so that a test can show the open never consulted the metadata.
    ++asked;
    // Negative values are failure codes and are returned as scripted; zero hands out the areas.
    if (result < 0) return result;
    out = areas;
    return 0;
  }
  ulo::ResultCode GetDiskTag(mbr::DiskTag&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode DeriveSecondaryDiskTag(mbr::DiskTag&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetOriginalMbr(std::vector<std::uint8_t>&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetBackupMbr(std::vector<std::uint8_t>&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetDiskSizeInfo(DiskSizeInfo&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetCreatorInfo(CreatorInfo&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetDiskAccessLayerVersionInfo(std::uint32_t&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetEncryptionSpacePolicy(std::uint32_t&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SetEncryptionSpacePolicy(std::uint32_t) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetAuthdata(std::vector<std::uint8_t>&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SetAuthdata(std::span<const std::uint8_t>) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetDataEncryptionKeyInfo(std::vector<std::uint8_t>&, std::vector<std::uint8_t>&) override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode SetDataEncryptionKeyInfo(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetDiskStateInfo(DiskStateInfo&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SetDiskStateInfo(const DiskStateInfo&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetTestBootFlags(std::uint32_t&) override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SetTestBootFlags(std::uint32_t) override { return ulo::result::kNotImplemented; }

  UnencryptedAreas areas;
  ulo::ResultCode result = 0;
  int asked = 0;
};

TEST(DiskAccessLayerStreamSetTest, WindowsReadTheirAreasOfTheDisk) {
  streams::test::CapturingTracer tracer;
  auto disk = std::make_shared<streams::test::MemorySectorStream>(16 * kMiB / 512);
  // Each byte holds the low eight bits of its sector number, so a read shows which sector it
  // reached.
  for (std::size_t i = 0; i < disk->bytes().size(); ++i) disk->bytes()[i] = static_cast<std::uint8_t>(i / 512);
  std::weak_ptr<streams::ISectorStream> watch = disk;
  DiskAccessLayerStreamSet set;
  ASSERT_EQ(OpenDiskAccessLayerStreamSet(disk, Validated(Areas()), set), 0);
  EXPECT_EQ(set.brickMapJournal1->GetSize(), 6 * kMiB);
  EXPECT_EQ(set.brickMapJournal2->GetSize(), kMiB);
  EXPECT_EQ(set.userDataJournal->GetSize(), kMiB);
  std::uint8_t byte = 0xEE;
  ASSERT_EQ(set.brickMapJournal1->Read(0, 1, &byte), 0);
  // Offset 0 of the first brick-map journal is disk offset 1 MiB.
  EXPECT_EQ(byte, disk->bytes()[kMiB]);
  ASSERT_EQ(set.userDataJournal->Read(512, 1, &byte), 0);
  EXPECT_EQ(byte, disk->bytes()[8 * kMiB + 512]);
  const std::uint8_t mark[3] = {1, 2, 3};
  ASSERT_EQ(set.brickMapJournal2->Write(kMiB - 3, 3, mark), 0);
  // The last three bytes of the second journal are the three bytes just before 8 MiB on the disk.
  EXPECT_EQ(std::memcmp(disk->bytes().data() + 8 * kMiB - 3, mark, 3), 0);
  EXPECT_NE(set.brickMapJournal2->Write(kMiB - 2, 3, mark), 0);  // never past the area

  // A copy keeps the disk alive.
  const DiskAccessLayerStreamSet copy = set;
  // Once the caller's pointer and the original set are gone, the copy's windows are the only
  // owners; the weak pointer shows the disk survives through them.
  disk.reset();
  set = DiskAccessLayerStreamSet{};
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(tracer.Contains("fde::metadata::OpenDiskAccessLayerStreamSet("));
}

TEST(DiskAccessLayerStreamSetTest, RefusalsLeaveTheSetUntouched) {
  streams::test::CapturingTracer tracer;
  auto disk = std::make_shared<streams::test::MemorySectorStream>(16 * kMiB / 512);
  DiskAccessLayerStreamSet set;
  ASSERT_EQ(OpenDiskAccessLayerStreamSet(disk, Validated(Areas()), set), 0);
  const auto before = set.brickMapJournal1;

  // A null disk and an empty area set are both refused with kInvalidArgument.
  EXPECT_EQ(OpenDiskAccessLayerStreamSet(nullptr, Validated(Areas()), set), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("stream is not valid"));
  EXPECT_EQ(OpenDiskAccessLayerStreamSet(disk, UnencryptedAreas{}, set), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("unencrypted areas are not valid"));

  const struct {
    std::uint32_t type;
    const char* message;
  } missing[] = {{predefined_area::BrickMapJournal1, "brick map journal(1) area does not exists"},
                 {predefined_area::BrickMapJournal2, "brick map journal(2) area does not exists"},
                 {predefined_area::UserDataJournal, "user data journal area does not exists"}};
  for (const auto& m : missing) {
    UnencryptedAreasList list = Areas();
    for (auto& area : list)
      if (area.type == m.type) area.location.length = 0;  // an empty area counts as missing
    EXPECT_EQ(OpenDiskAccessLayerStreamSet(disk, Validated(list), set), ulo::result::kNotFound) << m.message;
    // The trace must carry the returned code together with the journal-specific message.
    EXPECT_TRUE(tracer.Contains(std::string("returned 0x8000004C code, message: ") + m.message));
  }
  EXPECT_FALSE(tracer.Contains("failed to create"));  // all looked up before any window

  // The user-data journal one byte past the disk: windows 1 and 2 are made, then dropped.
  const std::uint64_t reads_before = disk->read_calls();
  // Starting at 8 MiB with a length of 8 MiB + 1, the area ends one byte past the 16 MiB disk, so
  // setting the third window's range fails.
  EXPECT_EQ(OpenDiskAccessLayerStreamSet(disk, Validated(Areas(8 * kMiB + 1)), set), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Failed to set range for relative stream"));
  EXPECT_TRUE(tracer.Contains("failed to create user data journal stream"));
  // Making and dropping the windows reads nothing from the disk.
  EXPECT_EQ(disk->read_calls(), reads_before);
  // The set still holds the windows from the earlier successful open.
  EXPECT_EQ(set.brickMapJournal1, before);
  EXPECT_EQ(disk.use_count(), 4);  // the three windows of the first set, and `disk`
}

TEST(DiskAccessLayerStreamSetTest, FromMetadata) {
  streams::test::CapturingTracer tracer;
  auto disk = std::make_shared<streams::test::MemorySectorStream>(16 * kMiB / 512);
  AreasOnlyMetadata metadata;
  DiskAccessLayerStreamSet set;
  // A null disk is refused before the metadata is asked for its areas.
  EXPECT_EQ(OpenDiskAccessLayerStreamSet(nullptr, metadata, set), ulo::result::kInvalidArgument);
  EXPECT_EQ(metadata.asked, 0);

  metadata.result = ulo::result::kMediaError;
  // The metadata's failure code is returned unchanged.
  EXPECT_EQ(OpenDiskAccessLayerStreamSet(disk, metadata, set), ulo::result::kMediaError);
  EXPECT_TRUE(tracer.Contains("failed to get unencrypted areas"));

  metadata.result = 0;
  metadata.areas = Validated(Areas(0));
  // An empty user-data journal counts as missing, so the open fails with kNotFound and the fresh
  // set gets no user-data window.
  EXPECT_EQ(OpenDiskAccessLayerStreamSet(disk, metadata, set), ulo::result::kNotFound);
  EXPECT_TRUE(tracer.Contains("failed to open disk access layer stream set"));
  EXPECT_EQ(set.userDataJournal, nullptr);

  metadata.areas = Validated(Areas());
  // With valid areas the same set opens, and the user-data window spans 1 MiB.
  ASSERT_EQ(OpenDiskAccessLayerStreamSet(disk, metadata, set), 0);
  EXPECT_EQ(set.userDataJournal->GetSize(), kMiB);
}

}  // namespace
}  // namespace fde::metadata
