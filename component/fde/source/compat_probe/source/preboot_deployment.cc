/*
 * Deploys and removes the pre-boot test on the boot disk through the endpoint subsystem's
 * dependencies. Preparation saves the Deploying state, turns the defragmenter off, deploys the
 * test (optionally with UEFI handle logging), adds the program to autorun and saves Deployed,
 * stopping at the first failure. Cleanup runs every step whatever happens, keeps the first failure
 * as its result, and keeps the data folder and the defragmenter state when the test could not be
 * removed. The shared_ptr overloads refuse a missing endpoint and otherwise wrap it with
 * MakePrebootEndpoint.
 */
#include "compat_probe/source/preboot_deployment.h"

#include "compat_probe/source/autorun.h"
#include "compat_probe/source/boot_manager_fallback.h"
#include "compat_probe/source/defragmenter.h"
#include "compat_probe/source/encryption_compatibility_status.h"
#include "compat_probe/source/preboot_endpoint.h"
#include "compat_probe/source/preboot_results.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "drivers/facade/source/interfaces/disk_id.h"
#include "endpoint/deployment/boot_disk.h"
#include "endpoint/deployment/interrupted_deployment.h"
#include "endpoint/disk/disk_utils.h"
#include "system/file/node_helpers.h"
#include "system/storage/disk_object.h"

namespace {

using fde::drivers::PrecheckBootDiskId;
using fde::endpoint::EndpointSubsystemDependencies;

// Every deployment here is of the boot disk.
constexpr std::uint32_t kBootDiskType = 2;

// The same record in the boot subsystem's terms.
fde::endpoint::PrebootTestOptions ToPrebootTestOptions(const PrebootSettings& settings) {
  // Copied field by field. The four extended-test flags go in keyboard, mouse, tokens, network
  // order, and exactly the first four help messages are copied.
  fde::endpoint::PrebootTestOptions options;
  options.useBiosUsbLegacySupport = settings.useUsbLegacySupport;
  options.disablePs2Mouse = settings.disablePs2Mouse;
  options.disableUsbMouse = settings.disableUsbMouse;
  options.extendedTestBootSettings = {settings.extendedTestSettings.shouldTestKeyboard,
                                      settings.extendedTestSettings.shouldTestMouse,
                                      settings.extendedTestSettings.shouldTestTokens,
                                      settings.extendedTestSettings.shouldTestNetwork};
  options.lastUserNameSavingEnabled = settings.lastUserNameSaving;
  options.hostName = settings.hostName;
  options.defaultDomainName = settings.defaultDomainName;
  options.helpMessages = {settings.helpMessages[0], settings.helpMessages[1], settings.helpMessages[2],
                          settings.helpMessages[3]};
  options.inputLocales = settings.inputLocales;
  return options;
}

ulo::ResultCode DeployPrebootImpl(const EndpointSubsystemDependencies& dependencies,
                                  const ulo::types::wstring_t& diskName, const PrebootSettings& settings) {
  ulo::trace::Operation op("`anonymous-namespace'::DeployPrebootImpl");
  fde::drivers::helpers::OpenedDisk disk;
  fde::drivers::DiskPassport passport;
  // Opens the named disk through the drivers; the opened disk backs both the disk object and the
  // deployment.
  ULO_RETURN_IF_FAILED(op, fde::drivers::helpers::OpenDisk(diskName, *dependencies.driversSubsystem, disk, passport))
      << "Failed to open disk: " << diskName;
  std::shared_ptr<fde::system::storage::DiskObject> diskObject;
  ULO_RETURN_IF_FAILED(op, fde::endpoint::utils::GetDiskObject(dependencies, *disk.disk, diskObject))
      << "Failed to get disk object";
  fde::endpoint::DiskDeployment deployment(kBootDiskType, diskObject, disk, dependencies);
  // The lock is held only for the deploy call and is released before the result is checked, so a
  // failure returns with it already released.
  fde::drivers::DiskOperationAutoLock lock(op.tracer());
  // Deploys under PrecheckBootDiskId, the id that the removal path later uses to open the disk.
  const ulo::ResultCode rc = deployment.DeployPrebootTest(PrecheckBootDiskId, ToPrebootTestOptions(settings), lock, false);
  lock.Release();
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to deploy preboot test";
  return op.Return(rc);
}

ulo::ResultCode EnableUefiHandleLogging(const ulo::types::wstring_t& diskName, const PrebootEndpoint& endpoint) {
  ulo::trace::Operation op("`anonymous-namespace'::EnableUefiHandleLogging");
  const EndpointSubsystemDependencies& dependencies = endpoint.dependencies;
  std::shared_ptr<fde::drivers::IDisk> disk;
  // Opens the disk by name again, apart from the deployment that just ran, to read its metadata.
  ULO_RETURN_IF_FAILED(op, dependencies.driversSubsystem->OpenDisk(diskName, disk)) << "Could not open disk";
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  ULO_RETURN_IF_FAILED(op, fde::endpoint::utils::OpenMetadataImpl(dependencies, disk, metadata))
      << "Could not open metadata";
  fde::metadata::UnencryptedAreas areas;
  ULO_RETURN_IF_FAILED(op, metadata->GetUnencryptedAreas(areas)) << "Could not get unencrypted areas";
  // An endpoint without the customizer callback makes logging fail as not implemented after the
  // test is already deployed; DeployPreboot then fails too.
  if (!endpoint.enableUefiHandleLogging) {
    return op.Fail(ulo::result::kNotImplemented) << "Could not get preboot customizer";
  }
  ULO_RETURN_IF_FAILED(op, endpoint.enableUefiHandleLogging(disk, areas)) << "Could not enable UEFI handle logging";
  return op.Return(0);
}

ulo::ResultCode DeployPreboot(const PrebootSettings& settings, bool logUefiHandles,
                              const fde::system::ComInitializationGuard& comGuard, const PrebootEndpoint& endpoint) {
  ulo::trace::Operation op("`anonymous-namespace'::DeployPreboot");
  ulo::types::wstring_t name;
  // Locating the boot disk takes the environment's COM guard, so the caller must pass the guard of
  // an initialised environment.
  ULO_RETURN_IF_FAILED(op, fde::system::storage::GetBootDiskName(op.tracer(), comGuard, name))
      << "Could not locate boot disk name";
  op.Note() << "Deploying preboot on disk " << name;
  ULO_RETURN_IF_FAILED(op, DeployPrebootImpl(endpoint.dependencies, name, settings)) << "Failed to deploy preboot";
  // Handle logging is set up only after a successful deployment, on the same disk name.
  if (logUefiHandles) {
    ULO_RETURN_IF_FAILED(op, EnableUefiHandleLogging(name, endpoint)) << "Could not enable UEFI handle logging";
  }
  return op.Return(0);
}

ulo::ResultCode RemovePrebootImpl(const EndpointSubsystemDependencies& dependencies) {
  ulo::trace::Operation op("`anonymous-namespace'::RemovePrebootImpl");
  // The disk is found by the pre-check's id, not by name, so the removal needs no boot disk name.
  std::unique_ptr<fde::endpoint::DiskDeployment> deployment;
  ULO_RETURN_IF_FAILED(op, GetDiskDeploymentByDiskId(dependencies, deployment))
      << "Failed to create disk deployment by Id [" << fde::drivers::DiskIdToString(PrecheckBootDiskId) << "]";
  // As in deployment, the lock covers only the removal call.
  fde::drivers::DiskOperationAutoLock lock(op.tracer());
  const ulo::ResultCode rc = deployment->RemovePrebootTest(PrecheckBootDiskId, lock);
  lock.Release();
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to remove preboot test";
  return op.Return(rc);
}

ulo::ResultCode RemovePreboot(const PrebootEndpoint& endpoint, const ulo::types::wstring_t& dataFolder) {
  ulo::trace::Operation op("`anonymous-namespace'::RemovePreboot");
  EncryptionCompatibilityStatus status;
  if (const ulo::ResultCode rc = GetEncryptionCompatibilityStatus(endpoint.dependencies, status); ulo::Failed(rc)) {
    // Only a machine on which no disk carries the pre-check's id has nothing deployed. Any
    // other failure (a boot log that cannot be read, above all) leaves the test on the disk
    // unless it is removed: the removal needs the metadata and the staged copies, not the
    // log, and its own checks refuse a disk in a state it cannot take back.
    if (rc != ulo::result::kNotFound) {
      // The removal's own result becomes this function's; the status failure is only noted.
      op.ResultNote(rc) << "Failed to obtain compatibility status, removing the preboot test anyway";
      ULO_RETURN_IF_FAILED(op, RemovePrebootImpl(endpoint.dependencies)) << "Failed to remove preboot";
      return op.Return(0);
    }
    // The drivers answer "not found" too when the disk carries the id and only its metadata
    // cannot be opened: the boot disk's own sector 0 decides.
    bool deployed = true;
    // Starts true, so the disk counts as deployed unless the check clears it.
    ULO_RETURN_IF_FAILED(op, fde::endpoint::BootDiskCarriesPrecheckTest(deployed))
        << "Failed to obtain compatibility status, and the boot disk cannot be checked";
    // Deployed, but its metadata cannot be read: never the "not found" that means clean.
    ULO_FAIL_IF(op, deployed, ulo::result::kMetadataUnreadable)
        << "Failed to obtain compatibility status of the deployed preboot test";
    op.ResultNote(rc) << "Failed to obtain compatibility status, assuming that preboot is not deployed";
    // What a deployment cut short left must be undone before the data folder goes: its
    // areas list is the only record of where the original sector 0 lies.
    ULO_RETURN_IF_FAILED(op, fde::endpoint::UndoInterruptedDeployment(endpoint.dependencies, dataFolder))
        << "Failed to undo the interrupted deployment";
    return op.Return(0);
  }
  // A readable status that still says Invalid or NotDeployed is refused as unsupported. Pending,
  // Succeeded or Failed goes on to removal.
  if (status.compatibilityStatus == fde::drivers::Invalid || status.compatibilityStatus == fde::drivers::NotDeployed) {
    return op.Fail(ulo::result::kNotSupported) << "Invalid compatibility status";
  }
  ULO_RETURN_IF_FAILED(op, RemovePrebootImpl(endpoint.dependencies)) << "Failed to remove preboot";
  return op.Return(0);
}

// Sets the field and then saves the whole state; the field keeps the new value even when saving
// fails.
ulo::ResultCode SavePrebootState(State& state, std::int32_t prebootState) {
  state.prebootTestsState = prebootState;
  return state.Save();
}

}  // namespace

// Builds a boot-disk deployment for the disk that carries PrecheckBootDiskId. `out` is written
// only when every step succeeds, and any exception becomes the returned code.
ulo::ResultCode GetDiskDeploymentByDiskId(const EndpointSubsystemDependencies& dependencies,
                                          std::unique_ptr<fde::endpoint::DiskDeployment>& out) {
  ulo::trace::Operation op("`anonymous-namespace'::GetDiskDeploymentByDiskId");
  try {
    fde::drivers::helpers::OpenedDisk disk;
    fde::drivers::DiskPassport passport;
    ULO_RETURN_IF_FAILED(op,
                         fde::drivers::helpers::OpenDisk(PrecheckBootDiskId, *dependencies.driversSubsystem, disk, passport))
        << "Failed to open disk by Id [" << fde::drivers::DiskIdToString(PrecheckBootDiskId) << "]";
    std::shared_ptr<fde::system::storage::DiskObject> diskObject;
    ULO_RETURN_IF_FAILED(op, fde::endpoint::utils::GetDiskObject(dependencies, *disk.disk, diskObject))
        << "Failed to get disk object";
    out = std::make_unique<fde::endpoint::DiskDeployment>(kBootDiskType, diskObject, disk, dependencies);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode PrepareMachineForPrebootTests(State& state, const PrebootSettings& settings, bool logUefiHandles,
                                              const fde::system::ComInitializationGuard& comGuard,
                                              const PrebootEndpoint& endpoint) {
  ulo::trace::Operation op("PrepareMachineForPrebootTests");
  try {
    // Deploying is saved before anything changes. Each later failure returns without undoing
    // earlier steps, so the saved state stays Deploying for cleanup to act on.
    ULO_RETURN_IF_FAILED(op, SavePrebootState(state, kDeploying)) << "Could not save preboot state";
    ULO_RETURN_IF_FAILED(op, DisableDefragmenter(state)) << "Could not disable defragmenter";
    ULO_RETURN_IF_FAILED(op, DeployPreboot(settings, logUefiHandles, comGuard, endpoint))
        << "Could not deploy preboot tests";
    ULO_RETURN_IF_FAILED(op, AddToAutorun()) << "Could not add precheck to autorun";
    // Deployed is saved only after autorun, the last change, is in place.
    ULO_RETURN_IF_FAILED(op, SavePrebootState(state, kDeployed)) << "Could not save preboot state";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode CleanupMachineAfterPrebootTests(State& state, const ulo::types::wstring_t& dataFolder,
                                                const PrebootEndpoint& endpoint) {
  ulo::trace::Operation op("CleanupMachineAfterPrebootTests");
  ulo::ResultCode result = 0;
  // Runs one step and turns an exception into a code. It traces the code at info level, keeps only
  // the first failure in `result` and returns the step's own code.
  const auto step = [&](const char* text, const auto& run) {
    ulo::ResultCode rc;
    try {
      rc = run();
    } catch (...) {
      rc = ulo::trace::ResultFromExceptionInFlight(op);
    }
    op.ResultNote(rc, ulo::trace_level::kInfo) << text;
    if (ulo::Failed(rc) && !ulo::Failed(result)) result = rc;
    return rc;
  };
  // Autorun is removed first, and a failure here does not stop the rest.
  step("RemoveFromAutorun() finished", [] { return RemoveFromAutorun(); });
  // Only this step's result decides whether the data folder and the defragmenter state are kept or
  // cleared.
  if (ulo::Failed(step("RemovePreboot() finished", [&] { return RemovePreboot(endpoint, dataFolder); }))) {
    // The test may still be on the disk. The machine must start Windows again, and a later
    // cleanup needs what is kept here: the data folder holds the metadata with the original
    // sector 0 and the list of the test's areas, and the defragmenter stays off while the
    // test's files lie where the pre-boot expects them.
    RestoreWindowsBootManagers(endpoint.dependencies);
    op.Note(ulo::trace_level::kWarning) << "Preboot test was not removed, data folder and defragmenter state kept";
  } else {
    // The folder goes only after a successful removal, which includes undoing an interrupted
    // deployment.
    step("RemoveDirectoryIfExists() finished", [&] {
      return fde::system::RemoveNodeIfExists<fde::system::detail::DirectoryNodeTraits>(op.tracer(), dataFolder);
    });
    step("RestoreDefragmenter() finished", [&] { return RestoreDefragmenter(state); });
  }
  // NotDeployed is saved whether or not the removal succeeded.
  step("SavePrebootState() finished", [&] { return SavePrebootState(state, kNotDeployed); });
  // The report is reset to a default Report and saved; its failure is recorded only if nothing
  // failed before.
  step("ClearReport() finished", [&] {
    state.report = Report();
    return state.Save();
  });
  // The first failing step's code, or 0 when every step succeeded.
  return op.Return(result);
}

// Refuses a missing endpoint as not implemented before the state is touched.
ulo::ResultCode PrepareMachineForPrebootTests(State& state, const PrebootSettings& settings, bool logUefiHandles,
                                              const fde::system::ComInitializationGuard& comGuard,
                                              std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint) {
  // Without the stack (an environment that did not initialise) there is nothing to ask.
  if (!endpoint) {
    ulo::trace::Operation op("PrepareMachineForPrebootTests");
    return op.Fail(ulo::result::kNotImplemented) << "No endpoint subsystem";
  }
  // The endpoint is wrapped once per call; the PrebootEndpoint passed on carries its dependencies
  // and the customizer callback.
  return PrepareMachineForPrebootTests(state, settings, logUefiHandles, comGuard, MakePrebootEndpoint(endpoint));
}

// Same guard as the preparation overload: with no endpoint, neither the state nor the data folder
// is touched.
ulo::ResultCode CleanupMachineAfterPrebootTests(State& state, const ulo::types::wstring_t& dataFolder,
                                                std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint) {
  // Without the stack (an environment that did not initialise) there is nothing to ask.
  if (!endpoint) {
    ulo::trace::Operation op("CleanupMachineAfterPrebootTests");
    return op.Fail(ulo::result::kNotImplemented) << "No endpoint subsystem";
  }
  return CleanupMachineAfterPrebootTests(state, dataFolder, MakePrebootEndpoint(endpoint));
}
