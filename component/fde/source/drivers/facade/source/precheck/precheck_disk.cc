/*
 * Implements the precheck disk. Create builds a PrecheckDisk and runs Initialize, which reads the
 * MBR. On a disk whose MBR is the current FDE format, Initialize also reads the metadata's disk
 * state and test-boot flags, and seeds a fresh state machine with the base state derived from
 * them. Each state-changing call (SetPrimaryUnencryptedAreas, DeployPrebootTest,
 * ConvertDiskToUnmanagedState, RevertToBaseState) starts a transition on that machine, writes
 * metadata, the MBR or the areas listener, and completes the transition only when every step
 * succeeded. Sector I/O and the geometry queries go straight to the stream and to the disk
 * properties that Initialize stored.
 */
#include "drivers/facade/source/precheck/precheck_disk.h"

#include <utility>

#include "boot/image/sector_io/write_buffer_to_sector_stream.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/state_machine/disk_state_conversion.h"
#include "metadata/disk_access_layer_stream_set.h"
#include "system/storage/volume_object.h"

namespace fde::drivers {
namespace {

namespace sm = state_machine;

// The disk access layer's V2 formats.
constexpr std::uint32_t kJournalsVersion = 1;

}  // namespace

// Only stores the parts and a placeholder state machine. Nothing is read from the disk until
// Initialize, which replaces stateMachine_ with a manager seeded from the disk's own state.
PrecheckDisk::PrecheckDisk(PrecheckDiskParts parts) noexcept
    : parts_(std::move(parts)), stateMachine_(std::make_unique<sm::DriverStateManager>(::GetTracer())) {}

// Hands the disk out only after Initialize succeeds. On either failure, out is left as the caller
// passed it and the half-built disk is released when the local pointer goes out of scope.
ulo::ResultCode PrecheckDisk::Create(std::shared_ptr<IDisk>& out, PrecheckDiskParts parts) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::Create");
  std::shared_ptr<PrecheckDisk> disk;
  try {
    disk = std::make_shared<PrecheckDisk>(std::move(parts));
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "failed to create stub disk";
  }
  ULO_RETURN_IF_FAILED(op, disk->Initialize()) << "failed to initialize stub disk";
  out = std::move(disk);
  return op.Return(0);
}

// Gathers every result into locals and assigns the members only at the very end. A failure at any
// step therefore leaves the object's members exactly as the constructor set them.
ulo::ResultCode PrecheckDisk::Initialize() noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::Initialize");
  std::uint32_t compatibility = 0;
  std::uint32_t version = 0;
  // The last argument is nullptr, so no disk tag is requested; only compatibility and version are
  // needed here.
  ULO_RETURN_IF_FAILED(op,
                       parts_.mbrAccessor->RecognizeMbrFromStream(*parts_.stream, &compatibility, &version, nullptr))
      << "failed to recognize MBR";
  // An FDE MBR of any other format compatibility is refused with kUnexpected. Only a non-FDE MBR
  // or the current format can be opened.
  ULO_FAIL_IF(op, compatibility != mbr::NotFde && compatibility != mbr::Current, ulo::result::kUnexpected)
      << "Found FDE MBR, version: " << version << ", format compatibility: " << compatibility;
  std::unique_ptr<sm::DriverStateManager> machine;
  try {
    machine = std::make_unique<sm::DriverStateManager>(::GetTracer());
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "failed to construct driver state manager";
  }
  ULO_RETURN_IF_FAILED(op, machine->Construct()) << "failed to construct driver state manager";

  // A disk without an FDE MBR keeps NotEncrypted as its base state and opens no metadata. In that
  // case metadata_ stays empty and unencryptedAreas_ stays default-constructed.
  std::uint32_t base = sm::base_state::NotEncrypted;
  std::shared_ptr<metadata::IMetadata> opened;
  metadata::UnencryptedAreas areas;
  if (compatibility == mbr::Current) {
    ULO_RETURN_IF_FAILED(op, parts_.metadata->Open(parts_.stream, &opened)) << "failed to open metadata";
    ULO_RETURN_IF_FAILED(op, opened->GetUnencryptedAreas(areas)) << "failed to get unencrypted areas";
    metadata::DiskStateInfo state;
    ULO_RETURN_IF_FAILED(op, opened->GetDiskStateInfo(state)) << "failed to get disk state info";
    std::uint32_t flags = 0;
    ULO_RETURN_IF_FAILED(op, opened->GetTestBootFlags(flags)) << "failed to get test boot flags";
    op.Note() << "Conversion state: " << state.conversion_state();
    op.Note() << "Format update state: " << state.update_state();
    op.Note() << "Test boot flags: " << flags;
    // Conversion state and format update state come straight from the disk state information. The
    // third field starts at 0 and is filled only in the test-boot case below.
    DiskStateTriple triple{state.conversion_state(), state.update_state(), 0};
    // Conversion state 0 with update state 1 is exactly the pair DeployPrebootTest writes. This
    // branch reads the test-boot flags to tell how far that deployment got.
    if (triple.conversionState == 0 && triple.operation == 1) {
      switch (flags) {
        case 0:
          op.Note(ulo::trace_level::kWarning) << "test boot was not started?";
          triple.operationState = 1;
          break;
        case 1:
          op.Note(ulo::trace_level::kWarning) << "test boot was already confirmed";
          triple.operationState = 2;
          break;
        case 2:
          op.Note() << "test boot was failed";
          triple.operationState = 3;
          break;
        // Flags 3 are rewritten to 1 on disk before mapping to operation state 2. The next opening
        // then takes case 1 and lands on the same operation state 2. If that write fails,
        // Initialize fails and no member is assigned.
        case 3:
          ULO_RETURN_IF_FAILED(op, opened->SetTestBootFlags(1)) << "failed to set test boot flags";
          op.Note() << "test boot was confirmed successfully";
          triple.operationState = 2;
          break;
        // Any other flag value leaves the operation state at 0.
        default:
          break;
      }
    }
    // The triple is reduced to the single base state that seeds the state machine; a refused
    // triple fails Initialize.
    ULO_RETURN_IF_FAILED(op, ConvertDiskStateToBaseState(triple, base)) << "failed to convert base state";
  }
  ULO_RETURN_IF_FAILED(op, machine->SetState(base)) << "failed to set state to driver state manager";
  // Properties are read after the state is set but before any member is assigned. properties_ is
  // what GetDiskGeometry and GetDiskPartitionTableInfo later query without a null check.
  std::shared_ptr<system::storage::DiskProperties> properties;
  ULO_RETURN_IF_FAILED(op, parts_.disk->GetDiskProperties(properties)) << "failed to get disk properties";
  std::uint16_t sectorSize = 0;
  ULO_RETURN_IF_FAILED(op, properties->GetSectorSize(sectorSize)) << "failed to get sector size";
  properties_ = std::move(properties);
  sectorSize_ = sectorSize;
  metadata_ = std::move(opened);
  unencryptedAreas_ = areas;
  stateMachine_ = std::move(machine);
  return op.Return(0);
}

// Both the runtime id and the storage id are the disk number. The passport carries its own
// validator, seeded with the base and runtime state that are current at the time of this call.
ulo::ResultCode PrecheckDisk::GetDiskPassport(DiskPassport& passport) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::GetDiskPassport");
  passport.runtimeId = parts_.disk->GetDiskNumber();
  passport.storageId = parts_.disk->GetDiskNumber();
  std::shared_ptr<sm::DriverScenarioValidator> validator;
  try {
    validator = std::make_shared<sm::DriverScenarioValidator>(::GetTracer());
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "failed to create driver scenario validator";
  }
  ULO_RETURN_IF_FAILED(op, validator->Construct()) << "failed to construct driver scenario validator";
  sm::DriverStateManagerImpl* machine = stateMachine_->impl();
  const sm::IDriverStateProcessor* current = machine != nullptr ? machine->GetCurrentProcessor() : nullptr;
  // Answers kInvalidState when the manager has no implementation or no current processor, before
  // the validator is seeded.
  ULO_FAIL_IF(op, current == nullptr, ulo::result::kInvalidState) << "failed to initialize driver scenario validator";
  ULO_RETURN_IF_FAILED(op, validator->SetState(machine->GetBaseState(), current->GetRuntimeState()))
      << "failed to initialize driver scenario validator";
  passport.state = std::move(validator);
  return op.Return(0);
}

// Answers straight from the disk object, without a trace operation.
ulo::ResultCode PrecheckDisk::GetDiskNumber(std::uint32_t& number) noexcept {
  number = parts_.disk->GetDiskNumber();
  return 0;
}

ulo::ResultCode PrecheckDisk::GetDiskGeometry(DiskGeometry& geometry) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::GetDiskGeometry");
  ULO_RETURN_IF_FAILED(op, properties_->GetSectorSize(geometry.sectorSize)) << "failed to get sector size";
  ULO_RETURN_IF_FAILED(op, properties_->GetDiskSize(geometry.diskSize)) << "failed to get disk size";
  return op.Return(0);
}

ulo::ResultCode PrecheckDisk::GetDiskPartitionTableInfo(PartitionTableInfo& info) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::GetDiskPartitionTableInfo");
  system::storage::PartitioningStyle style = system::storage::PartitioningStyle::Unknown;
  ULO_RETURN_IF_FAILED(op, properties_->GetPartitioningStyle(style)) << "failed to get partition style";
  info.partitionStyle = static_cast<std::uint32_t>(style);
  const system::storage::VolumeList& volumes = parts_.disk->GetVolumes();
  info.partitionCount = static_cast<std::uint32_t>(volumes.size());
  // With no volumes, only the style and a count of 0 are filled. The first-partition offset and
  // length keep whatever the caller had in them.
  if (volumes.size() != 0) {
    Extent first;
    // Only the first volume's extent is reported. If it cannot be read as a single-disk extent,
    // the whole call fails.
    ULO_RETURN_IF_FAILED(op, volumes[0]->GetSingleDiskExtent(first)) << "failed to get extent of first volume";
    info.firstPartitionOffset = first.offset;
    info.firstPartitionLength = first.length;
  }
  return op.Return(0);
}

// The stream's I/O alignment is passed through unchanged as the exponent.
ulo::ResultCode PrecheckDisk::GetMemoryAlignment(std::uint8_t& exponent) noexcept {
  exponent = parts_.stream->GetIoAlignment();
  return 0;
}

// Reads and writes go straight to the stream with no state-machine check, so they are allowed in
// every state.
ulo::ResultCode PrecheckDisk::ReadSectors(std::uint64_t first, std::uint64_t count, void* buffer) noexcept {
  return parts_.stream->Read(first, count, buffer);
}

ulo::ResultCode PrecheckDisk::WriteSectors(std::uint64_t first, std::uint64_t count, const void* buffer) noexcept {
  return parts_.stream->Write(first, count, buffer);
}

// No lock is taken by this disk; both calls succeed without effect.
ulo::ResultCode PrecheckDisk::AcquireOperationLock(std::uint32_t, std::uint32_t) noexcept { return 0; }
ulo::ResultCode PrecheckDisk::ReleaseOperationLock() noexcept { return 0; }

// After a failed verification of a deployment the disk would otherwise stay in
// RuntimeEncryptionReady, where every retry's SetPrimaryUnencryptedAreas is refused: take the
// table's revert row where there is one, and drop the areas that SetPrimaryUnencryptedAreas
// registered. Where the table has no revert row the disk is left alone as before.
ulo::ResultCode PrecheckDisk::RevertToBaseState() noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::RevertToBaseState");
  sm::DriverStateManagerImpl* machine = stateMachine_->impl();
  const sm::IDriverStateProcessor* current = machine != nullptr ? machine->GetCurrentProcessor() : nullptr;
  // The call succeeds and changes nothing when there is no current processor, or when the current
  // state has no revert row (GetTransitionInfo returns a negative code).
  if (current == nullptr) return op.Return(0);
  sm::TransitionInfo row;
  if (current->GetTransitionInfo(sm::transitions::RevertToBaseState, row) < 0) return op.Return(0);
  // Read before the transition starts, so it describes the state the disk is leaving. Only
  // NotEncrypted with RuntimeEncryptionReady means SetPrimaryUnencryptedAreas had registered areas
  // that now need dropping.
  const bool areasRegistered = current->GetBaseState() == sm::base_state::NotEncrypted &&
                               current->GetRuntimeState() == sm::runtime_state::RuntimeEncryptionReady;
  sm::DriverStateTransition transition;
  ULO_RETURN_IF_FAILED(op, machine->StartTransition(sm::transitions::RevertToBaseState, transition))
      << "failed to start transition";
  // If the listener throws, the exception becomes the result and the call returns without
  // Complete.
  if (areasRegistered) {
    try {
      parts_.areasListener->RemoveAllAreas(*parts_.disk);
    } catch (...) {
      return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
    }
    // Cleared only after the listener succeeds, so a failed removal keeps the recorded areas.
    unencryptedAreas_ = metadata::UnencryptedAreas();
  }
  transition.Complete();
  return op.Return(0);
}

ulo::ResultCode PrecheckDisk::SetPrimaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                                         const AreaInfoList& files) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::SetPrimaryUnencryptedAreas");
  sm::DriverStateTransition transition;
  // The transition is started before anything changes. A refused transition therefore leaves
  // unencryptedAreas_ and the listener untouched.
  ULO_RETURN_IF_FAILED(op, StartTransition(sm::transitions::SetPrimaryUnencryptedAreas, transition))
      << "failed to start transition";
  // Recorded before the listener runs. If the listener throws, unencryptedAreas_ already holds the
  // new areas while the transition is not completed.
  unencryptedAreas_ = areas;
  // The listener raises the JSON writer's error; this interface answers with codes.
  try {
    parts_.areasListener->SetAreas(*parts_.disk, files);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
  transition.Complete();
  return op.Return(0);
}

// The implementation decides whether the transition id is allowed from the current state; with no
// implementation the answer is kInvalidState.
ulo::ResultCode PrecheckDisk::StartTransition(std::uint32_t id, sm::DriverStateTransition& transition) noexcept {
  return stateMachine_->impl() == nullptr ? ulo::result::kInvalidState
                                          : stateMachine_->impl()->StartTransition(id, transition);
}

ulo::ResultCode PrecheckDisk::WriteMbr(const MbrUpdateRequest& request) noexcept {
  if (request.mbr == nullptr) return ulo::result::kInvalidArgument;
  // The buffer is written from sector 0 of the disk's own stream.
  return streams::WriteBufferToSectorStream(*parts_.stream, *request.mbr, 0);
}

// Disk state information is written first and the MBR last. The new MBR thus appears only once the
// metadata already holds conversion 0 with update 1, the pair Initialize treats as a test boot.
ulo::ResultCode PrecheckDisk::DeployPrebootTest(const MbrUpdateRequest& request) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::DeployPrebootTest");
  sm::DriverStateTransition transition;
  ULO_RETURN_IF_FAILED(op, StartTransition(sm::transitions::DeployTestBoot, transition))
      << "failed to start transition";
  std::shared_ptr<metadata::IMetadata> opened;
  // The metadata is found through the metafile location in unencryptedAreas_, which Initialize
  // read from the disk or SetPrimaryUnencryptedAreas recorded.
  ULO_RETURN_IF_FAILED(op, parts_.metadata->Open(parts_.stream, unencryptedAreas_.GetMetafileLocation(), &opened))
      << "failed to open metadata";
  metadata::DiskStateInfo state;
  ULO_RETURN_IF_FAILED(op, opened->GetDiskStateInfo(state)) << "failed to get disk state info";
  state.set_conversion_state(0);
  state.set_update_state(1);
  ULO_RETURN_IF_FAILED(op, opened->SetDiskStateInfo(state)) << "failed to set disk state information";
  ULO_RETURN_IF_FAILED(op, WriteMbr(request)) << "failed to write MBR";
  transition.Complete();
  return op.Return(0);
}

// The MBR is the commit point both ways: the earlier MBR goes back before the disk state
// information is cleared, so that a cut between the two leaves a disk without the encryption
// MBR (it reopens NotEncrypted) rather than an encryption MBR on a disk whose state says
// NotEncrypted, which no transition leaves.
ulo::ResultCode PrecheckDisk::ConvertDiskToUnmanagedState(const MbrUpdateRequest& request) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::ConvertDiskToUnmanagedState");
  sm::DriverStateTransition transition;
  ULO_RETURN_IF_FAILED(op, StartTransition(sm::transitions::ConvertDiskToUnmanagedState, transition))
      << "failed to start transition";
  std::shared_ptr<metadata::IMetadata> opened;
  ULO_RETURN_IF_FAILED(op, parts_.metadata->Open(parts_.stream, unencryptedAreas_.GetMetafileLocation(), &opened))
      << "failed to open metadata";
  metadata::DiskStateInfo state;
  // The state is read before the MBR is touched, so metadata that cannot be read leaves the disk's
  // MBR as it was.
  ULO_RETURN_IF_FAILED(op, opened->GetDiskStateInfo(state)) << "failed to get disk state info";
  ULO_RETURN_IF_FAILED(op, WriteMbr(request)) << "failed to write MBR";
  state.set_conversion_state(0);
  state.set_update_state(0);
  ULO_RETURN_IF_FAILED(op, opened->SetDiskStateInfo(state)) << "failed to set disk state information";
  // Areas are dropped last, after both disk writes succeeded. If the listener throws, the call
  // returns without completing the transition, and the MBR and state written above stay on disk.
  try {
    parts_.areasListener->RemoveAllAreas(*parts_.disk);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
  transition.Complete();
  return op.Return(0);
}

// The parameters are ignored and no transition is started; the call does exactly what
// StartEncryptionImpl does.
ulo::ResultCode PrecheckDisk::StartEncryptionAndReleaseOplock(const DiskEncryptionParams&) noexcept {
  return StartEncryptionImpl();
}

ulo::ResultCode PrecheckDisk::StartEncryptionImpl() noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::StartEncryptionImpl");
  std::shared_ptr<metadata::IMetadata> opened;
  // Opens the metadata at its default place rather than through unencryptedAreas_, unlike the
  // deployment calls.
  ULO_RETURN_IF_FAILED(op, parts_.metadata->Open(parts_.stream, &opened)) << "failed to open metadata";
  metadata::DiskStateInfo state;
  ULO_RETURN_IF_FAILED(op, opened->GetDiskStateInfo(state)) << "failed to get disk state info";
  // Conversion state 1 is stored before the journals are created. If journal creation fails, the
  // metadata keeps conversion state 1.
  state.set_conversion_state(1);
  ULO_RETURN_IF_FAILED(op, opened->SetDiskStateInfo(state)) << "failed to set disk state information";
  ULO_RETURN_IF_FAILED(op, InitializeJournals(*opened)) << "failed to initialize journals";
  return op.Return(0);
}

ulo::ResultCode PrecheckDisk::InitializeJournals(metadata::IMetadata& metadata) noexcept {
  ulo::trace::Operation op("fde::drivers::PrecheckDisk::InitializeJournals");
  metadata::DiskAccessLayerStreamSet set;
  ULO_RETURN_IF_FAILED(op, metadata::OpenDiskAccessLayerStreamSet(parts_.stream, metadata, set))
      << "failed to get disk_access_layer stream set";
  metadata::DiskSizeInfo sizes;
  ULO_RETURN_IF_FAILED(op, metadata.GetDiskSizeInfo(sizes)) << "failed to get disk size info";
  // Disk size and brick size come from the metadata, but the sector size comes from the stream,
  // not from the sectorSize_ stored by Initialize.
  const disk_access_layer::BrickMapParams params{sizes.disk_size(), sizes.brick_size(), parts_.stream->GetSectorSize()};
  std::shared_ptr<disk_access_layer::IJournalsWriter> writer;
  ULO_RETURN_IF_FAILED(op, parts_.diskAccessLayer->CreateJournalsWriter(kJournalsVersion, params, writer))
      << "failed to create journals writer";
  // The writer is used once and released when the call returns.
  ULO_RETURN_IF_FAILED(op, writer->InitializeJournals(set)) << "failed to initialize journals";
  return op.Return(0);
}

// Operations the precheck flavour does not perform: no trace, as for every such stub.
ulo::ResultCode PrecheckDisk::GetDiskBrickMap(std::shared_ptr<disk_access_layer::IBrickMap>&) noexcept {
  return ulo::result::kNotImplemented;
}
ulo::ResultCode PrecheckDisk::GetDiskMasterKeyInfo(DiskMasterKeyInfo&) noexcept { return ulo::result::kNotImplemented; }
ulo::ResultCode PrecheckDisk::SetSecondaryUnencryptedAreas(const metadata::UnencryptedAreas&,
                                                           const AreaInfoList&) noexcept {
  return ulo::result::kNotImplemented;
}
ulo::ResultCode PrecheckDisk::CollectUsedSpaceMap(const UsedSpaceMapCollectionParams&) noexcept {
  return ulo::result::kNotImplemented;
}
ulo::ResultCode PrecheckDisk::MergeUsedSpaceMap(const disk_access_layer::IBrickMap&) noexcept {
  return ulo::result::kNotImplemented;
}
ulo::ResultCode PrecheckDisk::StartDecryptionAndReleaseOplock(const DiskDecryptionParams&) noexcept {
  return ulo::result::kNotImplemented;
}
ulo::ResultCode PrecheckDisk::UnlockAndReleaseOplock(const DiskUnlockParams&) noexcept { return ulo::result::kNotImplemented; }
ulo::ResultCode PrecheckDisk::RecoveryUnlock(const RecoveryUnlockParams&) noexcept { return ulo::result::kNotImplemented; }
ulo::ResultCode PrecheckDisk::RecoveryUnlock2(const RecoveryUnlock2Params&) noexcept { return ulo::result::kNotImplemented; }
// No format update is offered. Among the shown code, only DeployPrebootTest and
// ConvertDiskToUnmanagedState change the stored update state.
ulo::ResultCode PrecheckDisk::InitiateFormatUpdate() noexcept { return ulo::result::kNotImplemented; }
ulo::ResultCode PrecheckDisk::CommitFormatUpdate() noexcept { return ulo::result::kNotImplemented; }
ulo::ResultCode PrecheckDisk::RollbackFormatUpdate() noexcept { return ulo::result::kNotImplemented; }

}  // namespace fde::drivers
