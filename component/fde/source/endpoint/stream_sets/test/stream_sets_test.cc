// The boot and audit-log stream sets cut from a disk's sector stream and its area list.
#include "endpoint/stream_sets/stream_sets.h"

#include <gtest/gtest.h>

#include "component/ulo/util/trace/global_tracer.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::metadata {
namespace {

// Zero is success, so it can never equal an expected failure code. Cases that use it therefore
// only check for a negative result, whatever code the relative stream returns.
constexpr ulo::ResultCode kAnyFailure = 0;  // the relative stream's own code

// Only the unencrypted areas are scripted.
class AreasOnlyMetadata final : public IMetadata {
 public:
  ulo::ResultCode GetUnencryptedAreas(UnencryptedAreas& out) override {
    // A negative `result` makes the call fail with that code before `out` is written.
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
};

class StreamSetsTest : public ::testing::Test {
 protected:
  // The global tracer lets the tests check trace text. Each byte is set to its sector index (i /
  // 512), so the first byte of a window shows the sector it starts at: byte 2048 reads 4.
  void SetUp() override {
    ulo::test::SetGlobalTracer(&tracer_);
    for (std::size_t i = 0; i < disk_->bytes().size(); ++i) disk_->bytes()[i] = static_cast<std::uint8_t>(i / 512);
  }
  // The global tracer is cleared so that later tests do not write into this fixture's tracer after
  // it is gone.
  void TearDown() override { ulo::test::SetGlobalTracer(nullptr); }

  // Builds an initialized area list through InitializeForRecovery. Any failure is recorded but the
  // list is still returned.
  static UnencryptedAreas Areas(std::initializer_list<UnencryptedArea> list) {
    UnencryptedAreasList areas;
    for (const auto& area : list) EXPECT_EQ(areas.append(area), 0);
    UnencryptedAreas out;
    EXPECT_EQ(out.InitializeForRecovery(areas), 0);
    return out;
  }
  // Reads the window's first sector and returns its first byte, which is the start sector on the
  // underlying disk.
  static std::uint8_t FirstByte(streams::ISectorStream& stream) {
    streams::AlignedBuffer buffer;
    EXPECT_EQ(streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, 1), 0);
    EXPECT_EQ(stream.Read(0, 1, buffer.data()), 0);
    return buffer.data()[0];
  }

  streams::test::CapturingTracer tracer_;
  std::shared_ptr<streams::test::MemorySectorStream> disk_ = std::make_shared<streams::test::MemorySectorStream>(64);
};

TEST_F(StreamSetsTest, BootStreamSetWindowsTheImageAndLogAreas) {
  // The image starts at byte 2048 (sector 4) and is 4096 bytes (8 sectors) long. The log starts at
  // sector 20 and is 2 sectors long.
  const auto areas = Areas({UnencryptedArea(4 * 512, 8 * 512, predefined_area::PrebootImage),
                            UnencryptedArea(20 * 512, 2 * 512, predefined_area::PrebootLog)});
  BootStreamSet set;
  ASSERT_EQ(OpenBootStreamSet(disk_, areas, set), 0);
  // The stream size is counted in sectors: 8 * 512 bytes gives 8.
  EXPECT_EQ(set.prebootImage->GetStreamSize(), 8u);
  EXPECT_EQ(FirstByte(*set.prebootImage), 4);
  EXPECT_EQ(set.prebootLog->GetStreamSize(), 2u);
  EXPECT_EQ(FirstByte(*set.prebootLog), 20);

  AreasOnlyMetadata metadata;
  metadata.areas = areas;
  BootStreamSet fromMetadata;
  // The overload that reads the areas from metadata produces the same windows.
  ASSERT_EQ(OpenBootStreamSet(disk_, metadata, fromMetadata), 0);
  EXPECT_EQ(FirstByte(*fromMetadata.prebootLog), 20);
}

// Each case either makes the call refuse early or fails on a stream creation. The set must stay
// empty in every case.
TEST_F(StreamSetsTest, BootStreamSetRefusals) {
  const struct {
    const char* name;
    bool nullDisk;
    bool initialized;
    std::vector<UnencryptedArea> areas;
    ulo::ResultCode code;
    const char* text;
  } cases[] = {
      {"null disk", true, true, {}, ulo::result::kInvalidArgument, "stream is not valid"},
      {"no area list", false, false, {}, ulo::result::kInvalidArgument, "unencrypted areas are not valid"},
      {"no image", false, true, {UnencryptedArea(0, 512, predefined_area::PrebootLog)}, ulo::result::kNotFound,
       "preboot image area does not exists"},
      {"image of length 0", false, true,
       {UnencryptedArea(0, 0, predefined_area::PrebootImage), UnencryptedArea(512, 512, predefined_area::PrebootLog)},
       ulo::result::kNotFound, "preboot image area does not exists"},
      {"no log", false, true, {UnencryptedArea(0, 512, predefined_area::PrebootImage)}, ulo::result::kNotFound,
       "boot log area does not exists"},
      {"log off sector bounds", false, true,
       {UnencryptedArea(0, 512, predefined_area::PrebootImage), UnencryptedArea(700, 512, predefined_area::PrebootLog)},
       kAnyFailure, "failed to create PBE boot log stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracer_.Clear();
    UnencryptedAreas areas;
    // In the uninitialized case the list stays default-constructed, so IsInitialized() is false.
    if (c.initialized) {
      UnencryptedAreasList list;
      for (const auto& area : c.areas) ASSERT_EQ(list.append(area), 0);
      ASSERT_EQ(areas.InitializeForRecovery(list), 0);
    }
    BootStreamSet set;
    const ulo::ResultCode rc = OpenBootStreamSet(c.nullDisk ? nullptr : disk_, areas, set);
    if (c.code == kAnyFailure) {
      EXPECT_LT(rc, 0);
    } else {
      EXPECT_EQ(rc, c.code);
    }
    EXPECT_TRUE(tracer_.Contains(c.text));
    // The set is assigned only when both streams were made, so a failure leaves it empty.
    EXPECT_FALSE(set.prebootImage) << "the set changes only on success";
    EXPECT_FALSE(set.prebootLog);
  }
}

TEST_F(StreamSetsTest, AuditLogIsTheFirstTypeFourArea) {
  AreasOnlyMetadata metadata;
  // The window starts at sector 8, and its first byte is 8.
  metadata.areas = Areas({UnencryptedArea(8 * 512, 4 * 512, predefined_area::AuditLog)});
  std::shared_ptr<streams::ISectorStream> audit;
  ASSERT_EQ(OpenAuditlogStreamSet(disk_, metadata, audit), 0);
  EXPECT_EQ(FirstByte(*audit), 8);
  bool available = false;
  ASSERT_EQ(IsAuditlogStreamSetAvailable(metadata, available), 0);
  EXPECT_TRUE(available);
  EXPECT_TRUE(tracer_.Contains("Is audit log stream set available:1"));

  // A first type-4 area of length 0 hides a sound second one.
  metadata.areas = Areas({UnencryptedArea(0, 0, predefined_area::AuditLog),
                          UnencryptedArea(8 * 512, 4 * 512, predefined_area::AuditLog)});
  std::shared_ptr<streams::ISectorStream> none;
  EXPECT_EQ(OpenAuditlogStreamSet(disk_, metadata, none), ulo::result::kNotFound);
  EXPECT_TRUE(tracer_.Contains("audit log area does not exists"));
  EXPECT_FALSE(none);
  ASSERT_EQ(IsAuditlogStreamSetAvailable(metadata, available), 0);
  EXPECT_FALSE(available);

  // A list with no audit-log area still returns 0, with `available` false.
  metadata.areas = Areas({UnencryptedArea(0, 512, predefined_area::PrebootImage)});
  ASSERT_EQ(IsAuditlogStreamSetAvailable(metadata, available), 0);
  EXPECT_FALSE(available);
  EXPECT_TRUE(tracer_.Contains("Is audit log stream set available:0"));

  // Off sector bounds: the window cannot be made.
  metadata.areas = Areas({UnencryptedArea(100, 512, predefined_area::AuditLog)});
  EXPECT_LT(OpenAuditlogStreamSet(disk_, metadata, none), 0);
  EXPECT_FALSE(none);

  // A null disk is refused with kInvalidArgument before the metadata is read.
  EXPECT_EQ(OpenAuditlogStreamSet(nullptr, metadata, none), ulo::result::kInvalidArgument);
  // With this code set, the scripted area read fails, and both functions pass that same code back
  // unchanged.
  metadata.result = static_cast<ulo::ResultCode>(0x80004005);
  EXPECT_EQ(OpenAuditlogStreamSet(disk_, metadata, none), metadata.result);
  EXPECT_EQ(IsAuditlogStreamSetAvailable(metadata, available), metadata.result);
  EXPECT_TRUE(tracer_.Contains("failed to get unencrypted areas"));
}

}  // namespace
}  // namespace fde::metadata
