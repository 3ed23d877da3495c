/*
 * Builds a test fixture for updating disk encryption from an older instance on a simulated
 * machine. SetUp loads a UEFI machine, adds the secondary disk, writes the encryption driver's
 * section with both disks at base state 0, then rebuilds the dependencies with the kernel drivers
 * subsystem and with three doubles that record calls or fail on request. LayOldInstances runs
 * OldInstanceLayer on each disk under the running version. It then renames the protected files and
 * the ESP version folder to the old version and rewrites the driver section to state 5. Tests run
 * MakeUpdater's updater and read results back with OpenMetadataOf, ExpectStored, FilesOfVersion,
 * EspTree and CheckSecondaryFat.
 */
#pragma once
// A UEFI machine with two disks under the simulated encryption driver (the kernel-driver
// flavour of the drivers facade): the boot disk (disk 0, C: and the ESP) and a fixed
// secondary disk (disk 1, D:), each carrying an "old" instance of its on-disk structures as
// an earlier product version left it: protected-area files named with that version,
// metadata with authentication data, disk state information, space policy and an audit log,
// the custom MBR, and on the boot disk the pre-boot image and the loaders in the ESP's
// version folder. The driver reports both disks encrypted, automatically unlocked and
// created by that version.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth/facade/subsystem/authentication_subsystem.h"
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/support/disk_encryption_support.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "endpoint/update/updater.h"
#include "endpoint_machine_fixture.h"
#include "platform/find.h"
#include "metadata/metadata_records.h"

namespace fde::endpoint::update::testing {

using endpoint::testing::EndpointMachineTest;
using endpoint::testing::String;
using endpoint::testing::kEspOffset;
using Bytes = std::vector<std::uint8_t>;

// The version the laid instance is made to look like; the driver section reports it as the creator
// by default.
inline constexpr ulo::Version kOldVersion{11, 17, 0, 0};
// Must spell kOldVersion in the dotted form of CurrentVersionText, since file names and the ESP
// folder are renamed by swapping one text for the other.
inline constexpr const char* kOldVersionText = "11.17.0.0";
inline constexpr const char16_t* kSecondaryFolder = u"D:\\FDE";
// 96 MiB, i.e. 100,663,296 bytes, the size the empty image file is resized to.
inline constexpr std::uint64_t kSecondaryDiskSize = 96ull << 20;
// 1 MiB, which is 2048 sectors of 512 bytes: the same start that sfdisk and mkfs.fat are given,
// and the skip dd uses to cut D: out of the image.
inline constexpr std::uint64_t kSecondaryVolumeOffset = 1ull << 20;
// Parent path inside the ESP under which each version has its own folder of loaders.
inline constexpr const char* kEspVersionFolders = "EFI/Quintavel/FDE";

// The two disks' ids: written in hex into the driver section and built into each disk's tag when
// the old instance is laid.
inline const drivers::DiskId kBootDiskId = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xBB};
inline const drivers::DiskId kSecondaryDiskId = {0x5E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCC};

inline std::string CurrentVersionText() {
  const ulo::Version v = ulo::GetProductVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

// Two lowercase hex digits per byte, high nibble first, so a 16-byte id gives 32 characters; a
// byte 0xB0 gives "b0".
inline std::string Hex(const drivers::DiskId& id) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : id) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// What an old instance stores beside its structures, to be found again in the new one.
struct StoredData {
  // Raw authentication data handed to SetAuthdata and expected back, marked when migration ran.
  Bytes authdata;
  Bytes dekId;
  Bytes dekHash;
  std::uint32_t spacePolicy = 0;
  // Its bytes are compared whole by ExpectStored.
  metadata::DiskStateInfo stateInfo;
};

// Every field comes from the seed so the two disks carry different data. authdata counts up from
// seed for 300 bytes and wraps mod 256: with seed 0x10, byte 0 is 0x10 and byte 245 is 0x05. dekId
// is 16 bytes of seed^0x11 (0x01 for seed 0x10), dekHash 32 bytes of seed^0x22 (0x32). State-info
// byte i is seed+7*i truncated to 8 bits.
inline StoredData SampleStoredData(std::uint8_t seed) {
  StoredData data;
  for (int i = 0; i < 300; ++i) data.authdata.push_back(static_cast<std::uint8_t>(seed + i));
  data.dekId.assign(16, static_cast<std::uint8_t>(seed ^ 0x11));
  data.dekHash.assign(32, static_cast<std::uint8_t>(seed ^ 0x22));
  data.spacePolicy = 3;
  for (std::size_t i = 0; i < data.stateInfo.bytes.size(); ++i)
    data.stateInfo.bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return data;
}

// The authentication subsystem's migration as the update uses it: the three strings of the
// old instance come in with an empty key, and what it hands back is marked, so that the new
// instance shows it went through. A failure can be scripted.
class MarkingAuthentication final : public auth::facade::IAuthenticationSubsystem {
 public:
  // Prepended to the migrated raw data; ExpectStored inserts the same byte at the front when it
  // expects a migration.
  static constexpr std::uint8_t kMark = 0x4D;

  ulo::ResultCode RecognizeAuthdataFormatVersion(auth::facade::MemoryView, std::uint32_t&,
                                                 std::uint32_t&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  // Each call is counted, even one that fails. A scripted failure is returned before target is
  // touched. Otherwise target is reset and rebuilt: raw data is kMark followed by the source's raw
  // data, while dekId and dekHash are copied unchanged. Any append returning a negative result
  // turns into kOutOfMemory. E.g. 300 source bytes give 301 target bytes, the first being 0x4D.
  ulo::ResultCode Migrate(const auth::facade::Key& key, const auth::facade::RawAuthenticationData& source,
                          auth::facade::RawAuthenticationData& target) noexcept override {
    ++calls;
    // An AND over all calls: once one call gets a non-empty key this stays false.
    keyWasEmpty = keyWasEmpty && !key.IsNotEmpty();
    if (failure != 0) return failure;
    // Reset first so nothing the caller left in target survives into the result.
    target = auth::facade::RawAuthenticationData{};
    if (target.rawData.append(kMark) < 0) return ulo::result::kOutOfMemory;
    if (target.rawData.append(source.rawData.data(), source.rawData.data() + source.rawData.size()) < 0 ||
        target.dekId.append(source.dekId.data(), source.dekId.data() + source.dekId.size()) < 0 ||
        target.dekHash.append(source.dekHash.data(), source.dekHash.data() + source.dekHash.size()) < 0)
      return ulo::result::kOutOfMemory;
    return 0;
  }
  ulo::ResultCode GetAuthenticationFactory(const std::shared_ptr<fde::token::ITokenManager>&,
                                           std::shared_ptr<auth::facade::IAuthenticationFactory>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetAuthenticationFactory(std::shared_ptr<auth::facade::IAuthenticationFactory>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetUtilsFactory(std::shared_ptr<auth::facade::IUtilsFactory>&) noexcept override {
    return ulo::result::kNotImplemented;
  }

  // Counts Migrate calls, scripted failures included.
  int calls = 0;
  bool keyWasEmpty = true;
  // Zero means succeed; any other value is returned as it stands by every later Migrate.
  ulo::ResultCode failure = 0;
};

// Deployment support as the product places protected files: on a volume of the disk they
// protect. Each disk number has its own fixed folder.
class PerDiskDeploymentSupport final : public deployment_support::IDeploymentSupportSubsystem {
 public:
  using Subsystem = std::shared_ptr<deployment_support::IDeploymentSupportSubsystem>;
  // Keyed by disk number. For uses at(), so a disk number with no entry throws std::out_of_range
  // instead of reaching a subsystem.
  explicit PerDiskDeploymentSupport(std::map<std::uint32_t, Subsystem> byDisk) : byDisk_(std::move(byDisk)) {}

  ulo::ResultCode CreatePrimaryAreas(std::uint32_t diskType, const deployment_support::ProtectedAreasSizes& sizes,
                                     const std::shared_ptr<drivers::IDisk>& disk,
                                     const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                                     metadata::UnencryptedAreas& areas) override {
    // The storage disk chooses the subsystem, and so the folder the areas' files go into.
    return For(storageDisk.get()).CreatePrimaryAreas(diskType, sizes, disk, storageDisk, areas);
  }
  ulo::ResultCode CreateSecondaryAreas(std::uint32_t diskType, const metadata::UnencryptedAreas& oldAreas,
                                       const deployment_support::ProtectedAreasSizes& sizes,
                                       std::shared_ptr<drivers::IDisk> disk,
                                       std::shared_ptr<system::storage::IDiskObject> storageDisk,
                                       metadata::UnencryptedAreas& areas) override {
    // Checked before delegating, so while the flag is set no secondary areas are created on either
    // disk.
    if (failCreateSecondaryAreas) return static_cast<ulo::ResultCode>(0x80004005);
    return For(storageDisk.get()).CreateSecondaryAreas(diskType, oldAreas, sizes, disk, storageDisk, areas);
  }
  ulo::ResultCode DeleteAllProtectedFiles(system::storage::IDiskObject* disk) override {
    return For(disk).DeleteAllProtectedFiles(disk);
  }
  ulo::ResultCode DeleteOldInstanceOfProtectedFiles(system::storage::IDiskObject* disk) override {
    return For(disk).DeleteOldInstanceOfProtectedFiles(disk);
  }
  ulo::ResultCode DeleteNewInstanceOfProtectedFiles(system::storage::IDiskObject* disk) override {
    return For(disk).DeleteNewInstanceOfProtectedFiles(disk);
  }
  ulo::ResultCode DeduceUnencryptedAreasFromDiskLayout(std::uint32_t diskType, system::storage::IDiskObject* disk,
                                                       metadata::UnencryptedAreas& areas) override {
    return For(disk).DeduceUnencryptedAreasFromDiskLayout(diskType, disk, areas);
  }

  bool failCreateSecondaryAreas = false;

 private:
  // Routes by the storage object's disk number: 0 to the data folder's subsystem, 1 to the D: one,
  // as BuildKernelSubsystems fills the map.
  deployment_support::IDeploymentSupportSubsystem& For(const system::storage::IDiskObject* disk) {
    return *byDisk_.at(disk->GetDiskNumber());
  }
  std::map<std::uint32_t, Subsystem> byDisk_;
};

// The metadata subsystem with the tag of the last metadata it created kept (where the new
// instance lies) and a creation that can be made to fail.
class RecordingMetadata final : public metadata::IMetadataSubsystem {
 public:
  // Every call is forwarded to real_; only Create adds behaviour.
  explicit RecordingMetadata(std::shared_ptr<metadata::IMetadataSubsystem> real) : real_(std::move(real)) {}
  ulo::ResultCode RecognizeMetadata(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                                    std::uint32_t* version, std::uint32_t* verdict) noexcept override {
    return real_->RecognizeMetadata(disk, location, version, verdict);
  }
  ulo::ResultCode OpenReadOnly(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                               std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenReadOnly(disk, location, out);
  }
  ulo::ResultCode Open(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                       std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->Open(disk, location, out);
  }
  ulo::ResultCode OpenReadOnly(const metadata::DiskStream& disk,
                               std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenReadOnly(disk, out);
  }
  ulo::ResultCode Open(const metadata::DiskStream& disk, std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->Open(disk, out);
  }
  ulo::ResultCode Create(const metadata::DiskStream& disk, const mbr::DiskTag& tag,
                         const metadata::InitialState& state,
                         std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    // Fails before reaching the real subsystem, so nothing is written and no tag is recorded.
    if (failCreate) return static_cast<ulo::ResultCode>(0x80004005);
    const ulo::ResultCode rc = real_->Create(disk, tag, state, out);
    // Only successful creations are recorded, in call order, so back() is the tag of the newest
    // metadata.
    if (rc >= 0) createdTags.push_back(tag);
    return rc;
  }
  ulo::ResultCode OpenMetadataForRecovery(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                                          bool* non_fatal, std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenMetadataForRecovery(disk, location, non_fatal, out);
  }
  ulo::ResultCode OpenMetadataAssemblerForRecovery(
      const metadata::DiskStream& disk, std::shared_ptr<metadata::IMetadataRecoveryAssembler>* out) noexcept override {
    return real_->OpenMetadataAssemblerForRecovery(disk, out);
  }
  ulo::ResultCode OpenMetadataForDumpParser(const metadata::MetadataStreamSet& set, bool* non_fatal,
                                            std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenMetadataForDumpParser(set, non_fatal, out);
  }

  // LayOldInstances clears it after laying, so it holds only tags created afterwards.
  std::vector<mbr::DiskTag> createdTags;
  bool failCreate = false;

 private:
  std::shared_ptr<metadata::IMetadataSubsystem> real_;
};

// Lays the old instance of one disk's structures, as deployment would have for a managed
// disk, through the same disk base the updaters stand on.
class OldInstanceLayer final : public DiskBase {
 public:
  // Takes the disk and its storage object as Open produced them; the dependencies reach the laying
  // code through DiskBase's dependencies().
  OldInstanceLayer(std::uint32_t type, const drivers::helpers::OpenedDisk& disk,
                   std::shared_ptr<system::storage::DiskObject> object, const EndpointSubsystemDependencies& deps)
      : DiskBase(type, disk, std::move(object), deps, 1) {}

  // Without the audit log, the metadata lists no audit-log area at all, as an instance made
  // before the product kept one.
  void Lay(const drivers::DiskId& id, const StoredData& stored, const boot::PbaSettingsUpdate& options,
           bool withAuditLog) {
    const EndpointSubsystemDependencies& deps = dependencies();
    const bool boot = diskType() == kDiskTypeBoot;
    // Both sizes start zeroed and are filled by ComputeProtectedAreasSize; only the boot disk's
    // overload also fills the image parameters that GetPrebootImageLayout needs later.
    deployment_support::ProtectedAreasSizes sizes{};
    boot::PbeImageSizes parameters{};
    ASSERT_EQ(boot ? ComputeProtectedAreasSize(sizes, parameters) : ComputeProtectedAreasSize(sizes), 0);
    metadata::UnencryptedAreas areas;
    // Through PerDiskDeploymentSupport, so the areas' files land in the folder of this disk's
    // number.
    ASSERT_EQ(deps.deploymentSupportSubsystem->CreatePrimaryAreas(diskType(), sizes, disk(), diskObject(), areas), 0);
    std::shared_ptr<streams::ISectorStream> stream;
    ASSERT_EQ(OpenSectorDiskStream(stream), 0);
    mbr::DiskTag tag;
    // The tag joins the disk id with the metafile location, which is how OpenMetadataOf later
    // finds the metadata through the MBR.
    ASSERT_EQ(mbr::BuildDiskTag(id, areas.GetMetafileLocation(), &tag), 0);
    std::unique_ptr<mbr::IMbrConstructor> constructor;
    ASSERT_EQ(deps.mbrSubsystem->GetMbrConstructor(&constructor), 0);
    const std::shared_ptr<system::storage::DiskObject> object = diskObject();
    // The composer gets a callable that opens a fresh stream on the object when it needs one, not
    // the stream opened above.
    const mbr::DiskStreamSource source = [object](std::shared_ptr<streams::ISectorStream>& out) {
      return object->OpenStream(out);
    };
    mbr::ComposedMbr composed;
    PrebootImageLayout layout;
    if (boot) {
      // The layout gives the image offset that the boot disk's MBR is composed with.
      GetPrebootImageLayout(areas, parameters, layout);
      streams::AlignedBuffer mbrTemplate;
      // One sector, aligned as the stream requires, which GetMbrTemplate then fills.
      ASSERT_EQ(streams::ISectorStream::AllocateAlignedBuffer(*stream, mbrTemplate, 1), 0);
      ASSERT_EQ(deps.bootSubsystem->GetMbrTemplate(mbrTemplate), 0);
      ASSERT_EQ(constructor->ComposeForBootDisk(source, tag, 1, layout.image.offset, mbrTemplate, &composed), 0);
    } else {
      ASSERT_EQ(constructor->ComposeForSecondaryDisk(source, tag, 1, &composed), 0);
    }
    // A copy, so areas keeps the audit-log area for the boot stream set below while the metadata
    // may list less.
    metadata::UnencryptedAreas listed = areas;
    if (!withAuditLog) {
      metadata::UnencryptedAreasList kept;
      // Keeps every area but those of AuditLog type, in their order.
      for (const auto& area : *areas.list()) {
        if (area.type != metadata::predefined_area::AuditLog) {
          ASSERT_EQ(kept.append(area), 0);
        }
      }
      ASSERT_EQ(listed.Initialize(kept), 0);
    }
    std::shared_ptr<metadata::IMetadata> created;
    // The metadata keeps both the disk's original MBR and the composed custom one.
    ASSERT_EQ(CreateNewEmptyMetadata(stream, tag, listed, created, streams::MakeBufferView(*composed.originalMbr),
                                     streams::MakeBufferView(*composed.customMbr)),
              0);
    if (withAuditLog) {
      // Only when the metadata lists an audit-log area for it to live in.
      ASSERT_EQ(CreateNewAuditLog(id, stream, *created), 0);
    }
    // The stored data goes in so ExpectStored can check that the update carried it over.
    ASSERT_EQ(created->SetAuthdata(stored.authdata), 0);
    ASSERT_EQ(created->SetDataEncryptionKeyInfo(stored.dekId, stored.dekHash), 0);
    ASSERT_EQ(created->SetEncryptionSpacePolicy(stored.spacePolicy), 0);
    ASSERT_EQ(created->SetDiskStateInfo(stored.stateInfo), 0);
    if (boot) {
      metadata::BootStreamSet bootStreams;
      // Opened over the full areas, not the filtered list.
      ASSERT_EQ(metadata::OpenBootStreamSet(stream, areas, bootStreams), 0);
      const boot::PbeImageParameters imageParameters = layout.ForBootSubsystem();
      boot::BootGuardOwner guard;
      // StartDeploy places the pre-boot image with the custom MBR, the image layout and options;
      // the guard it fills must Finish for the deployment to count, and that result is asserted
      // too.
      ASSERT_EQ(deps.bootSubsystem->StartDeploy(object->GetDiskNumber(), streams::MakeBufferView(*composed.customMbr),
                                                bootStreams, &imageParameters, &options,
                                                deps.cryptoModuleInitializer->GetCryptoModulePaths(), 1, false, guard),
                0);
      ASSERT_EQ(guard->Finish(), 0);
    }
    // Written last: the custom MBR's tag points at metadata and, on the boot disk, at a pre-boot
    // image that already exist by this point.
    ASSERT_EQ(disk()->WriteSectors(0, 1, composed.customMbr->data()), 0);
  }
};

// Not parameterised: the machine is always a UEFI one (its ESP is what an update moves).
class UpdateMachineTest : public EndpointMachineTest {
 protected:
  platform::sim::Profile MachineProfile() const override { return platform::sim::Profile::Windows10x64Uefi; }

  // Two instances of the pre-boot image (two 50 MiB volumes each) must fit on C: at once.
  static constexpr std::uint64_t kBootDiskSize = 640ull << 20;

  void SetUp() override {
    // The endpoint machine's set-up over a larger boot disk.
    system::testing::SystemTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::path source;
    // machine_maker builds a UEFI GPT machine with a kBootDiskSize boot disk; it is copied under
    // root_, so this test loads and edits its own copy.
    ASSERT_EQ(tools::machine_maker::MadeOnce(endpoint::testing::Profile::kUefiGpt, kBootDiskSize, source), "");
    ASSERT_EQ(tools::machine_maker::CopyMachine(source, root_ / "made"), "");
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "made"), "");
    Attach();
    ulo::test::SetGlobalTracer(tracer());
    // Its result is not checked, unlike the data folder below, whose creation must succeed.
    platform::CreateDirectoryW(u"C:\\ProgramData", nullptr);
    ASSERT_TRUE(platform::CreateDirectoryW(deployment_support::testing::kDataFolder, nullptr));
    // The pre-boot components are built into the machine's prog folder, which then becomes the
    // current directory.
    ASSERT_EQ(tools::machine_maker::MakePbaComponents(root_ / "prog" / "pba"), "");
    ASSERT_TRUE(platform::SetCurrentDirectoryW(u"\\prog"));
    // One input language with one keyboard layout, carried in options_ into each pre-boot image
    // that Lay deploys.
    boot::InputLanguage language;
    language.id = 0x0409;
    language.keyboardLayouts.push_back(boot::KeyboardLayout{0x409, u"US", {}});
    options_.inputLocales.inputLanguages.push_back(language);
    BuildSubsystems();
    if (HasFatalFailure()) return;
    // The disk is added only after BuildSubsystems, and the driver section is written with both
    // disks at base state 0 before the kernel subsystems are created.
    AddSecondaryDisk();
    if (HasFatalFailure()) return;
    WriteDriverSection(0, 0);
    BuildKernelSubsystems();
    if (HasFatalFailure()) return;
    // Clears the trace lines that set-up produced.
    ClearLines();
  }
  void TearDown() override {
    // The doubles are dropped before the base tear-down.
    authentication_.reset();
    metadata_.reset();
    deploymentSupport_.reset();
    EndpointMachineTest::TearDown();
  }

  std::filesystem::path SecondaryImage() const { return root_ / "made" / "disks" / "disk1.img"; }

  // Disk 1: an MBR disk with one FAT32 volume (D:) from 1 MiB to its end.
  void AddSecondaryDisk() {
    {
      // Creates the image empty, then extends it to kSecondaryDiskSize.
      std::ofstream(SecondaryImage(), std::ios::binary).close();
      std::filesystem::resize_file(SecondaryImage(), kSecondaryDiskSize);
    }
    // Storage is detached while the external tools write the image; Attach below brings it back.
    platform::sim::DetachStorage();
    // One partition from sector 2048 (1 MiB) to the end of the disk, of MBR type 0c.
    auto sfdisk = tools::machine_maker::RunTool({"sh", "-c", "echo 'start=2048, type=0c' | sfdisk -q " +
                                                                 SecondaryImage().string()});
    ASSERT_EQ(sfdisk.exit_code, 0) << sfdisk.output;
    // The size argument is in KiB: (96 MiB − 1 MiB) / 1024 = 97,280. The 2048-sector offset with
    // 512-byte sectors puts the file system at kSecondaryVolumeOffset.
    auto mkfs = tools::machine_maker::RunTool({"mkfs.fat", "-F", "32", "-s", "1", "-S", "512", "--offset", "2048",
                                               "-i", "5EC0D15C", SecondaryImage().string(),
                                               std::to_string((kSecondaryDiskSize - kSecondaryVolumeOffset) / 1024)});
    ASSERT_EQ(mkfs.exit_code, 0) << mkfs.output;
    {
      auto machine = platform::sim::AcquireMachine();
      ASSERT_TRUE(machine);
      auto& disks = machine->Tree().get_child("disks");
      // The boot disk's description is copied as a template; image, serial, interface id and
      // volumes are then replaced, so disk 1 differs from disk 0 in each of these.
      platform::sim::Description disk = disks.front().second;
      disk.put("image", "disks/disk1.img");
      disk.put("serial", "SIM0000000000002");
      disk.put("interface_id", "4&2b3a4c5d&0&000001");
      disk.erase("volumes");
      platform::sim::Description volume;
      volume.put("partition", "1");
      platform::sim::Description points;
      platform::sim::Description point;
      point.put_value("D:\\");
      points.push_back({"", point});
      volume.add_child("mount_points", points);
      volume.put("guid", "{D15C0001-0000-0000-0000-000000000001}");
      platform::sim::Description volumes;
      volumes.push_back({"", volume});
      disk.add_child("volumes", volumes);
      // Appended after the boot disk, so it is the second disk in the description.
      disks.push_back({"", disk});
      std::string error;
      ASSERT_TRUE(machine->Save(&error)) << error;
    }
    Attach();
    // D:\FDE is the folder BuildKernelSubsystems gives disk 1's deployment support.
    ASSERT_TRUE(platform::CreateDirectoryW(kSecondaryFolder, nullptr));
  }

  // One disk's entry in the driver section. The defaults describe an old, encrypted, automatically
  // unlocked disk. failures maps a name to an error code and is written only when non-empty, as is
  // creatorText.
  struct DiskDriverState {
    std::uint32_t base = 5;
    ulo::Version creator = kOldVersion;
    std::string creatorText;
    bool autounlock = true;
    std::map<std::string, std::uint32_t> failures;
  };

  // The driver's section: both disks managed in the given states; the maintenance flag
  // clear. A committed update leaves a disk created by the running version.
  void WriteDriverSection(std::uint32_t bootBase, std::uint32_t secondaryBase) {
    // Only the base states are chosen; every other field keeps the DiskDriverState defaults.
    DiskDriverState boot;
    boot.base = bootBase;
    DiskDriverState secondary;
    secondary.base = secondaryBase;
    WriteDriverSection(boot, secondary);
  }
  // Replaces the whole encryption_driver subtree. Each disk's runtime_id is its number plus 1, the
  // id Open uses. Only disk 0 is marked as boot disk, and update_creator_version is always the
  // running version. The machine is then saved and loaded again from root_/made before storage is
  // reattached.
  void WriteDriverSection(const DiskDriverState& boot, const DiskDriverState& secondary) {
    platform::sim::Description section;
    section.put("version", 6);
    section.put("boot_disk_id", Hex(kBootDiskId));
    platform::sim::Description disks;
    auto entry = [](std::uint32_t number, const drivers::DiskId& id, const DiskDriverState& state) {
      platform::sim::Description disk;
      disk.put("disk", number);
      disk.put("runtime_id", number + 1);
      disk.put("disk_id", Hex(id));
      disk.put("base_state", state.base);
      disk.put("boot_disk", number == 0 ? "true" : "false");
      disk.put("autounlock", state.autounlock ? "true" : "false");
      disk.put("creator_version", state.creator.Packed());
      if (!state.creatorText.empty()) disk.put("creator_text", state.creatorText);
      disk.put("update_creator_version", ulo::GetProductVersion().Packed());
      if (!state.failures.empty()) {
        platform::sim::Description failures;
        for (const auto& [name, error] : state.failures) failures.put(name, error);
        disk.add_child("failures", failures);
      }
      return disk;
    };
    disks.push_back({"", entry(0, kBootDiskId, boot)});
    disks.push_back({"", entry(1, kSecondaryDiskId, secondary)});
    section.add_child("disks", disks);
    platform::sim::DetachStorage();
    {
      auto machine = platform::sim::AcquireMachine();
      ASSERT_TRUE(machine);
      machine->Tree().erase("encryption_driver");
      machine->Tree().add_child("encryption_driver", section);
      std::string error;
      ASSERT_TRUE(machine->Save(&error)) << error;
    }
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "made"), "");
    Attach();
  }

  // One disk's base state as the driver keeps it in the description.
  std::uint32_t DriverBaseState(std::uint32_t number) {
    // Reads the saved description, not a driver call. Returns 99 when no entry has that number or
    // the entry has no base_state.
    auto machine = platform::sim::AcquireMachine();
    for (const auto& [unused, disk] : machine->Tree().get_child("encryption_driver.disks"))
      if (disk.get<std::uint32_t>("disk", 99) == number) return disk.get<std::uint32_t>("base_state", 99);
    return 99;
  }
  void BuildKernelSubsystems() {
    // Works on a copy and writes it back to dependencies_ only at the end, so an assertion that
    // returns early leaves dependencies_ as it was.
    EndpointSubsystemDependencies d = dependencies_;
    ASSERT_EQ(drivers::CreateDriversSubsystem(tracer(), d.driversSubsystem), 0);
    // Wraps the metadata subsystem already in the dependencies, so every call still reaches it.
    metadata_ = std::make_shared<RecordingMetadata>(d.metadataSubsystem);
    d.metadataSubsystem = metadata_;
    std::map<std::uint32_t, PerDiskDeploymentSupport::Subsystem> byDisk;
    for (const auto& [number, folder] :
         std::map<std::uint32_t, const char16_t*>{{0, deployment_support::testing::kDataFolder},
                                                  {1, kSecondaryFolder}}) {
      // Each disk gets its own subsystem, built on the new drivers subsystem and the fixture's
      // protection and mapper: disk 0 on the data folder, disk 1 on D:\FDE.
      ASSERT_EQ(deployment_support::CreateDeploymentSupportSubsystemForPrecheck(
                    deployment_support::DeploymentSupportDependencies(
                        d.driversSubsystem, ulo::InterfaceRef<deployment_support::IFdeProtection>(&protection_),
                        ulo::InterfaceRef<deployment_support::IFileNameMapper>(&mapper_)),
                    String(folder), byDisk[number]),
                0);
    }
    deploymentSupport_ = std::make_shared<PerDiskDeploymentSupport>(byDisk);
    d.deploymentSupportSubsystem = deploymentSupport_;
    authentication_ = std::make_shared<MarkingAuthentication>();
    d.authenticationSubsystem = authentication_;
    ASSERT_EQ(CreateDiskEncryptionSupport(d.bootSubsystem, d.diskEncryptionSupport), 0);
    // The update composes its MBRs for mode 1 whatever mode the endpoint runs in.
    d.operationMode = kOperationModePrecheck;
    dependencies_ = d;
  }

  // A disk opened the way the enumeration opens it, by runtime id.
  struct Opened {
    drivers::helpers::OpenedDisk disk;
    std::shared_ptr<system::storage::DiskObject> object;
  };
  // Opens by runtime id number + 1, matching the driver section. Failures are EXPECTs, so the
  // function still returns: on a failed open the disk is null, and callers check it.
  Opened Open(std::uint32_t number) {
    Opened opened;
    EXPECT_EQ(dependencies_.driversSubsystem->OpenDisk(std::uint64_t{number} + 1, opened.disk.disk), 0) << AllBodies();
    if (!opened.disk.disk) return opened;
    drivers::DiskPassport passport;
    EXPECT_EQ(drivers::helpers::details::FillBasicDiskInfoAndDiskPassport(opened.disk.disk, opened.disk.basicInfo,
                                                                          passport),
              0);
    EXPECT_EQ(utils::GetDiskObject(dependencies_, *opened.disk.disk, opened.object), 0);
    return opened;
  }

  // Both old instances laid under the older version, the driver reporting both disks
  // encrypted (state 5) by that version.
  void LayOldInstances() {
    // Laying is a deployment: the disks must be unmanaged for the driver to take areas.
    for (std::uint32_t number : {0u, 1u}) {
      Opened opened = Open(number);
      ASSERT_TRUE(opened.disk.disk);
      OldInstanceLayer layer(number == 0 ? kDiskTypeBoot : kDiskTypeFixedSecondary, opened.disk, opened.object,
                             dependencies_);
      // The boot disk always gets an audit log; disk 1 lacks one only when
      // secondaryWithoutAuditLog_ is set.
      layer.Lay(number == 0 ? kBootDiskId : kSecondaryDiskId, Stored(number), options_,
                number == 0 || !secondaryWithoutAuditLog_);
      // An ASSERT inside Lay only leaves Lay, so the fatal failure is checked here to stop before
      // the next disk.
      if (HasFatalFailure()) return;
    }
    // Laying named the files after the running version; renaming afterwards makes them the old
    // instance's.
    RenameToOldVersion(deployment_support::testing::kDataFolder);
    RenameToOldVersion(kSecondaryFolder);
    const std::string current = CurrentVersionText();
    // Moves the ESP folder named after the running version to kOldVersionText, next to where the
    // update will place the new one.
    EXPECT_EQ(Mtools("mmove", kEspOffset,
                     {std::string("::/") + kEspVersionFolders + "/" + current,
                      std::string("::/") + kEspVersionFolders + "/" + kOldVersionText}),
              "");
    // Both disks at state 5, with the creator left at its kOldVersion default.
    WriteDriverSection(5, 5);
    // Tags recorded while laying are dropped, so createdTags holds only what the update creates.
    metadata_->createdTags.clear();
    ClearLines();
  }

  // Seeds 0x10 for disk 0 and 0x60 for disk 1.
  static StoredData Stored(std::uint32_t number) { return SampleStoredData(number == 0 ? 0x10 : 0x60); }

  // Protected files of the running version get the old version in their names.
  void RenameToOldVersion(const char16_t* folder) {
    const std::u16string current = ToU16(CurrentVersionText());
    const std::u16string old = ToU16(kOldVersionText);
    for (const std::u16string& name : ListFolder(folder)) {
      const std::size_t at = name.find(u"." + current + u".");
      if (at == std::u16string::npos) continue;
      std::u16string renamed = name;
      renamed.replace(at + 1, current.size(), old);
      const std::u16string from = std::u16string(folder) + u"\\" + name;
      const std::u16string to = std::u16string(folder) + u"\\" + renamed;
      ASSERT_TRUE(platform::MoveFileExW(from.c_str(), to.c_str(), 0)) << ToNarrow(from);
    }
  }

  // Returns bare names without "." and "..", and an empty vector when the search finds nothing to
  // open.
  std::vector<std::u16string> ListFolder(const char16_t* folder) {
    std::vector<std::u16string> names;
    const std::u16string pattern = std::u16string(folder) + u"\\*";
    platform::WIN32_FIND_DATAW entry{};
    platform::HANDLE search = platform::FindFirstFileW(pattern.c_str(), &entry);
    if (search == platform::INVALID_HANDLE_VALUE) return names;
    do {
      const std::u16string name(entry.cFileName);
      if (name != u"." && name != u"..") names.push_back(name);
    } while (platform::FindNextFileW(search, &entry));
    platform::FindClose(search);
    return names;
  }
  // How many protected files of `version` lie in the folder.
  std::size_t FilesOfVersion(const char16_t* folder, const std::string& version) {
    std::size_t count = 0;
    for (const std::u16string& name : ListFolder(folder))
      if (ToNarrow(name).find("." + version + ".") != std::string::npos) ++count;
    return count;
  }

  // Widens byte by byte, and ToNarrow cuts each unit back to one byte; a round trip keeps ASCII
  // names intact.
  static std::u16string ToU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  static std::string ToNarrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
  }

  // Every file of the ESP's loader folders, copied out: relative path -> contents.
  std::map<std::string, std::string> EspTree() {
    // The counter gives each copy its own directory, so calls in one test don't mix.
    const std::filesystem::path out = root_ / ("esp_tree_" + std::to_string(espCopies_++));
    std::filesystem::create_directories(out);
    Mtools("mcopy", kEspOffset, {"-s", "-n", "::/EFI", out.string()});
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[std::filesystem::relative(entry.path(), out).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The copy is removed once its contents are held in the map.
    std::filesystem::remove_all(out);
    return files;
  }
  static std::set<std::string> Folders(const std::map<std::string, std::string>& tree, const std::string& under) {
    std::set<std::string> folders;
    for (const auto& [path, unused] : tree) {
      if (path.rfind(under + "/", 0) != 0) continue;
      const std::string rest = path.substr(under.size() + 1);
      const std::size_t slash = rest.find('/');
      if (slash != std::string::npos) folders.insert(rest.substr(0, slash));
    }
    return folders;
  }

  // fsck.fat -n of D: copied out of the secondary disk's image.
  tools::machine_maker::ToolResult CheckSecondaryFat() {
    const std::string copy = (root_ / "volume1.img").string();
    // Storage is detached while dd reads the image, and attached again before returning.
    platform::sim::DetachStorage();
    // Copies from byte 1 MiB, where D:'s file system starts, to the image's end. fsck.fat -n only
    // checks and writes nothing.
    const auto extracted = tools::machine_maker::RunTool(
        {"dd", "if=" + SecondaryImage().string(), "of=" + copy, "bs=1M", "iflag=skip_bytes",
         "skip=" + std::to_string(kSecondaryVolumeOffset), "status=none"});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.output;
    auto result = tools::machine_maker::RunTool({"fsck.fat", "-n", copy});
    std::filesystem::remove(copy);
    Attach();
    return result;
  }

  // A disk's metadata: through the tag in its MBR, or at the location a tag names.
  std::shared_ptr<metadata::IMetadata> OpenMetadataOf(std::uint32_t number, const mbr::DiskTag* tag = nullptr) {
    Opened opened = Open(number);
    if (!opened.disk.disk) return nullptr;
    std::shared_ptr<streams::ISectorStream> stream;
    // The stream is opened over the driver's disk, the path the updater also reads through.
    EXPECT_EQ(drivers::helpers::CreateAlignedDiskStream(opened.disk.disk, tracer(), stream), 0);
    std::shared_ptr<metadata::IMetadata> opened_metadata;
    // Without a tag the subsystem finds the metadata through the disk's MBR. A tag, such as one
    // from createdTags, opens metadata at a location the MBR may not point to.
    const ulo::ResultCode rc = tag == nullptr ? dependencies_.metadataSubsystem->Open(stream, &opened_metadata)
                                              : dependencies_.metadataSubsystem->Open(stream, tag->GetMetafileLocation(),
                                                                                      &opened_metadata);
    EXPECT_EQ(rc, 0) << AllBodies();
    return opened_metadata;
  }

  // What the metadata carries of the stored data, read back.
  void ExpectStored(metadata::IMetadata& metadata, const StoredData& stored, bool migrated) {
    // The getters are ASSERTed, so a failed read stops the comparison; the values themselves are
    // EXPECTed, so every mismatch is reported.
    std::vector<std::uint8_t> authdata;
    ASSERT_EQ(metadata.GetAuthdata(authdata), 0);
    Bytes expected = stored.authdata;
    // A migrated instance starts with kMark. DEK info, policy and state info must come through
    // unchanged either way.
    if (migrated) expected.insert(expected.begin(), MarkingAuthentication::kMark);
    EXPECT_EQ(authdata, expected);
    std::vector<std::uint8_t> id, hash;
    ASSERT_EQ(metadata.GetDataEncryptionKeyInfo(id, hash), 0);
    EXPECT_EQ(id, stored.dekId);
    EXPECT_EQ(hash, stored.dekHash);
    std::uint32_t policy = 0;
    ASSERT_EQ(metadata.GetEncryptionSpacePolicy(policy), 0);
    EXPECT_EQ(policy, stored.spacePolicy);
    metadata::DiskStateInfo info;
    ASSERT_EQ(metadata.GetDiskStateInfo(info), 0);
    EXPECT_EQ(info.bytes, stored.stateInfo.bytes);
  }

  // Built on dependencies_ as BuildKernelSubsystems left them, so the updater works through the
  // doubles, targeting the running version.
  std::shared_ptr<update::Updater> MakeUpdater() {
    update::TargetCreatorInfo target;
    target.version = ulo::GetProductVersion();
    return std::make_shared<update::Updater>(dependencies_, target);
  }

  // Set before LayOldInstances to lay disk 1 with no audit log.
  bool secondaryWithoutAuditLog_ = false;
  // Held typed beside their copies in dependencies_, so tests can script failures and read what
  // was recorded.
  std::shared_ptr<MarkingAuthentication> authentication_;
  std::shared_ptr<RecordingMetadata> metadata_;
  std::shared_ptr<PerDiskDeploymentSupport> deploymentSupport_;
};

}  // namespace fde::endpoint::update::testing
