// "No metadata was written" lets the repair of a deployment cut short leave sector 0 alone
// and the cleanup delete the data folder: it is taken only from replicas that were read whole
// and are blank, from their first byte to their last, as the zeroed area files leave them. A
// piece that cannot be read is a failure with the read's code; a replica that cannot be
// opened, whose version the others contradict, that lost its signature or its whole header
// sector, is written metadata.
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
// The most one read of the check may take: memory must not follow the size the list names.
constexpr std::uint64_t kLargestReadBytes = 64 * 1024;

// Replicas of 160 KiB: more than one read each, the last one short.
mbr::MetafileLocation LargeReplicas() {
  mbr::MetafileLocation location;
  location.offsets = {0x10000, 0x40000, 0xA0000};
  location.size = 0x28000;
  return location;
}

struct Layout {
  const char* name;
  std::uint16_t sectorBytes;
  mbr::MetafileLocation location;
};

// Replicas larger than a read over sectors of 512 and 4096 bytes, and replicas that fit one.
Layout LayoutAt(std::size_t index) {
  const Layout layouts[] = {
      {"Sector512", 512, LargeReplicas()},
      {"Sector4096", 4096, LargeReplicas()},
      {"Sector4096SmallReplicas", 4096, metadata::test::TestLocation()},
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

  // The check over the disk, with the read of that number failing; `stream_` keeps the reads.
  ulo::ResultCode Check(std::optional<std::uint64_t> failingRead, bool& unwritten) {
    stream_ = std::make_shared<streams::test::FaultInjectingSectorStream>(disk_);
    if (failingRead) stream_->FailRead(*failingRead, kReadFailure);
    return CheckMetadataUnwritten(stream_, layout_.location, unwritten);
  }

  Layout layout_;
  std::shared_ptr<streams::test::MemorySectorStream> disk_;
  std::shared_ptr<streams::test::FaultInjectingSectorStream> stream_;
};

// Every replica with a byte of its stream directory changed (none opens), and replica 0
// naming another format version than the other two: the recognition's two paths both give
// up on such a disk.
TEST_P(UnwrittenMetadataTest, OnlyBlankReplicasAreUnwritten) {
  const std::size_t replicaBytes = layout_.location.size;
  const auto damageEveryBody = [this] {
    for (std::size_t replica = 0; replica < 3; ++replica) *ReplicaByte(replica, 300) ^= 0x01;
  };
  const auto nameVersion = [this](std::uint16_t version) {
    metadata::detail::PutU16(ReplicaByte(0, kVersionAt), version);
  };
  const auto keepOnly = [&](std::size_t kept) {
    for (std::size_t replica = 0; replica < 3; ++replica)
      if (replica != kept) std::fill(ReplicaByte(replica, 0), ReplicaByte(replica, replicaBytes), 0);
  };
  const auto everyTag = [this](const std::function<void(std::uint8_t*)>& change) {
    for (std::size_t replica = 0; replica < 3; ++replica) change(ReplicaByte(replica, kTagAt));
  };
  const std::size_t sector = layout_.sectorBytes;
  // Each tag moved whole into the replica's next sector, the rest of the header left.
  const auto moveEveryTag = [&] {
    for (std::size_t replica = 0; replica < 3; ++replica) {
      std::uint8_t* tag = ReplicaByte(replica, kTagAt);
      std::copy(tag, tag + kTagBytes, ReplicaByte(replica, sector + kTagAt));
      std::fill(tag, tag + kTagBytes, 0);
    }
  };
  const auto everyByteAt = [this](const std::function<std::uint8_t*(std::size_t)>& at) {
    for (std::size_t replica = 0; replica < 3; ++replica) *at(replica) = 0x01;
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
      // A replica whose header sector is gone still holds its streams, the original sector 0
      // among them.
      {"every header sector zeroed whole", true,
       [&] {
         for (std::size_t replica = 0; replica < 3; ++replica)
           std::fill(ReplicaByte(replica, 0), ReplicaByte(replica, metadata::metafile::kSectorSize), 0);
       },
       false},
      // Anything but zeros in a replica, from its first byte to its last, is the deployment's:
      // a write cut part way leaves no more than that.
      {"one byte at the start of a blank replica", false, [&] { *ReplicaByte(2, 0) = 0x80; }, false},
      {"one byte at the end of a blank replica's first sector", false, [&] { *ReplicaByte(1, sector - 1) = 0x01; },
       false},
      {"one byte in a blank replica's second sector", false, [&] { *ReplicaByte(1, sector) = 0x01; }, false},
      {"one byte in the middle of a blank replica", false, [&] { *ReplicaByte(0, replicaBytes / 2 + 1) = 0x01; },
       false},
      {"one byte at a blank replica's last byte", false, [&] { *ReplicaByte(2, replicaBytes - 1) = 0x01; }, false},
      // Bytes outside the replicas are not the deployment's to judge by.
      {"a byte just past each blank replica", false,
       [&] { everyByteAt([&](std::size_t replica) { return ReplicaByte(replica, replicaBytes); }); }, true},
      {"a byte just before each blank replica", false,
       [&] { everyByteAt([&](std::size_t replica) { return ReplicaByte(replica, 0) - 1; }); }, true},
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
      // One replica among blank places, whatever version it names.
      {"only the last replica, its body damaged", true,
       [&] {
         keepOnly(2);
         *ReplicaByte(2, 300) ^= 0x01;
       },
       false},
      {"only replica 0, naming an older version", true,
       [&] {
         keepOnly(0);
         nameVersion(299);
       },
       false},
      {"only replica 0, naming a future version", true,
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
    EXPECT_LE(stream_->largest_read() * layout_.sectorBytes, kLargestReadBytes);
  }
}

// Nothing is believed that was not read: each read the check makes, failing alone, fails it
// with the read's code, over blank places (where it reads every piece) and over metadata.
TEST_P(UnwrittenMetadataTest, APieceThatCannotBeReadFailsWithTheReadsCode) {
  for (const bool written : {false, true}) {
    if (written) WriteMetadata();
    bool unwritten = false;
    ASSERT_EQ(Check(std::nullopt, unwritten), 0);
    ASSERT_EQ(unwritten, !written);
    const std::uint64_t reads = stream_->read_count();
    ASSERT_GE(reads, 3u);
    for (std::uint64_t read = 0; read < reads; ++read) {
      SCOPED_TRACE(std::string(written ? "written" : "blank") + ", read " + std::to_string(read));
      // Not the answer the check would give: a check that went on shows.
      unwritten = written;
      EXPECT_EQ(Check(read, unwritten), kReadFailure);
      EXPECT_EQ(unwritten, written) << "left alone";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnwrittenMetadataTest, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(LayoutAt(info.param).name);
                         });

// The repair hands over only places it has checked: replicas that are not a valid location or
// do not lie on whole sectors of the disk are refused before anything is read.
TEST(UnwrittenMetadataPlacesTest, ReplicasOffWholeSectorsAreRefused) {
  const auto shifted = [](std::size_t replica, std::uint64_t by) {
    mbr::MetafileLocation location = LargeReplicas();
    location.offsets[replica] += by;
    return location;
  };
  mbr::MetafileLocation partSector = LargeReplicas();
  partSector.size += 512;
  mbr::MetafileLocation empty = LargeReplicas();
  empty.size = 0;
  const struct {
    const char* name;
    mbr::MetafileLocation location;
  } cases[] = {
      {"replica 0 starting inside a sector", shifted(0, 512)},
      {"the last replica starting inside a sector", shifted(2, 0xE00)},
      {"replicas that end inside a sector", partSector},
      {"replicas of no bytes", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<streams::test::MemorySectorStream>(kDiskBytes / 4096, 4096);
    auto stream = std::make_shared<streams::test::FaultInjectingSectorStream>(disk);
    // The places are blank: a check that went on would answer "never written".
    bool unwritten = false;
    EXPECT_EQ(CheckMetadataUnwritten(stream, c.location, unwritten), ulo::result::kInvalidArgument);
    EXPECT_FALSE(unwritten) << "left alone";
    EXPECT_EQ(stream->read_count(), 0u);
  }
}

}  // namespace
}  // namespace fde::endpoint::testing
