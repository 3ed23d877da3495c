/*
 * Wraps the deployment-support, boot, MBR, metadata and audit subsystems and the opened disk. Each
 * call goes to the real object unless a test has put the matching Fault into a shared set; in that
 * case the call fails or hands on altered data. A test builds one Faults set, gives the same
 * pointer to every wrapper, and can add or remove members between calls, because the wrappers look
 * the set up when a call arrives. Two faults are decided earlier: FinishDeploy when StartDeploy
 * hands out its guard, and ComposeForBootDisk when GetMbrConstructor hands out the constructor.
 * FaultyDisk builds a gmock double that forwards to the real disk, optionally with unreadable
 * extents.
 */
#pragma once
// Subsystems that pass every call on to the real ones, except the one call a test makes
// fail: one fault point per step of the deployment and the removal.

#include <gmock/gmock.h>

#include <memory>
#include <set>
#include <vector>

#include "audit/iaudit_subsystem.h"
#include "boot/subsystem/boot_subsystem.h"
#include "deployment_support/deployment_support_subsystem.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "endpoint/common/extent.h"
#include "mbr/mbr_constructor.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"

namespace fde::endpoint::testing {

// Returned by each fault that makes a call fail outright, and by WithoutPrebootImage when an
// append fails. The exceptions are DeploymentNotAllowed, which returns 1, and reads of unreadable
// extents, which return kMediaError.
inline constexpr ulo::ResultCode kInjected = static_cast<ulo::ResultCode>(0x80004005);

// A wrapper tests for a member with count() on the shared set, so several faults can be active
// together and inserting one twice changes nothing. PrebootAreasMissing and the last four alter
// the data handed on rather than failing a call.
enum class Fault {
  // Has no step number: FaultyBoot answers the permission check with a refusal reason instead of a
  // failure code.
  DeploymentNotAllowed,
  CreatePrimaryAreas,      // step 7
  DiskStream,              // step 8: the disk's memory alignment
  GetMbrTemplate,          // step 12
  GetMbrConstructor,       // step 14
  ComposeForBootDisk,      // step 15
  PrebootAreasMissing,     // step 16: the areas come back without the pre-boot image
  CreateMetadata,          // step 17
  CreateAuditStorage,      // step 18
  StartDeploy,             // step 19
  DriverDeploy,            // step 20
  FinishDeploy,            // step 21
  DeleteProtectedFiles,    // removal step 8
  MetadataWithoutImage,    // the metadata is created with no pre-boot image area
  LongOriginalMbr,         // the metadata's original MBR is sector 0 followed by a second sector
  OriginalMbrByte510,      // the metadata's original MBR is sector 0 but for byte 510 (boot signature)
  OriginalMbrByte511,      // ... but for byte 511
};

// `areas` without the pre-boot image area.
inline ulo::ResultCode WithoutPrebootImage(metadata::UnencryptedAreas& areas) {
  // Rebuilds the list in its original order, keeping every area whose type is not PrebootImage; if
  // no area has that type, the copy matches the input.
  metadata::UnencryptedAreasList kept;
  for (const auto& area : *areas.list())
    if (area.type != metadata::predefined_area::PrebootImage && kept.append(area) < 0) return kInjected;
  metadata::UnencryptedAreas stripped;
  // Initialize's failure is returned unchanged, and areas keeps its old value because it is
  // overwritten only after both steps succeed.
  if (const ulo::ResultCode rc = stripped.Initialize(kept); rc < 0) return rc;
  areas = stripped;
  return 0;
}

using Faults = std::shared_ptr<std::set<Fault>>;

// Forwards every deployment-support call; only CreatePrimaryAreas and DeleteAllProtectedFiles
// consult the fault set.
class FaultyDeploymentSupport final : public deployment_support::IDeploymentSupportSubsystem {
 public:
  FaultyDeploymentSupport(std::shared_ptr<deployment_support::IDeploymentSupportSubsystem> real, Faults faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}
  ulo::ResultCode CreatePrimaryAreas(std::uint32_t diskType, const deployment_support::ProtectedAreasSizes& sizes,
                                     const std::shared_ptr<drivers::IDisk>& disk,
                                     const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                                     metadata::UnencryptedAreas& areas) override {
    // Step 7 fails before the real subsystem runs, so no areas are created and areas is not
    // written.
    if (faults_->count(Fault::CreatePrimaryAreas)) return kInjected;
    const ulo::ResultCode rc = real_->CreatePrimaryAreas(diskType, sizes, disk, storageDisk, areas);
    // A real failure passes through and PrebootAreasMissing has no effect on it. On success with
    // that fault, the real result is replaced by WithoutPrebootImage's, which is 0 when stripping
    // works.
    if (rc < 0 || !faults_->count(Fault::PrebootAreasMissing)) return rc;
    return WithoutPrebootImage(areas);
  }
  ulo::ResultCode CreateSecondaryAreas(std::uint32_t diskType, const metadata::UnencryptedAreas& oldAreas,
                                       const deployment_support::ProtectedAreasSizes& sizes,
                                       std::shared_ptr<drivers::IDisk> disk,
                                       std::shared_ptr<system::storage::IDiskObject> storageDisk,
                                       metadata::UnencryptedAreas& areas) override {
    return real_->CreateSecondaryAreas(diskType, oldAreas, sizes, disk, storageDisk, areas);
  }
  ulo::ResultCode DeleteAllProtectedFiles(system::storage::IDiskObject* disk) override {
    // Removal step 8 returns without calling the real subsystem, so no protected file is deleted.
    if (faults_->count(Fault::DeleteProtectedFiles)) return kInjected;
    return real_->DeleteAllProtectedFiles(disk);
  }
  ulo::ResultCode DeleteOldInstanceOfProtectedFiles(system::storage::IDiskObject* disk) override {
    return real_->DeleteOldInstanceOfProtectedFiles(disk);
  }
  ulo::ResultCode DeleteNewInstanceOfProtectedFiles(system::storage::IDiskObject* disk) override {
    return real_->DeleteNewInstanceOfProtectedFiles(disk);
  }
  ulo::ResultCode DeduceUnencryptedAreasFromDiskLayout(std::uint32_t diskType, system::storage::IDiskObject* disk,
                                                       metadata::UnencryptedAreas& areas) override {
    return real_->DeduceUnencryptedAreasFromDiskLayout(diskType, disk, areas);
  }

 private:
  std::shared_ptr<deployment_support::IDeploymentSupportSubsystem> real_;
  // The set the test and the other wrappers share, read at every call.
  Faults faults_;
};

// Stands in for the guard StartDeploy returns, so that finishing the deployment fails while the
// real guard stays owned.
class FailingFinishGuard final : public boot::IBootGuard {
 public:
  explicit FailingFinishGuard(boot::BootGuardOwner real) : real_(std::move(real)) {}
  // Never calls the real guard's Finish and never reads real_.
  ulo::ResultCode Finish() noexcept override { return kInjected; }

 private:
  // Held only to keep the real guard alive until this wrapper is destroyed.
  boot::BootGuardOwner real_;
};

// Forwards all boot calls; only CheckIfDeploymentAllowed, GetMbrTemplate and StartDeploy consult
// the fault set.
class FaultyBoot final : public boot::IBootSubsystem {
 public:
  FaultyBoot(std::shared_ptr<boot::IBootSubsystem> real, Faults faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}
  ulo::ResultCode CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool ignoreOwn,
                                           std::uint32_t& reason) noexcept override {
    // Answers without asking the real subsystem: reason is set to the incompatible-boot-loader
    // value and the result is 1 rather than kInjected, so the caller receives a reason and not an
    // error code.
    if (faults_->count(Fault::DeploymentNotAllowed)) {
      reason = boot::kReasonIncompatibleBootLoader;
      return 1;
    }
    return real_->CheckIfDeploymentAllowed(diskNumber, ignoreOwn, reason);
  }
  ulo::ResultCode GetPrebootComponentsPath(ulo::types::wstring_t& path) noexcept override {
    return real_->GetPrebootComponentsPath(path);
  }
  ulo::ResultCode CalculatePrebootImageSize(std::uint32_t sectorSize, const boot::PbeImageSizes* sizes,
                                            std::uint32_t& size) noexcept override {
    return real_->CalculatePrebootImageSize(sectorSize, sizes, size);
  }
  ulo::ResultCode GetMbrTemplate(streams::IAlignedBuffer& buffer) noexcept override {
    // Step 12 fails before the template buffer is touched.
    if (faults_->count(Fault::GetMbrTemplate)) return kInjected;
    return real_->GetMbrTemplate(buffer);
  }
  ulo::ResultCode StartDeploy(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& streams,
                              const boot::PbeImageParameters* parameters, const boot::PbaSettingsUpdate* update,
                              const FourStringRecord& paths, std::uint8_t mode, bool proxy,
                              boot::BootGuardOwner& guard) noexcept override {
    // StartDeploy failing takes precedence over FinishDeploy: the real StartDeploy is not called
    // and guard stays as the caller passed it.
    if (faults_->count(Fault::StartDeploy)) return kInjected;
    const ulo::ResultCode rc =
        real_->StartDeploy(diskNumber, mbrImage, streams, parameters, update, paths, mode, proxy, guard);
    // Only a successful start is wrapped. The check happens here, not in Finish: adding
    // FinishDeploy after StartDeploy has returned does not make that guard fail, and removing it
    // does not restore a guard already wrapped.
    if (rc >= 0 && faults_->count(Fault::FinishDeploy)) guard = std::make_unique<FailingFinishGuard>(std::move(guard));
    return rc;
  }
  ulo::ResultCode StartRemove(std::uint32_t diskNumber, const Streams& streams, std::uint32_t style,
                              std::uint32_t diskType, boot::BootGuardOwner& guard) noexcept override {
    return real_->StartRemove(diskNumber, streams, style, diskType, guard);
  }
  ulo::ResultCode BeginUpdate(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& oldStreams,
                              const Streams& newStreams, const boot::PbeImageParameters* parameters,
                              const FourStringRecord& paths, bool proxy) noexcept override {
    return real_->BeginUpdate(diskNumber, mbrImage, oldStreams, newStreams, parameters, paths, proxy);
  }
  ulo::ResultCode CommitUpdate(std::uint32_t diskNumber) noexcept override { return real_->CommitUpdate(diskNumber); }
  ulo::ResultCode RollbackUpdate(std::uint32_t diskNumber) noexcept override {
    return real_->RollbackUpdate(diskNumber);
  }
  ulo::ResultCode CollectLastBootLog(const Streams& streams, ulo::types::string_t* text) noexcept override {
    return real_->CollectLastBootLog(streams, text);
  }
  ulo::ResultCode ReadBootLog(const Streams& streams, ulo::types::string_t* text) noexcept override {
    return real_->ReadBootLog(streams, text);
  }
  ulo::ResultCode SetLogSeverity(const Streams& streams, std::uint32_t level) noexcept override {
    return real_->SetLogSeverity(streams, level);
  }
  ulo::ResultCode UpdatePbaSettings(const Streams& streams, const boot::PbaSettingsUpdate& update) noexcept override {
    return real_->UpdatePbaSettings(streams, update);
  }
  ulo::ResultCode UpdatePbaSaveUserName(const Streams& streams, bool enabled) noexcept override {
    return real_->UpdatePbaSaveUserName(streams, enabled);
  }
  ulo::ResultCode UpdatePbaHostName(const Streams& streams, const ulo::types::wstring_t& name) noexcept override {
    return real_->UpdatePbaHostName(streams, name);
  }
  ulo::ResultCode UpdatePbaHelpMessages(const Streams& streams, const boot::HelpMessages& messages) noexcept override {
    return real_->UpdatePbaHelpMessages(streams, messages);
  }
  ulo::ResultCode UpdatePbaInputLocales(const Streams& streams, const boot::InputLocales& locales) noexcept override {
    return real_->UpdatePbaInputLocales(streams, locales);
  }
  ulo::ResultCode UpdateUseBiosUsbLegacySupport(const Streams& streams, bool enabled) noexcept override {
    return real_->UpdateUseBiosUsbLegacySupport(streams, enabled);
  }
  ulo::ResultCode UpdateLogUefiHandles(const Streams& streams, bool enabled) noexcept override {
    return real_->UpdateLogUefiHandles(streams, enabled);
  }
  ulo::ResultCode GetUseBiosUsbLegacySupport(const Streams& streams, bool& enabled) noexcept override {
    return real_->GetUseBiosUsbLegacySupport(streams, enabled);
  }
  ulo::ResultCode GetExtendedTestBootSettings(const Streams& streams,
                                              boot::ExtendedTestBootSettings& out) noexcept override {
    return real_->GetExtendedTestBootSettings(streams, out);
  }
  ulo::ResultCode GetLoaderRecovery(std::shared_ptr<boot::IBootLoaderRecovery>& recovery) noexcept override {
    return real_->GetLoaderRecovery(recovery);
  }

 private:
  std::shared_ptr<boot::IBootSubsystem> real_;
  Faults faults_;
};

// Fails ComposeForBootDisk unconditionally and forwards the other calls. It holds no fault set, so
// the decision to fail is made by FaultyMbr when it hands the constructor out.
class FaultyMbrConstructor final : public mbr::IMbrConstructor {
 public:
  explicit FaultyMbrConstructor(std::unique_ptr<mbr::IMbrConstructor> real) : real_(std::move(real)) {}
  // All arguments are ignored and the output is never written.
  ulo::ResultCode ComposeForBootDisk(const mbr::DiskStreamSource&, const mbr::DiskTag&, std::uint8_t, std::uint64_t,
                                     const streams::IAlignedBuffer&, mbr::ComposedMbr*) noexcept override {
    return kInjected;
  }
  ulo::ResultCode ComposeForSecondaryDisk(const mbr::DiskStreamSource& disk, const mbr::DiskTag& tag,
                                          std::uint8_t mode, mbr::ComposedMbr* out) noexcept override {
    return real_->ComposeForSecondaryDisk(disk, tag, mode, out);
  }
  ulo::ResultCode ComposeForRemovableDisk(const mbr::DiskStreamSource& disk, const mbr::DiskTag& tag,
                                          std::uint8_t mode, const mbr::PortableFsParameters& parameters,
                                          mbr::ComposedMbr* out) noexcept override {
    return real_->ComposeForRemovableDisk(disk, tag, mode, parameters, out);
  }
  ulo::ResultCode ComputePortableFsSize(const mbr::DiskStreamSource& disk, const mbr::PortableFsParameters& parameters,
                                        std::uint32_t* size) noexcept override {
    return real_->ComputePortableFsSize(disk, parameters, size);
  }

 private:
  // Owned exclusively; it is the constructor the real GetMbrConstructor produced.
  std::unique_ptr<mbr::IMbrConstructor> real_;
};

// Forwards MBR calls; only GetMbrConstructor consults the fault set.
class FaultyMbr final : public mbr::IMbrSubsystem {
 public:
  FaultyMbr(std::shared_ptr<mbr::IMbrSubsystem> real, Faults faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}
  ulo::ResultCode GetMbrAccessor(std::shared_ptr<mbr::IMbrAccessor>* out) noexcept override {
    return real_->GetMbrAccessor(out);
  }
  ulo::ResultCode GetMbrConstructor(std::unique_ptr<mbr::IMbrConstructor>* out) noexcept override {
    // Step 14 fails before the real constructor is created, leaving *out untouched.
    if (faults_->count(Fault::GetMbrConstructor)) return kInjected;
    const ulo::ResultCode rc = real_->GetMbrConstructor(out);
    // Step 15 is armed by wrapping the real constructor in FaultyMbrConstructor. This needs the
    // real call to have succeeded, and the wrapped constructor keeps failing even if the fault is
    // later removed.
    if (rc >= 0 && faults_->count(Fault::ComposeForBootDisk))
      *out = std::make_unique<FaultyMbrConstructor>(std::move(*out));
    return rc;
  }
  ulo::ResultCode GetMbrRecovery(std::shared_ptr<streams::ISectorStream> disk,
                                 std::shared_ptr<mbr::IMbrRecovery>* out) noexcept override {
    return real_->GetMbrRecovery(std::move(disk), out);
  }

 private:
  std::shared_ptr<mbr::IMbrSubsystem> real_;
  Faults faults_;
};

// Forwards metadata calls; only Create consults the fault set, and there it may fail or rewrite
// the initial state before the real Create runs.
class FaultyMetadata final : public metadata::IMetadataSubsystem {
 public:
  FaultyMetadata(std::shared_ptr<metadata::IMetadataSubsystem> real, Faults faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}
  using DiskStream = metadata::DiskStream;
  ulo::ResultCode RecognizeMetadata(const DiskStream& disk, const mbr::MetafileLocation& location,
                                    std::uint32_t* version, std::uint32_t* verdict) noexcept override {
    return real_->RecognizeMetadata(disk, location, version, verdict);
  }
  ulo::ResultCode OpenReadOnly(const DiskStream& disk, const mbr::MetafileLocation& location,
                               std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenReadOnly(disk, location, out);
  }
  ulo::ResultCode Open(const DiskStream& disk, const mbr::MetafileLocation& location,
                       std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->Open(disk, location, out);
  }
  ulo::ResultCode OpenReadOnly(const DiskStream& disk, std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenReadOnly(disk, out);
  }
  ulo::ResultCode Open(const DiskStream& disk, std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->Open(disk, out);
  }
  ulo::ResultCode Create(const DiskStream& disk, const mbr::DiskTag& tag, const metadata::InitialState& state,
                         std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    // CreateMetadata takes precedence over the data faults: nothing is altered or created.
    if (faults_->count(Fault::CreateMetadata)) return kInjected;
    // Edits go to a copy, so the caller's state is never modified and several data faults can
    // combine on it.
    metadata::InitialState changed = state;
    if (faults_->count(Fault::MetadataWithoutImage)) {
      // If stripping fails, its result is returned and no metadata is created.
      if (const ulo::ResultCode rc = WithoutPrebootImage(changed.unencryptedAreas); rc < 0) return rc;
    }
    if (faults_->count(Fault::LongOriginalMbr)) {
      // Doubles the length and pads the new tail with 0xA5 bytes. For example, a 512-byte original
      // becomes 1024 bytes with bytes 512 to 1023 set to 0xA5, leaving sector 0 intact and
      // followed by a second sector.
      changed.originalMbr.resize(2 * state.originalMbr.size(), 0xA5);
    }
    // The simulated machine cannot attach a disk whose sector 0 lacks the boot signature: only
    // the stored copy can differ there.
    if (faults_->count(Fault::OriginalMbrByte510)) changed.originalMbr[510] ^= 0x01;
    // As with byte 510 above, XOR with 0x01 flips the lowest bit, so the stored byte always
    // differs from the disk's. With LongOriginalMbr also set, the flip still lands in the first
    // sector.
    if (faults_->count(Fault::OriginalMbrByte511)) changed.originalMbr[511] ^= 0x01;
    // The real Create receives the altered copy; with no data fault set, the copy equals the
    // caller's state.
    return real_->Create(disk, tag, changed, out);
  }
  ulo::ResultCode OpenMetadataForRecovery(const DiskStream& disk, const mbr::MetafileLocation& location,
                                          bool* nonFatal, std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenMetadataForRecovery(disk, location, nonFatal, out);
  }
  ulo::ResultCode OpenMetadataAssemblerForRecovery(
      const DiskStream& disk, std::shared_ptr<metadata::IMetadataRecoveryAssembler>* out) noexcept override {
    return real_->OpenMetadataAssemblerForRecovery(disk, out);
  }
  ulo::ResultCode OpenMetadataForDumpParser(const metadata::MetadataStreamSet& set, bool* nonFatal,
                                            std::shared_ptr<metadata::IMetadata>* out) noexcept override {
    return real_->OpenMetadataForDumpParser(set, nonFatal, out);
  }

 private:
  std::shared_ptr<metadata::IMetadataSubsystem> real_;
  Faults faults_;
};

// Forwards audit calls; only CreateNewStorage consults the fault set.
class FaultyAudit final : public audit::IAuditSubsystem {
 public:
  FaultyAudit(std::shared_ptr<audit::IAuditSubsystem> real, Faults faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}
  ulo::ResultCode RecognizeVersion(const streams::ISectorStream& storage, std::uint32_t* major,
                                   std::uint32_t* isCurrent) noexcept override {
    return real_->RecognizeVersion(storage, major, isCurrent);
  }
  ulo::ResultCode Migrate(const streams::ISectorStream& oldStorage, streams::ISectorStream& newStorage) noexcept override {
    return real_->Migrate(oldStorage, newStorage);
  }
  ulo::ResultCode GetMaximumAuditEventAmount(std::uint32_t* amount) noexcept override {
    return real_->GetMaximumAuditEventAmount(amount);
  }
  ulo::ResultCode GetMaximumAuditEventLogSize(std::uint32_t* bytes) noexcept override {
    return real_->GetMaximumAuditEventLogSize(bytes);
  }
  ulo::ResultCode CreateNewStorage(const platform::GUID* diskId, const std::uint64_t* firstEventId,
                                   streams::ISectorStream& storage) noexcept override {
    // Step 18 fails before the real subsystem is asked to write the storage.
    if (faults_->count(Fault::CreateAuditStorage)) return kInjected;
    return real_->CreateNewStorage(diskId, firstEventId, storage);
  }
  ulo::ResultCode GetAuditEventWriter(std::shared_ptr<streams::ISectorStream> storage,
                                      std::shared_ptr<audit::IEventWriter>* out) noexcept override {
    return real_->GetAuditEventWriter(std::move(storage), out);
  }
  ulo::ResultCode GetAuditEventSerializer(std::shared_ptr<audit::IEventSerializer>* out) noexcept override {
    return real_->GetAuditEventSerializer(out);
  }
  ulo::ResultCode GetAuditEventFetcher(std::shared_ptr<streams::ISectorStream> storage,
                                       std::shared_ptr<audit::IEventFetcher>* out) noexcept override {
    return real_->GetAuditEventFetcher(std::move(storage), out);
  }
  ulo::ResultCode GetAuditEventWriterStub(std::shared_ptr<audit::IEventWriter>* out) noexcept override {
    return real_->GetAuditEventWriterStub(out);
  }

 private:
  std::shared_ptr<audit::IAuditSubsystem> real_;
  Faults faults_;
};

// The opened disk with every call passed on, but the memory alignment (asked when the
// endpoint opens its disk stream) or the deploy command failing when asked to, and reads that
// touch the bytes of any extent of `unreadable` failing as a bad medium does.
inline std::shared_ptr<drivers::IDisk> FaultyDisk(std::shared_ptr<drivers::IDisk> real, Faults faults,
                                                  std::vector<Extent> unreadable = {}) {
  using ::testing::_;
  using ::testing::Invoke;
  // A NiceMock, so calls without a matching expectation produce no warnings. Each ON_CALL below
  // sets a default action, and most simply Invoke the real disk.
  auto disk = std::make_shared<::testing::NiceMock<drivers::test::MockDisk>>();
  // Raw pointer captured by the actions below; it stays valid because the deleter of the returned
  // pointer holds real.
  auto* d = real.get();
  ON_CALL(*disk, GetDiskPassport).WillByDefault(Invoke(d, &drivers::IDisk::GetDiskPassport));
  ON_CALL(*disk, GetDiskBrickMap).WillByDefault(Invoke(d, &drivers::IDisk::GetDiskBrickMap));
  ON_CALL(*disk, GetDiskNumber).WillByDefault(Invoke(d, &drivers::IDisk::GetDiskNumber));
  ON_CALL(*disk, GetDiskGeometry).WillByDefault(Invoke(d, &drivers::IDisk::GetDiskGeometry));
  ON_CALL(*disk, GetDiskPartitionTableInfo).WillByDefault(Invoke(d, &drivers::IDisk::GetDiskPartitionTableInfo));
  // Reads the set on every call, so step 8 can be armed after the double is built.
  ON_CALL(*disk, GetMemoryAlignment).WillByDefault([d, faults](std::uint8_t& exponent) {
    return faults->count(Fault::DiskStream) ? kInjected : d->GetMemoryAlignment(exponent);
  });
  // Captures unreadable by value and does not consult faults, so the listed extents fail for the
  // whole life of the double.
  ON_CALL(*disk, ReadSectors).WillByDefault([d, unreadable](std::uint64_t first, std::uint64_t count, void* buffer) {
    drivers::DiskGeometry geometry;
    // With no bad extents the geometry is never fetched; if fetching it fails, the read is
    // forwarded unchecked.
    if (!unreadable.empty() && d->GetDiskGeometry(geometry) >= 0) {
      // Turns sector numbers into a byte extent. With 512-byte sectors, first 8 and count 2 give
      // start 4096 and length 1024; that overlaps a bad extent starting at 4500, so the whole read
      // fails, including the sectors outside the bad extent.
      const Extent read{first * geometry.sectorSize, count * geometry.sectorSize};
      for (const Extent& bad : unreadable)
        if (Extent::Intersect(read, bad, nullptr)) return ulo::result::kMediaError;
    }
    return d->ReadSectors(first, count, buffer);
  });
  // Writes are not checked against unreadable, so a bad extent can still be written.
  ON_CALL(*disk, WriteSectors).WillByDefault(Invoke(d, &drivers::IDisk::WriteSectors));
  ON_CALL(*disk, AcquireOperationLock).WillByDefault(Invoke(d, &drivers::IDisk::AcquireOperationLock));
  ON_CALL(*disk, ReleaseOperationLock).WillByDefault(Invoke(d, &drivers::IDisk::ReleaseOperationLock));
  ON_CALL(*disk, SetPrimaryUnencryptedAreas).WillByDefault(Invoke(d, &drivers::IDisk::SetPrimaryUnencryptedAreas));
  // Step 20 fails in the driver's deploy command without sending the request to the real disk.
  ON_CALL(*disk, DeployPrebootTest).WillByDefault([d, faults](const drivers::MbrUpdateRequest& request) {
    return faults->count(Fault::DriverDeploy) ? kInjected : d->DeployPrebootTest(request);
  });
  ON_CALL(*disk, ConvertDiskToUnmanagedState).WillByDefault(Invoke(d, &drivers::IDisk::ConvertDiskToUnmanagedState));
  ON_CALL(*disk, GetDiskMasterKeyInfo).WillByDefault(Invoke(d, &drivers::IDisk::GetDiskMasterKeyInfo));
  ON_CALL(*disk, RevertToBaseState).WillByDefault(Invoke(d, &drivers::IDisk::RevertToBaseState));
  ON_CALL(*disk, SetSecondaryUnencryptedAreas).WillByDefault(Invoke(d, &drivers::IDisk::SetSecondaryUnencryptedAreas));
  ON_CALL(*disk, CollectUsedSpaceMap).WillByDefault(Invoke(d, &drivers::IDisk::CollectUsedSpaceMap));
  ON_CALL(*disk, MergeUsedSpaceMap).WillByDefault(Invoke(d, &drivers::IDisk::MergeUsedSpaceMap));
  ON_CALL(*disk, StartEncryptionAndReleaseOplock).WillByDefault(Invoke(d, &drivers::IDisk::StartEncryptionAndReleaseOplock));
  ON_CALL(*disk, StartDecryptionAndReleaseOplock).WillByDefault(Invoke(d, &drivers::IDisk::StartDecryptionAndReleaseOplock));
  ON_CALL(*disk, UnlockAndReleaseOplock).WillByDefault(Invoke(d, &drivers::IDisk::UnlockAndReleaseOplock));
  ON_CALL(*disk, RecoveryUnlock).WillByDefault(Invoke(d, &drivers::IDisk::RecoveryUnlock));
  ON_CALL(*disk, RecoveryUnlock2).WillByDefault(Invoke(d, &drivers::IDisk::RecoveryUnlock2));
  ON_CALL(*disk, InitiateFormatUpdate).WillByDefault(Invoke(d, &drivers::IDisk::InitiateFormatUpdate));
  ON_CALL(*disk, CommitFormatUpdate).WillByDefault(Invoke(d, &drivers::IDisk::CommitFormatUpdate));
  ON_CALL(*disk, RollbackFormatUpdate).WillByDefault(Invoke(d, &drivers::IDisk::RollbackFormatUpdate));
  // Keeps the real disk alive as long as the double.
  return std::shared_ptr<drivers::IDisk>(disk.get(), [disk, real](drivers::IDisk*) {});
}

}  // namespace fde::endpoint::testing
