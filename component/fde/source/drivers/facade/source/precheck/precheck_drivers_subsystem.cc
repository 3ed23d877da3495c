/*
 * Builds the precheck drivers subsystem. A single PrecheckSectorStreamFactory, made from the data
 * folder, is both the source of per-disk sector streams and the areas listener handed to every
 * disk. OpenDisk finds a storage disk by number, by name or by the disk ID in its MBR tag, opens
 * its stream through the factory, and returns a PrecheckDisk built from the shared subsystems.
 * OpenDriverGlobalFunctions returns a PrecheckDriver that knows only the configured boot disk ID.
 * Most other driver and subsystem calls answer kNotImplemented or succeed without effect.
 */
#include "drivers/facade/source/precheck/precheck_drivers_subsystem.h"

#include <utility>

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/precheck/precheck_disk.h"
#include "drivers/facade/source/interfaces/result_codes.h"
#include "drivers/facade/source/precheck/precheck_sector_stream_factory.h"
#include "system/storage/disk_object.h"

namespace fde::drivers {
namespace {


// The collaborators shared by the driver and by every disk opened through the subsystem; copies
// point at the same objects.
struct Subsystems {
  std::shared_ptr<metadata::IMetadataSubsystem> metadata;
  std::shared_ptr<system::storage::IStorage> storage;
  std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem> diskAccessLayer;
  std::shared_ptr<mbr::IMbrAccessor> mbrAccessor;
};

class PrecheckDriver final : public IDriver {
 public:
  PrecheckDriver(const DiskId& bootDiskId, const Subsystems& subsystems)
      : bootDiskId_(bootDiskId), subsystems_(subsystems) {}

  ulo::ResultCode GetVersion(std::uint32_t& version) noexcept override {
    // A fixed version number, not read from any driver.
    version = 6;
    return 0;
  }
  ulo::ResultCode CheckCurrentVersion() noexcept override { return ulo::result::kNotImplemented; }
  // Walks every disk in order, and the first disk whose current-format MBR tag matches bootDiskId_
  // ends the search. Any disk that cannot be checked fails the whole call. An empty disk list or
  // no match gives kManagedBootDiskNotFound.
  ulo::ResultCode GetManagedBootDiskId(DiskId& id) noexcept override {
    ulo::trace::Operation op("fde::drivers::PrecheckDriver::GetManagedBootDiskId");
    ulo::types::vector_t<std::shared_ptr<system::storage::DiskObject>> disks;
    ULO_RETURN_IF_FAILED(op, subsystems_.storage->EnumerateDisks(disks)) << "failed to enumerate disks";
    for (std::size_t i = 0; i < disks.size(); ++i) {
      bool found = false;
      ULO_RETURN_IF_FAILED(op, CheckForBootDisk(*disks[i], found)) << "failed to check for boot disk";
      if (found) {
        // Returns the configured id, which IsSameDiskId has just matched against the tag.
        id = bootDiskId_;
        return op.Return(0);
      }
    }
    return op.Fail(kManagedBootDiskNotFound) << "boot disk is not managed by FDE";
  }
  ulo::ResultCode GetEncryptedDisks(std::uint64_t&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetSsoCredentials(SsoCredentials&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SyncPrebootPasswordWithWindows(std::span<const std::uint8_t>,
                                                 const ulo_px::string16_t&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetSsoAvailabilityState(std::uint8_t&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SetPolicy(const DriverPolicy&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetPolicy(DriverPolicy&) noexcept override { return ulo::result::kNotImplemented; }
  // The stats, the maintenance query and the three defrag calls succeed without doing anything.
  // The maintenance flag always reads as clear.
  ulo::ResultCode GetPrebootDiskFilterStats(PrebootDiskFilterStats&) noexcept override { return 0; }
  ulo::ResultCode SetMaintenanceFlag(std::uint32_t) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode ClearMaintenanceFlag(std::uint32_t) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode QueryMaintenanceFlag(std::uint8_t& set) noexcept override {
    set = 0;
    return 0;
  }
  ulo::ResultCode EnableDefragProtection(const ulo_px::string16_t&) noexcept override { return 0; }
  ulo::ResultCode DisableDefragProtection(const ulo_px::string16_t&) noexcept override { return 0; }
  ulo::ResultCode QueryDefragProtection() noexcept override { return 0; }

  // A non-FDE MBR is no error and leaves found false. A current-format MBR counts as found only if
  // its tag's disk ID matches. Any other FDE compatibility gives kUnexpected, which aborts
  // GetManagedBootDiskId.
  ulo::ResultCode CheckForBootDisk(system::storage::DiskObject& disk, bool& found) noexcept {
    ulo::trace::Operation op("fde::drivers::PrecheckDriver::CheckForBootDisk");
    found = false;
    std::shared_ptr<streams::ISectorStream> stream;
    // Each check opens the disk's own stream directly, not through the precheck factory.
    ULO_RETURN_IF_FAILED(op, disk.OpenStream(stream)) << "failed to get disk stream";
    std::uint32_t compatibility = 0;
    std::uint32_t version = 0;
    mbr::DiskTag tag;
    ULO_RETURN_IF_FAILED(op, subsystems_.mbrAccessor->RecognizeMbrFromStream(*stream, &compatibility, &version, &tag))
        << "failed to recognize MBR";
    if (compatibility == mbr::Current) {
      if (IsSameDiskId(tag.GetDiskId(), bootDiskId_)) {
        op.Note() << "found boot disk";
        found = true;
      }
    } else if (compatibility != mbr::NotFde) {
      return op.Fail(ulo::result::kUnexpected)
             << "found MBR of version " << version << ", format compatibility: " << compatibility;
    }
    return op.Return(0);
  }

 private:
  DiskId bootDiskId_;
  Subsystems subsystems_;
};

class PrecheckDriversSubsystem final : public IDriversSubsystem {
 public:
  PrecheckDriversSubsystem(std::shared_ptr<PrecheckSectorStreamFactory> factory, Subsystems subsystems,
                           const DiskId& bootDiskId)
      : factory_(factory), listener_(factory), subsystems_(std::move(subsystems)), bootDiskId_(bootDiskId) {}

  ulo::ResultCode IsDriverPresent(bool&, std::uint32_t&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode EnumerateDisks(ulo_px::vector_t<std::uint64_t>&) noexcept override { return ulo::result::kNotImplemented; }

  // Each call makes a new driver holding copies of the boot disk ID and the shared subsystem
  // pointers.
  ulo::ResultCode OpenDriverGlobalFunctions(std::shared_ptr<IDriver>& driver) noexcept override {
    ulo::trace::Operation op("fde::drivers::PrecheckDriversSubsystem::OpenDriverGlobalFunctions");
    try {
      driver = std::make_shared<PrecheckDriver>(bootDiskId_, subsystems_);
    } catch (...) {
      return op.Fail(ulo::result::kUnspecifiedError) << "failed to create driver";
    }
    return op.Return(0);
  }

  // The runtime id is cut to 32 bits for the storage lookup, so 0x100000002 opens disk 2.
  ulo::ResultCode OpenDisk(std::uint64_t runtimeId, std::shared_ptr<IDisk>& disk) noexcept override {
    ulo::trace::Operation op("fde::drivers::PrecheckDriversSubsystem::OpenDisk");
    // The try turns any exception from the lookup, the stream or the disk's construction into a
    // result code, because the call is noexcept.
    try {
      std::shared_ptr<system::storage::DiskObject> object;
      ULO_RETURN_IF_FAILED(op, subsystems_.storage->OpenDiskByNumber(static_cast<std::uint32_t>(runtimeId), object))
          << "failed to open disk";
      std::shared_ptr<streams::ISectorStream> stream;
      ULO_RETURN_IF_FAILED(op, factory_->Create(object, stream))
          << "failed to open disk stream for disk " << object->GetName();
      ULO_RETURN_IF_FAILED(op, PrecheckDisk::Create(disk, Parts(object, stream))) << "failed to create stub disk";
      return op.Return(0);
    } catch (...) {
      return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
    }
  }

  // Each disk's stream is opened before its tag is read. A stream that cannot be opened fails the
  // whole search, while a disk without a readable tag is only skipped. The first disk whose tag
  // matches id is opened, and no match gives kNotFound.
  ulo::ResultCode OpenDisk(const DiskId& id, std::shared_ptr<IDisk>& disk) noexcept override {
    ulo::trace::Operation op("fde::drivers::PrecheckDriversSubsystem::OpenDisk");
    try {
      ulo::types::vector_t<std::shared_ptr<system::storage::DiskObject>> disks;
      ULO_RETURN_IF_FAILED(op, subsystems_.storage->EnumerateDisks(disks)) << "failed to enumerate disks";
      for (std::size_t i = 0; i < disks.size(); ++i) {
        const std::shared_ptr<system::storage::DiskObject>& object = disks[i];
        std::shared_ptr<streams::ISectorStream> stream;
        ULO_RETURN_IF_FAILED(op, factory_->Create(object, stream))
            << "failed to open disk stream for disk " << object->GetName();
        mbr::DiskTag tag;
        const ulo::ResultCode rc = subsystems_.mbrAccessor->GetDiskTagFromStream(*stream, &tag);
        op.ResultNote(rc, ulo::trace_level::kInfo) << "MBR recognition finished for disk " << object->GetName();
        if (rc < 0) {
          op.Note() << "no disk tag on disk " << object->GetName();
          continue;
        }
        if (IsSameDiskId(tag.GetDiskId(), id)) {
          op.Note() << "found required disk";
          // The stream already used to read the tag is handed to the disk rather than reopened.
          ULO_RETURN_IF_FAILED(op, PrecheckDisk::Create(disk, Parts(object, stream))) << "failed to create stub disk";
          return op.Return(0);
        }
        op.Note() << "found disk with another GUID";
      }
      return op.Fail(ulo::result::kNotFound) << "cannot find disk with ID " << DiskIdToString(id);
    } catch (...) {
      return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
    }
  }

  // Like the by-number overload, except that storage finds the disk by its name.
  ulo::ResultCode OpenDisk(const ulo::types::wstring_t& name, std::shared_ptr<IDisk>& disk) noexcept override {
    ulo::trace::Operation op("fde::drivers::PrecheckDriversSubsystem::OpenDisk");
    try {
      std::shared_ptr<system::storage::DiskObject> object;
      ULO_RETURN_IF_FAILED(op, subsystems_.storage->OpenDiskByName(name, object)) << "failed to open disk";
      std::shared_ptr<streams::ISectorStream> stream;
      ULO_RETURN_IF_FAILED(op, factory_->Create(object, stream)) << "failed to open disk stream";
      ULO_RETURN_IF_FAILED(op, PrecheckDisk::Create(disk, Parts(object, stream))) << "failed to create stub disk";
      return op.Return(0);
    } catch (...) {
      return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
    }
  }

 private:
  // Every disk gets the same listener and subsystems; only the disk object and its stream differ.
  PrecheckDiskParts Parts(const std::shared_ptr<system::storage::DiskObject>& object,
                          const std::shared_ptr<streams::ISectorStream>& stream) const {
    return PrecheckDiskParts{object,
                             listener_,
                             stream,
                             subsystems_.metadata,
                             subsystems_.mbrAccessor,
                             subsystems_.storage,
                             subsystems_.diskAccessLayer};
  }

  std::shared_ptr<PrecheckSectorStreamFactory> factory_;
  std::shared_ptr<IFileAreasListener> listener_;
  Subsystems subsystems_;
  DiskId bootDiskId_;
};

}  // namespace

namespace detail {

// A null boot disk ID is rejected before anything is built. On success, out holds a subsystem that
// keeps the factory, the four subsystems and a copy of the boot disk ID.
ulo::ResultCode CreateDriversSubsystemForPrecheck(
    const DiskId& bootDiskId, const std::shared_ptr<metadata::IMetadataSubsystem>& metadata,
    const std::shared_ptr<system::storage::IStorage>& storage,
    const std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem>& diskAccessLayer,
    const std::shared_ptr<mbr::IMbrAccessor>& mbrAccessor, const ulo::types::wstring_t& dataFolder,
    std::shared_ptr<IDriversSubsystem>& out) noexcept {
  // BEGIN without an END: the subsystem's creation closes with its outcome alone.
  ulo::trace::DetailedOperation op("fde::drivers::CreateDriversSubsystemForPrecheck");
  op.Begin();
  if (IsNullDiskId(bootDiskId)) {
    op.Failed(ulo::result::kInvalidArgument) << "Boot disk GUID should not be NULL";
    return op.ReturnWithoutEnd(ulo::result::kInvalidArgument);
  }
  std::shared_ptr<PrecheckSectorStreamFactory> factory;
  try {
    // This single factory supplies every disk stream and, through listener_, the areas listener.
    factory = std::make_shared<PrecheckSectorStreamFactory>(dataFolder);
  } catch (...) {
    op.Failed(ulo::result::kUnspecifiedError) << "Failed to create precheck sector stream factory";
    return op.ReturnWithoutEnd(ulo::result::kUnspecifiedError);
  }
  try {
    out = std::make_shared<PrecheckDriversSubsystem>(
        factory, Subsystems{metadata, storage, diskAccessLayer, mbrAccessor}, bootDiskId);
  } catch (...) {
    return op.ReturnWithoutEnd(ulo::result::kUnspecifiedError);
  }
  return op.ReturnWithoutEnd(0);
}

}  // namespace detail

// Same as the detail overload, with PrecheckBootDiskId as the boot disk.
ulo::ResultCode CreateDriversSubsystemForPrecheck(
    const std::shared_ptr<metadata::IMetadataSubsystem>& metadata,
    const std::shared_ptr<system::storage::IStorage>& storage,
    const std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem>& diskAccessLayer,
    const std::shared_ptr<mbr::IMbrAccessor>& mbrAccessor, const ulo::types::wstring_t& dataFolder,
    std::shared_ptr<IDriversSubsystem>& out) noexcept {
  return detail::CreateDriversSubsystemForPrecheck(PrecheckBootDiskId, metadata, storage, diskAccessLayer, mbrAccessor,
                                                   dataFolder, out);
}

}  // namespace fde::drivers
