// "No metadata was written" lets the repair of a deployment cut short leave sector 0 alone
// and the cleanup delete the data folder: it is taken only from replica places that were
// read. A header sector that cannot be read is a failure with the read's code, never the
// "nothing" the recognition answers for it.
#include "endpoint/deployment/unwritten_metadata.h"

#include <gtest/gtest.h>

#include <optional>

#include "mbr/mbr_subsystem.h"
#include "metadata/test/metadata_fixture.h"
#include "streams/test_support/fault_injecting_sector_stream.h"

namespace fde::endpoint::testing {
namespace {

using metadata::test::TestLocation;

constexpr std::uint64_t kDiskBytes = 1u << 20;
// Not the default code of an injected failure: the check must hand on the read's own.
constexpr ulo::ResultCode kReadFailure = static_cast<ulo::ResultCode>(0x80000048u);

// A disk of 512- or 4096-byte sectors with the metadata's places at 64, 192 and 320 KiB.
class UnwrittenMetadataTest : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  void SetUp() override {
    std::shared_ptr<mbr::IMbrSubsystem> mbr;
    ASSERT_EQ(mbr::CreateMbrSubsystem(&mbr), 0);
    ASSERT_EQ(metadata::CreateMetadataSubsystem(*mbr, &subsystem_), 0);
    disk_ = std::make_shared<streams::test::MemorySectorStream>(kDiskBytes / GetParam(), GetParam());
  }

  void WriteMetadata() {
    std::shared_ptr<metadata::IMetadata> created;
    ASSERT_EQ(subsystem_->Create(disk_, metadata::test::TestTag(),
                                 metadata::test::TestInitialState(TestLocation(), kDiskBytes), &created),
              0);
  }

  // The check over the disk, with the read of that number failing.
  ulo::ResultCode Check(std::optional<std::uint64_t> failingRead, bool& unwritten) {
    auto faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(disk_);
    if (failingRead) faulty->FailRead(*failingRead, kReadFailure);
    return CheckMetadataUnwritten(*subsystem_, faulty, TestLocation(), unwritten);
  }

  std::shared_ptr<metadata::IMetadataSubsystem> subsystem_;
  std::shared_ptr<streams::test::MemorySectorStream> disk_;
};

TEST_P(UnwrittenMetadataTest, PlacesThatWereReadTellWhetherMetadataWasWritten) {
  bool unwritten = false;
  ASSERT_EQ(Check(std::nullopt, unwritten), 0);
  EXPECT_TRUE(unwritten) << "blank places";

  WriteMetadata();
  ASSERT_EQ(Check(std::nullopt, unwritten), 0);
  EXPECT_FALSE(unwritten);
}

// Each replica's header sector is read before anything is believed: the first three reads
// are those sectors, one for each replica, whether the places hold metadata or not.
TEST_P(UnwrittenMetadataTest, AHeaderSectorThatCannotBeReadFailsWithTheReadsCode) {
  for (const bool written : {false, true}) {
    if (written) WriteMetadata();
    for (std::uint64_t replica = 0; replica < 3; ++replica) {
      SCOPED_TRACE(std::string(written ? "written" : "blank") + ", replica " + std::to_string(replica));
      // Not the answer the recognition would give: a check that asked it shows.
      bool unwritten = written;
      EXPECT_EQ(Check(replica, unwritten), kReadFailure);
      EXPECT_EQ(unwritten, written) << "left alone";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, UnwrittenMetadataTest, ::testing::Values(512, 4096),
                         [](const ::testing::TestParamInfo<std::uint16_t>& info) {
                           return "Sector" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace fde::endpoint::testing
