// Extents, contiguity and moves on a machine made by the machine maker: a GPT boot disk whose
// C: is a FAT32 volume in the disk image, so a cluster the extents name is a real place on
// the raw disk.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ft/bitmap.h"
#include "component/ulo/result/win32_mapping.h"
#include "platform/disk.h"
#include "platform/file.h"
#include "platform/machine.h"
#include "system/file/file_extents.h"
#include "system/file/file_operations.h"
#include "system/storage/volume_object.h"
#include "system_test_fixture.h"
// The machine maker is a test dependency of this target; without it only the tests that need
// no disk are built.
#if __has_include("tools/machine_maker/maker.h")
#include "tools/machine_maker/maker.h"
// Marks that the disk-image tests below can be built.
#define SYSTEM_TEST_HAS_MACHINE_MAKER 1
#endif

namespace fde::system::storage::helpers {
namespace {

using ulo::types::wstring_t;

#ifdef SYSTEM_TEST_HAS_MACHINE_MAKER

// Each test gets a newly made 256 MiB UEFI GPT machine and a VolumeObject for C: with its sector
// and cluster sizes read once in SetUp.
class FileExtentsTest : public fde::system::testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // Any machine left loaded is unloaded first, so the new one is the one that storage gets
    // attached to.
    platform::sim::UnloadMachine();
    const auto folder = root_ / "made";
    // 256ull << 20 is 268435456 bytes; MakeMachine, LoadMachine and AttachStorage each report
    // failure as a non-empty string.
    ASSERT_EQ(tools::machine_maker::MakeMachine({tools::machine_maker::Profile::kUefiGpt, folder, 256ull << 20}), "");
    ASSERT_EQ(platform::sim::LoadMachine(folder), "");
    ASSERT_EQ(platform::sim::AttachStorage(*platform::sim::AcquireMachine()), "");
    ASSERT_EQ(VolumeObject::Create(tracer(), wstring_t(u"\\\\.\\C:"), volume_), 0);
    // The volume's disks are enumerated here, before any test turns LCNs into raw disk offsets.
    ASSERT_EQ(volume_->EnumerateDisks(), 0) << AllBodies();
    ASSERT_EQ(volume_->GetInfo(&sectorSize_, &clusterSize_), 0) << AllBodies();
  }
  void TearDown() override {
    // The volume object is released before the storage it was opened on is detached.
    volume_.reset();
    platform::sim::DetachStorage();
    SystemTest::TearDown();
  }

  // A file of `clusters` clusters, each filled with its own number.
  ulo::File MakeFile(const char16_t* path, std::uint32_t clusters, bool fill = true) {
    ulo::File file;
    EXPECT_EQ(file.CreateRaw(path, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
                             nullptr, platform::CREATE_ALWAYS, 0),
              0);
    const std::vector<std::uint8_t> data = Pattern(clusters);
    if (fill) {
      std::uint32_t written = 0;
      EXPECT_EQ(file.Write(data.data(), static_cast<std::uint32_t>(data.size()), &written), 0);
    } else {
      // Moving the end and setting it gives the file its full size in clusters without writing any
      // data.
      EXPECT_TRUE(platform::SetFilePointerEx(file.handle(), static_cast<std::int64_t>(data.size()), nullptr,
                                             platform::FILE_BEGIN));
      EXPECT_TRUE(platform::SetEndOfFile(file.handle()));
    }
    return file;
  }
  // Each byte holds its cluster index plus one, so cluster 0 is all 1s and cluster 11 all 12s; a
  // misplaced cluster reads back with the wrong value.
  std::vector<std::uint8_t> Pattern(std::uint32_t clusters) const {
    std::vector<std::uint8_t> data(std::size_t{clusters} * clusterSize_);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / clusterSize_ + 1);
    return data;
  }
  // Reads the whole disk, not the volume, so offsets are disk offsets; write sharing is allowed so
  // the open can sit beside other open handles to the disk.
  std::vector<std::uint8_t> ReadRaw(std::uint64_t offset, std::size_t size) {
    ulo::File disk;
    EXPECT_EQ(disk.CreateRaw(u"\\\\.\\PhysicalDrive0", platform::GENERIC_READ,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr, platform::OPEN_EXISTING,
                             0),
              0);
    EXPECT_EQ(disk.Seek(static_cast<std::int64_t>(offset), platform::FILE_BEGIN), 0);
    std::vector<std::uint8_t> data(size);
    std::uint32_t read = 0;
    EXPECT_EQ(disk.Read(data.data(), static_cast<std::uint32_t>(size), &read), 0);
    EXPECT_EQ(read, size);
    return data;
  }
  // The first free run of `clusters` clusters on C:.
  std::uint64_t FreeRun(std::uint64_t clusters) {
    fde::ft::Bitmap bitmap;
    EXPECT_EQ(volume_->GetUnusedSpaceMap(bitmap), 0);
    fde::Extent run;
    // A minimum offset of 0 lets the search start at the volume's first cluster.
    EXPECT_TRUE(detail::TryFindUnusedExtentForContinuousFile(
        tracer(), detail::BitmapView{bitmap.bytes(), bitmap.bit_count()}, run, clusters, 0));
    return run.offset;
  }

  std::shared_ptr<VolumeObject> volume_;
  std::uint32_t sectorSize_ = 0;
  std::uint32_t clusterSize_ = 0;
};

TEST_F(FileExtentsTest, PlacedFileReadsBackThroughTheRawDisk) {
  ulo::File file = MakeFile(u"C:\\placed.bin", 8);
  ASSERT_TRUE(file.Flush() == 0);
  // Somewhere free that is not where the file was written first.
  const std::uint64_t target = FreeRun(64) + 16;
  // The target lies 16 clusters into a free run of at least 64, so all 8 clusters land inside free
  // space.
  ASSERT_EQ(PlaceContinuousFile(tracer(), *volume_, file, 8, target), 0) << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::PlaceContinuousFile()\tEND: 0x00000000, file successfully "
                      "placed continuously at LCN " + std::to_string(target) + " clusters"))
      << AllBodies();

  ulo_px::vector_t<FileVolumeExtent> runs;
  ASSERT_EQ(GetFileVolumeExtents(tracer(), file, runs), 0) << AllBodies();
  ASSERT_EQ(runs.size(), 1u);
  // One run at exactly the requested LCN shows the file was placed, not just left contiguous.
  EXPECT_EQ(runs[0].lcn, target);
  EXPECT_EQ(runs[0].clusterCount, 8u);

  ulo_px::vector_t<fde::Extent> extents;
  ASSERT_EQ(GetFileDiskExtents(tracer(), *volume_, file, extents), 0) << AllBodies();
  ASSERT_EQ(extents.size(), 1u);
  EXPECT_EQ(extents[0].length, 8u * clusterSize_);
  std::uint64_t offset = 0;
  ASSERT_EQ(GetFileOffsetOnDisk(tracer(), *volume_, file, offset), 0);
  EXPECT_EQ(offset, extents[0].offset);
  // Reading the disk bytes at the reported extent and finding the pattern shows the LCN-to-disk
  // arithmetic points at the file's data.
  EXPECT_EQ(ReadRaw(extents[0].offset, extents[0].length), Pattern(8));
}

TEST_F(FileExtentsTest, FragmentedFileIsDefragmentedIntoOneRun) {
  // Three 4-cluster files laid down one after another; deleting the middle one leaves a 4-cluster
  // hole between a and c.
  ulo::File a = MakeFile(u"C:\\a.bin", 4, false);
  ulo::File b = MakeFile(u"C:\\b.bin", 4, false);
  ulo::File c = MakeFile(u"C:\\c.bin", 4, false);
  b.Close();
  ASSERT_TRUE(platform::DeleteFileW(u"C:\\b.bin"));
  // Takes the hole first, then continues after c.
  ulo::File file = MakeFile(u"C:\\fragmented.bin", 12);
  ASSERT_EQ(file.Flush(), 0);

  ulo_px::vector_t<FileVolumeExtent> runs;
  ASSERT_EQ(GetFileVolumeExtents(tracer(), file, runs), 0) << AllBodies();
  // Consecutive runs cover consecutive file clusters: the second starts at the virtual cluster
  // where the first ended.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0].vcn, 0u);
  EXPECT_EQ(runs[1].vcn, runs[0].clusterCount);
  // For a file of more than one run the extent walk is expected to trace the DeviceIoControl error
  // code it goes on to handle.
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::`anonymous-namespace'::GetNextFileExtent(), result code is "
                      "0x000000EA ::DeviceIoControl was not succeeded, processing error code"));
  bool continuous = true;
  ASSERT_EQ(IsFileContinuous(tracer(), file, continuous), 0);
  EXPECT_FALSE(continuous);

  ASSERT_TRUE(IsVolumeSupportsDefragmentation(tracer(), *volume_));
  ClearLines();
  // A minimum offset of 1 keeps the new run off the volume's first cluster, which the lcn >= 1
  // check then confirms.
  ASSERT_EQ(DefragmentFile(tracer(), *volume_, file, 1), 0) << AllBodies();
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::DefragmentFile()\tEND: 0x00000000File successfully defragmented"))
      << AllBodies();
  ASSERT_EQ(GetFileVolumeExtents(tracer(), file, runs), 0);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].clusterCount, 12u);
  EXPECT_GE(runs[0].lcn, 1u);
  ASSERT_EQ(IsFileContinuous(tracer(), file, continuous), 0);
  EXPECT_TRUE(continuous);

  std::vector<std::uint8_t> back(12u * clusterSize_);
  std::uint32_t read = 0;
  ASSERT_EQ(file.Seek(0, platform::FILE_BEGIN), 0);
  ASSERT_EQ(file.Read(back.data(), static_cast<std::uint32_t>(back.size()), &read), 0);
  // Reading through the file and then through the raw disk shows the move kept every cluster's
  // content and order.
  EXPECT_EQ(back, Pattern(12));
  ulo_px::vector_t<fde::Extent> extents;
  ASSERT_EQ(GetFileDiskExtents(tracer(), *volume_, file, extents), 0);
  ASSERT_EQ(extents.size(), 1u);
  EXPECT_EQ(ReadRaw(extents[0].offset, extents[0].length), Pattern(12));
}

TEST_F(FileExtentsTest, EmptyFileAndMinimumOffsets) {
  // An empty file has no runs and counts as continuous, yet has no offset on disk.
  ulo::File empty = MakeFile(u"C:\\empty.bin", 0);
  ulo_px::vector_t<FileVolumeExtent> runs;
  EXPECT_EQ(GetFileVolumeExtents(tracer(), empty, runs), 0);
  EXPECT_TRUE(runs.empty());
  bool continuous = false;
  EXPECT_EQ(IsFileContinuous(tracer(), empty, continuous), 0);
  EXPECT_TRUE(continuous);
  std::uint64_t offset = 0;
  EXPECT_EQ(GetFileOffsetOnDisk(tracer(), *volume_, empty, offset), ulo::ResultFromWin32Error(platform::ERROR_HANDLE_EOF))
      << AllBodies();
  // DefragmentFile treats zero extents as nothing to do and returns success.
  EXPECT_EQ(DefragmentFile(tracer(), *volume_, empty, 0), 0);
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::DefragmentFile(): got zero file extents, exiting"));

  ulo::File file = MakeFile(u"C:\\one.bin", 2);
  fde::ft::Bitmap bitmap;
  ASSERT_EQ(volume_->GetUnusedSpaceMap(bitmap), 0);
  const std::uint64_t clusters = bitmap.bit_count();
  ClearLines();
  // A minimum offset equal to the volume's whole size in bytes, the cluster count times the
  // cluster size, leaves no room, so the free-extent search fails.
  EXPECT_EQ(DefragmentFile(tracer(), *volume_, file, clusters * clusterSize_),
            static_cast<ulo::ResultCode>(0xA0220008u));
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::DefragmentFile() returned 0xA0220008 code, message: "
                      "Could not find free extent for file"))
      << AllBodies();
  // One cluster past the volume's end gives a different code from the failed search.
  EXPECT_EQ(DefragmentFile(tracer(), *volume_, file, (clusters + 1) * clusterSize_),
            static_cast<ulo::ResultCode>(0xA0220007u));
}

// C: as it is, but its device name leads nowhere: every move fails to open the volume.
class UnreachableVolume final : public VolumeObject {
 public:
  // Free-space and volume information come from the real C:, so DefragmentFile finds a target, but
  // the Q: name it reports leads to no device.
  UnreachableVolume(ulo::ITracer* tracer, std::shared_ptr<VolumeObject> real)
      : VolumeObject(tracer, wstring_t(u"\\\\.\\Q:")), real_(std::move(real)) {}
  String GetName() const override { return wstring_t(u"\\\\.\\Q:"); }
  ulo::ResultCode GetVolumeInfo(VolumeInfo& info) noexcept override { return real_->GetVolumeInfo(info); }
  ulo::ResultCode GetUnusedSpaceMap(fde::ft::Bitmap& bitmap) noexcept override {
    return real_->GetUnusedSpaceMap(bitmap);
  }

 private:
  std::shared_ptr<VolumeObject> real_;
};

// With every move failing, DefragmentFile ends with the same code as a failed search, after its
// retries.
TEST_F(FileExtentsTest, FailedMovesAreRetriedFiftyTimes) {
  ulo::File file = MakeFile(u"C:\\stuck.bin", 3);
  UnreachableVolume volume(tracer(), volume_);
  ClearLines();
  EXPECT_EQ(DefragmentFile(tracer(), volume, file, 0), static_cast<ulo::ResultCode>(0xA0220008u));
  int attempts = 0;
  // An attempt is counted only when its number matches the count so far, so this proves attempts 0
  // to 49 were traced in order.
  for (const std::string& body : Bodies()) {
    const std::string prefix = "fde::system::storage::helpers::DefragmentFile(), result code is ";
    if (body.rfind(prefix, 0) == 0 && body.find("Could not move file, attempt: " + std::to_string(attempts)) !=
                                          std::string::npos) {
      ++attempts;
    }
  }
  EXPECT_EQ(attempts, 50);
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::DefragmentFile() returned 0xA0220008 code, message: "
                      "Could not defragment file after all attempts"));
}

TEST_F(FileExtentsTest, FlushVolume) {
  EXPECT_EQ(fde::system::FlushVolume(tracer(), wstring_t(u"\\\\.\\C:")), 0) << AllBodies();
  // A name that opens nothing gives a negative code, and the BEGIN line with the name is still
  // traced.
  EXPECT_LT(fde::system::FlushVolume(tracer(), wstring_t(u"\\\\.\\Q:")), 0);
  EXPECT_TRUE(HasBody("fde::system::FlushVolume()\tBEGIN Volume: '\\\\.\\Q:'"));
}

#endif  // SYSTEM_TEST_HAS_MACHINE_MAKER

// A volume with fixed geometry: starts at disk byte 0x100000, 512-byte sectors, 4096-byte
// clusters, cluster area 0x2000 sectors in; or spread over two disks.
class FixedVolume final : public VolumeObject {
 public:
  // With spread set, GetSingleDiskExtent fails as it would for a volume not held on one disk.
  FixedVolume(ulo::ITracer* tracer, bool spread) : VolumeObject(tracer, wstring_t(u"\\\\.\\F:")), spread_(spread) {}
  ulo::ResultCode GetSingleDiskExtent(fde::Extent& extent) const noexcept override {
    if (spread_) return ulo::result::kUnspecifiedError;
    extent = fde::Extent{0x100000, 0x10000000};
    return 0;
  }
  ulo::ResultCode GetInfo(std::uint32_t* bytesPerSector, std::uint32_t* clusterSize) noexcept override {
    if (bytesPerSector) *bytesPerSector = 512;
    if (clusterSize) *clusterSize = 4096;
    return 0;
  }
  ulo::ResultCode GetFirstDataSectorOffset(std::uint64_t& offset) noexcept override {
    offset = 0x2000;
    return 0;
  }

 private:
  bool spread_;
};

class LcnArithmeticTest : public fde::system::testing::SystemTest {};

// The offset is 0x100000 volume start, plus 0x2000 sectors × 512 = 0x400000 to the cluster area,
// plus 3 × 4096 = 0x3000, giving 0x503000.
TEST_F(LcnArithmeticTest, LcnToDiskOffset) {
  FixedVolume volume(tracer(), false);
  std::uint64_t offset = 0;
  ASSERT_EQ(LcnToDiskOffset(tracer(), volume, offset, 3), 0);
  EXPECT_EQ(offset, 0x503000u);
  fde::Extent extent;
  // The length is 0x100000 clusters × 4096 bytes = 0x100000000, which needs more than 32 bits.
  ASSERT_EQ(LcnExtentToDiskExtent(tracer(), volume, LcnExtent{3, 0x100000}, extent, 0x2000), 0);
  EXPECT_EQ(extent, (fde::Extent{0x503000, 0x100000000ull}));  // 64-bit product

  FixedVolume spread(tracer(), true);
  // The failure from GetSingleDiskExtent is passed back unchanged, and the trace shows the path
  // through LcnExtentToDiskExtent.
  EXPECT_EQ(LcnToDiskOffset(tracer(), spread, offset, 3), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::LcnExtentToDiskExtent() returned 0x8000004B code, message: "
                      "failed to get volume extent"));
}

}  // namespace
}  // namespace fde::system::storage::helpers
