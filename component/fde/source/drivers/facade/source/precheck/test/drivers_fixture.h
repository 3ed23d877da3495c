/*
 * Builds the precheck drivers subsystem on the simulated machine over the system, MBR, metadata
 * and disk-access-layer subsystems, and prepares a deployment for it. The deployment has
 * contiguous area files in the data folder, their list, metadata written through a disk's own
 * sector calls, and an MBR update request whose tag carries PrecheckBootDiskId. SetUp saves the
 * disk's first 512 bytes before any subsystem exists. Reboot drops this run's objects, detaches
 * and re-attaches the same storage, and rebuilds everything, so tests can check what persists.
 * Other helpers read disk states from the passport and set or read the metadata test boot flags.
 */
#pragma once
// The precheck drivers over the uefi-gpt machine with every subsystem they are given, and a
// prepared deployment: contiguous area files in the data folder, their list, metadata and
// the encryption MBR whose tag carries the pre-check's boot-disk id.

#include <memory>
#include <vector>

#include "deployment_support/unencrypted_areas_from_sizes.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "drivers/facade/source/precheck/precheck_drivers_subsystem.h"
#include "mbr/mbr_layout.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "precheck_fixture.h"
#include "system/system.h"

namespace fde::drivers::testing {

inline constexpr const char16_t* kBootDiskName = u"\\\\.\\PhysicalDrive0";

// The sector stream a layer above sees through a disk's ReadSectors and WriteSectors.
class DiskSectorStream final : public streams::ISectorStream {
 public:
  // Reads geometry and alignment once. The stream size is in sectors, diskSize divided by
  // sectorSize; for example 64 MiB at 512 bytes gives 131072.
  explicit DiskSectorStream(std::shared_ptr<IDisk> disk) : disk_(std::move(disk)) {
    DiskGeometry geometry;
    EXPECT_EQ(disk_->GetDiskGeometry(geometry), 0);
    sectorSize_ = geometry.sectorSize;
    sectors_ = geometry.diskSize / geometry.sectorSize;
    EXPECT_EQ(disk_->GetMemoryAlignment(alignment_), 0);
  }
  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    return disk_->ReadSectors(first, count, buffer);
  }
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    return disk_->WriteSectors(first, count, data);
  }
  std::uint64_t GetStreamSize() const noexcept override { return sectors_; }
  // A disk cannot be resized through this stream.
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return sectorSize_; }
  std::uint8_t GetIoAlignment() const noexcept override { return alignment_; }

 private:
  std::shared_ptr<IDisk> disk_;
  std::uint16_t sectorSize_ = 0;
  std::uint64_t sectors_ = 0;
  std::uint8_t alignment_ = 0;
};

class DriversMachineTest : public PrecheckMachineTest {
 protected:
  void SetUp() override {
    PrecheckMachineTest::SetUp();
    if (HasFatalFailure()) return;
    // Saved before any subsystem runs; it becomes the original and backup MBR in metadata and the
    // base of the encryption MBR request.
    originalMbr_ = RawBytes(0, 512);
    BuildSubsystems();
  }
  void TearDown() override {
    // Released in reverse order of creation, since the drivers were built over storage_.
    drivers_.reset();
    storage_.reset();
    PrecheckMachineTest::TearDown();
  }

  // What a reboot leaves: nothing of this run's objects, the same machine folder.
  void Reboot() {
    drivers_.reset();
    storage_.reset();
    // The block scopes the machine handle so it is released before the subsystems are built again.
    platform::sim::DetachStorage();
    {
      auto machine = platform::sim::AcquireMachine();
      ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
    }
    BuildSubsystems();
  }

  void BuildSubsystems() {
    // Order matters: metadata is created from the MBR subsystem, and the drivers take metadata,
    // storage, the disk access layer and the MBR accessor.
    ASSERT_EQ(system::CreateSystemSubsystem(tracer(), storage_), 0);
    ASSERT_EQ(mbr::CreateMbrSubsystem(&mbrSubsystem_), 0);
    ASSERT_EQ(mbrSubsystem_->GetMbrAccessor(&mbrAccessor_), 0);
    ASSERT_EQ(metadata::CreateMetadataSubsystem(*mbrSubsystem_, &metadata_), 0);
    ASSERT_EQ(disk_access_layer::CreateDiskAccessLayerSubsystem(diskAccessLayer_), 0);
    ASSERT_EQ(CreateDriversSubsystemForPrecheck(metadata_, storage_, diskAccessLayer_, mbrAccessor_,
                                                String(kDataFolder), drivers_),
              0);
  }

  static std::uint32_t BaseState(IDisk& disk) {
    DiskPassport passport;
    EXPECT_EQ(disk.GetDiskPassport(passport), 0);
    // Returns all ones when the passport carries no state or the state has no implementation.
    return passport.state && passport.state->impl() ? passport.state->impl()->GetBaseState() : 0xFFFFFFFFu;
  }
  static std::uint32_t RuntimeState(IDisk& disk) {
    DiskPassport passport;
    EXPECT_EQ(disk.GetDiskPassport(passport), 0);
    return passport.state->impl()->GetCurrentProcessor()->GetRuntimeState();
  }

  // Contiguous area files for every area but the MBR, and the areas at their disk offsets.
  void MakeAreas(metadata::UnencryptedAreas& areas, AreaInfoList& files) {
    deployment_support::ProtectedAreasSizes sizes;
    sizes.mbr = 512;
    sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 64 * 1024;
    sizes.auditLog = 32 * 1024;
    sizes.brickMapJournal1 = sizes.brickMapJournal2 = 64 * 1024;
    sizes.userDataJournal = 256 * 1024;
    sizes.dumpSectorsJournalHiber = sizes.prebootImage = sizes.prebootLog = sizes.remappedArea = 8 * 1024;
    metadata::UnencryptedAreasList list;
    ASSERT_EQ(metadata::BuildUnencryptedAreasListFromProtectedAreasSizes(tracer(), sizes, list), 0);
    // Index 0 is the MBR, which gets no file. Every other type gets a file named "area" plus the
    // letter 'a' + type; type 1 gives areab.bin.
    for (std::uint32_t type = 1; type < list.size(); ++type) {
      const std::u16string leaf = u"area" + std::u16string(1, static_cast<char16_t>(u'a' + type)) + u".bin";
      // The area's offset is moved to where the file actually lies, so the area's disk sectors and
      // the file's bytes are the same place. The full length must come back as one extent.
      const Extent extent = MakeAreaFile(leaf.c_str(), list[type].location.length, 0);
      ASSERT_EQ(extent.length, list[type].location.length);
      list[type].location.offset = extent.offset;
      files.push_back(AreaInfo{list[type], DataFile(leaf.c_str())});
    }
    ASSERT_EQ(areas.Initialize(list), 0);
  }

  mbr::DiskTag Tag(const metadata::UnencryptedAreas& areas) {
    mbr::DiskTag tag;
    // The tag ties the pre-check boot-disk id to the metafile location, which is how the drivers
    // pick out the boot disk.
    EXPECT_EQ(mbr::BuildDiskTag(PrecheckBootDiskId, areas.GetMetafileLocation(), &tag), 0);
    return tag;
  }

  void CreateMetadata(const std::shared_ptr<IDisk>& disk, const metadata::UnencryptedAreas& areas) {
    auto stream = std::make_shared<DiskSectorStream>(disk);
    metadata::InitialState state;
    // The stream size is in sectors; multiplying by 512 gives the disk size in bytes.
    const std::uint64_t diskBytes = stream->GetStreamSize() * 512;
    state.diskSizeInfo = metadata::DiskSizeInfo(0, diskBytes, 4096, diskBytes);
    state.unencryptedAreas = areas;
    state.diskAccessLayerVersionInfo = 1;
    state.originalMbr = originalMbr_;
    state.backupMbr = originalMbr_;
    std::shared_ptr<metadata::IMetadata> created;
    // On failure, AllBodies prints the traced messages.
    ASSERT_EQ(metadata_->Create(stream, Tag(areas), state, &created), 0) << AllBodies();
  }

  MbrUpdateRequest Request(const std::vector<std::uint8_t>& sector) {
    auto buffer = std::make_shared<streams::AlignedBuffer>();
    EXPECT_EQ(buffer->Allocate(12, 512), 0);
    // The MBR bytes go to the start of the aligned buffer, and the request names
    // PrecheckBootDiskId.
    std::copy(sector.begin(), sector.end(), buffer->data());
    return MbrUpdateRequest{PrecheckBootDiskId, buffer};
  }

  MbrUpdateRequest EncryptionMbr(const metadata::UnencryptedAreas& areas) {
    MbrUpdateRequest request = Request(originalMbr_);
    // Starts from the saved original sector, with the tag of these areas laid in by
    // InitializeMbrLayout.
    EXPECT_EQ(mbr::InitializeMbrLayout(Tag(areas), 1, 0, *request.mbr), 0);
    return request;
  }

  void SetTestBootFlags(const std::shared_ptr<IDisk>& disk, std::uint32_t flags) {
    std::shared_ptr<metadata::IMetadata> opened;
    // Each call opens metadata anew through the disk's own sector calls.
    ASSERT_EQ(metadata_->Open(std::make_shared<DiskSectorStream>(disk), &opened), 0) << AllBodies();
    ASSERT_EQ(opened->SetTestBootFlags(flags), 0);
  }

  std::uint32_t TestBootFlags(const std::shared_ptr<IDisk>& disk) {
    std::shared_ptr<metadata::IMetadata> opened;
    EXPECT_EQ(metadata_->Open(std::make_shared<DiskSectorStream>(disk), &opened), 0);
    // Stays all ones if GetTestBootFlags fails, so a failed read shows in the result.
    std::uint32_t flags = 0xFFFFFFFFu;
    EXPECT_EQ(opened->GetTestBootFlags(flags), 0);
    return flags;
  }

  // sfdisk --dump and sgdisk -v of the image, with the storage detached meanwhile.
  std::string PartitionTables() {
    // sfdisk and sgdisk read the image file directly while the storage is detached; it is attached
    // again before returning.
    platform::sim::DetachStorage();
    const auto dump = platform::fatfs::testing::RunCommand(platform::fatfs::testing::Tool("sfdisk") + " --dump '" +
                                                           Image().string() + "'");
    const auto verify = platform::fatfs::testing::RunCommand(platform::fatfs::testing::Tool("sgdisk") + " -v '" +
                                                             Image().string() + "'");
    auto machine = platform::sim::AcquireMachine();
    EXPECT_EQ(platform::sim::AttachStorage(*machine), "");
    return dump.output + "\n" + verify.output;
  }

  std::shared_ptr<system::System> storage_;
  std::shared_ptr<mbr::IMbrSubsystem> mbrSubsystem_;
  std::shared_ptr<mbr::IMbrAccessor> mbrAccessor_;
  std::shared_ptr<metadata::IMetadataSubsystem> metadata_;
  std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem> diskAccessLayer_;
  std::shared_ptr<IDriversSubsystem> drivers_;
  std::vector<std::uint8_t> originalMbr_;
};

}  // namespace fde::drivers::testing
