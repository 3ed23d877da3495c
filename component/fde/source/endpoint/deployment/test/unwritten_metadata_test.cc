// "No metadata was written" lets the repair of a deployment cut short leave sector 0 alone
// and the cleanup delete the data folder: it is taken only from replica header sectors that
// were read and are blank, as the zeroed area files leave them. A header sector that cannot
// be read is a failure with the read's code; a header that cannot be opened, whose version the
// others contradict, or that lost its signature, is written metadata.
#include "endpoint/deployment/unwritten_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "mbr/mbr_subsystem.h"
#include "metadata/byte_order.h"
#include "metadata/metafile_format.h"
#include "metadata/test/metadata_fixture.h"
#include "streams/test_support/fault_injecting_sector_stream.h"

namespace fde::endpoint::testing {
namespace {

constexpr std::uint64_t kDiskBytes = 1u << 20;
// Not the default code of an injected failure: the check must hand on the read's own.
constexpr ulo::ResultCode kReadFailure = static_cast<ulo::ResultCode>(0x80000048u);
// Where a replica's fixed header names its format version.
constexpr std::size_t kVersionAt = metadata::metafile::kHeaderOffset + metadata::metafile::kVersion;
// Where a replica's header carries the metadata's signature, and its length.
constexpr std::size_t kTagAt = metadata::metafile::kHeaderOffset + metadata::metafile::kDiskTag;
constexpr std::size_t kTagBytes = 8;

struct Layout {
  const char* name;
  std::uint16_t sectorBytes;
  mbr::MetafileLocation location;
};

// Replicas at whole sectors of 512 and 4096 bytes, and inside sectors of 4096 bytes.
Layout LayoutAt(std::size_t index) {
  mbr::MetafileLocation inside = metadata::test::TestLocation();
  inside.offsets = {0x10200, 0x30600, 0x50E00};
  const Layout layouts[] = {
      {"Sector512", 512, metadata::test::TestLocation()},
      {"Sector4096", 4096, metadata::test::TestLocation()},
      {"Sector4096ReplicasInsideSectors", 4096, inside},
  };
  return layouts[index];
}

class UnwrittenMetadataTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    layout_ = LayoutAt(GetParam());
    disk_ = std::make_shared<streams::test::MemorySectorStream>(kDiskBytes / layout_.sectorBytes, layout_.sectorBytes);
  }

  void WriteMetadata() {
    std::shared_ptr<mbr::IMbrSubsystem> mbr;
    ASSERT_EQ(mbr::CreateMbrSubsystem(&mbr), 0);
    std::shared_ptr<metadata::IMetadataSubsystem> subsystem;
    ASSERT_EQ(metadata::CreateMetadataSubsystem(*mbr, &subsystem), 0);
    mbr::DiskTag tag;
    ASSERT_EQ(mbr::BuildDiskTag(metadata::test::TestDiskId(), layout_.location, &tag), 0);
    std::shared_ptr<metadata::IMetadata> created;
    ASSERT_EQ(subsystem->Create(disk_, tag, metadata::test::TestInitialState(layout_.location, kDiskBytes), &created),
              0);
  }

  // Byte `at` of replica `replica`.
  std::uint8_t* ReplicaByte(std::size_t replica, std::size_t at) {
    return disk_->bytes().data() + layout_.location.offsets[replica] + at;
  }

  // The check over the disk, with the read of that number failing.
  ulo::ResultCode Check(std::optional<std::uint64_t> failingRead, bool& unwritten) {
    auto faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(disk_);
    if (failingRead) faulty->FailRead(*failingRead, kReadFailure);
    return CheckMetadataUnwritten(faulty, layout_.location, unwritten);
  }

  Layout layout_;
  std::shared_ptr<streams::test::MemorySectorStream> disk_;
};

// Every replica with a byte of its stream directory changed (none opens), and replica 0
// naming another format version than the other two: the recognition's two paths both give
// up on such a disk.
TEST_P(UnwrittenMetadataTest, OnlyBlankHeaderSectorsAreUnwritten) {
  const auto damageEveryBody = [this] {
    for (std::size_t replica = 0; replica < 3; ++replica) *ReplicaByte(replica, 300) ^= 0x01;
  };
  const auto nameVersion = [this](std::uint16_t version) {
    metadata::detail::PutU16(ReplicaByte(0, kVersionAt), version);
  };
  const auto keepOnly = [this](std::size_t kept) {
    for (std::size_t replica = 0; replica < 3; ++replica)
      if (replica != kept) std::fill(ReplicaByte(replica, 0), ReplicaByte(replica, metadata::test::kInstanceSize), 0);
  };
  // Where each replica's header sector ends, from the replica's start.
  const auto headerSectorEnd = [this](std::size_t replica) {
    return static_cast<std::size_t>(layout_.sectorBytes - layout_.location.offsets[replica] % layout_.sectorBytes);
  };
  const auto everyTag = [this](const std::function<void(std::uint8_t*)>& change) {
    for (std::size_t replica = 0; replica < 3; ++replica) change(ReplicaByte(replica, kTagAt));
  };
  // Each tag moved whole into the replica's next sector, the rest of the header left.
  const auto moveEveryTag = [&] {
    for (std::size_t replica = 0; replica < 3; ++replica) {
      std::uint8_t* tag = ReplicaByte(replica, kTagAt);
      std::copy(tag, tag + kTagBytes, ReplicaByte(replica, headerSectorEnd(replica) + kTagAt));
      std::fill(tag, tag + kTagBytes, 0);
    }
  };
  const struct {
    const char* name;
    bool write;
    std::function<void()> damage;
    bool unwritten;
  } cases[] = {
      {"blank places", false, [] {}, true},
      {"written metadata", true, [] {}, false},
      // A header that lost its signature still holds the label and the rest of its fixed
      // header: it was written.
      {"every tag's first byte changed", true, [&] { everyTag([](std::uint8_t* tag) { tag[0] ^= 0x01; }); }, false},
      {"every tag zeroed", true, [&] { everyTag([](std::uint8_t* tag) { std::fill(tag, tag + kTagBytes, 0); }); },
       false},
      {"every tag moved to the replica's next sector", true, moveEveryTag, false},
      // Anything but zeros in a header sector, from the replica's start to the sector's end,
      // is the deployment's: a header write cut part way leaves no more than that.
      {"one byte at the end of one blank header sector", false, [&] { *ReplicaByte(1, headerSectorEnd(1) - 1) = 0x01; },
       false},
      {"one byte at the start of one blank header sector", false, [&] { *ReplicaByte(2, 0) = 0x80; }, false},
      // Bytes outside the replicas' header sectors are not the deployment's to judge by.
      {"one byte just past a blank header sector", false, [&] { *ReplicaByte(1, headerSectorEnd(1)) = 0x01; }, true},
      {"one byte just before a blank replica", false, [&] { *(ReplicaByte(0, 0) - 1) = 0x01; }, true},
      {"every body damaged", true, damageEveryBody, false},
      {"every body damaged, replica 0 naming an older version", true,
       [&] {
         damageEveryBody();
         nameVersion(299);
       },
       false},
      {"every body damaged, replica 0 naming the previous version", true,
       [&] {
         damageEveryBody();
         nameVersion(301);
       },
       false},
      {"every body damaged, replica 0 naming a future version", true,
       [&] {
         damageEveryBody();
         nameVersion(303);
       },
       false},
      // A header whose fields around the signature are damaged is still one that was written.
      {"every header naming another place for itself", true,
       [&] {
         for (std::size_t replica = 0; replica < 3; ++replica)
           *ReplicaByte(replica, metadata::metafile::kHeaderOffset + metadata::metafile::kMfOffset) ^= 0x01;
       },
       false},
      // One header among blank places, whatever version it names.
      {"only the last replica's header, its body damaged", true,
       [&] {
         keepOnly(2);
         *ReplicaByte(2, 300) ^= 0x01;
       },
       false},
      {"only replica 0's header, naming an older version", true,
       [&] {
         keepOnly(0);
         nameVersion(299);
       },
       false},
      {"only replica 0's header, naming a future version", true,
       [&] {
         keepOnly(0);
         nameVersion(303);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(disk_->bytes().begin(), disk_->bytes().end(), 0);
    if (c.write) WriteMetadata();
    c.damage();
    bool unwritten = !c.unwritten;
    ASSERT_EQ(Check(std::nullopt, unwritten), 0);
    EXPECT_EQ(unwritten, c.unwritten);
  }
}

// Each replica's header sector is read before anything is believed: the first three reads
// are those sectors, one for each replica, whether the places hold metadata or not.
TEST_P(UnwrittenMetadataTest, AHeaderSectorThatCannotBeReadFailsWithTheReadsCode) {
  for (const bool written : {false, true}) {
    if (written) WriteMetadata();
    for (std::uint64_t replica = 0; replica < 3; ++replica) {
      SCOPED_TRACE(std::string(written ? "written" : "blank") + ", replica " + std::to_string(replica));
      // Not the answer the check would give: a check that went on shows.
      bool unwritten = written;
      EXPECT_EQ(Check(replica, unwritten), kReadFailure);
      EXPECT_EQ(unwritten, written) << "left alone";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnwrittenMetadataTest, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(LayoutAt(info.param).name);
                         });

}  // namespace
}  // namespace fde::endpoint::testing
