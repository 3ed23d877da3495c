/*
 * Builds the endpoint subsystem from a dependencies record and gives the application one place to
 * reach the drivers, boot and system subsystems. CreateEndpointSubsystem constructs it and calls
 * Initialize. Initialize copies the managed boot disk's boot log into the trace. Unless the mode
 * is precheck, it then creates the driver events processor, clears stale trim files, starts the
 * driver event listener over that processor and traces the defrag-protection state. Besides the
 * dependencies, the processor and the listener are the state this code uses; the listener needs
 * the processor, so the destructor stops the listener before releasing both.
 */
#include "endpoint/subsystem/endpoint_subsystem.h"

#include <new>
#include <utility>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "endpoint/customizer/preboot_customizer.h"
#include "endpoint/deployment/disk_deployment.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/disk/enumerate_disks.h"
#include "endpoint/events/driver_events_processor.h"
#include "endpoint/update/updater.h"
#include "drivers/facade/source/driver_impl/driver_event_listener.h"
#include "platform/registry.h"

namespace fde::endpoint {
namespace {

using ulo::trace::Function;
using ulo::trace::Operation;
namespace level = ulo::trace_level;

// Prefixes a method name with the class's qualified name by literal concatenation, so each trace
// line names its method.
#define ENDPOINT_NAME(name) "fde::endpoint::EndpointSubsystem::" name

// A mode equal to the invalid value counts as unknown, and Initialize refuses it.
constexpr std::uint8_t kOperationModeUnknown = kOperationModeInvalid;
// KEY_READ: the key may be opened and its values read.
constexpr std::uint32_t kRegistryReadAccess = 0x20019;

}  // namespace

// Allocation failure is caught and mapped to kUnspecifiedError because the function is noexcept.
// When Initialize fails, the local pointer is the only owner, so the object is destroyed here and
// its destructor stops whatever listener had started.
ulo::ResultCode CreateEndpointSubsystem(const EndpointSubsystemDependencies& dependencies,
                                        std::shared_ptr<IEndpointSubsystem>& out) noexcept {
  Operation op("fde::endpoint::CreateEndpointSubsystem");
  std::shared_ptr<EndpointSubsystem> subsystem;
  try {
    subsystem = std::make_shared<EndpointSubsystem>(dependencies);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create endpoint subsystem";
  }
  ULO_RETURN_IF_FAILED(op, subsystem->Initialize()) << "Failed to initialize endpoint";
  out = std::move(subsystem);
  return op.Return(0);
}

EndpointSubsystem::EndpointSubsystem(const EndpointSubsystemDependencies& dependencies) : dependencies_(dependencies) {}

// Stops the listener first, while processor_ still exists for it to use, then drops the listener
// and the processor in that order. A failed stop is only traced, since a destructor cannot report
// it, and listener_ is reset regardless.
EndpointSubsystem::~EndpointSubsystem() {
  const Function fn(ENDPOINT_NAME("~EndpointSubsystem"));
  if (const ulo::ResultCode rc = StopEventListener(); rc < 0) fn.ResultNote(rc) << "Failed to stop event listener";
  listener_.reset();
  processor_.reset();
}

// Order matters: the boot log is copied before the mode is checked, so even an unknown mode gets
// it. The processor must exist before StartEventListener hands it to the listener. In precheck
// mode processor_ and listener_ stay empty, which SetEventLogSubscriber and StopEventListener rely
// on.
ulo::ResultCode EndpointSubsystem::Initialize() noexcept {
  Operation op(ENDPOINT_NAME("Initialize"));
  // The last boot log is worth keeping whatever the mode; a failure is only traced.
  CopyBootLogToUloLog();
  if (dependencies_.operationMode == kOperationModeUnknown) {
    return op.Fail(ulo::result::kInvalidArgument) << "Invalid operation mode (unknown)";
  }
  if (dependencies_.operationMode == kOperationModePrecheck) {
    op.ResultNote(0, level::kInfo) << "Skipping driver event listener starting in precheck mode";
    return op.Return(0);
  }
  try {
    processor_ = std::make_shared<DriverEventsProcessor>(dependencies_);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create driver events processor";
  }
  // Trim-file cleanup and the defrag-protection check only trace their failures, so once the
  // processor exists only the listener start can fail Initialize.
  CleanupStaleTrimFiles();
  ULO_RETURN_IF_FAILED(op, StartEventListener()) << "Failed to start event listener";
  CheckDefragProtectionStatus(*dependencies_.driversSubsystem);
  return op.Return(0);
}

// The enumeration helper's failure code is passed back unchanged, as the precheck test sees with
// kNotImplemented.
ulo::ResultCode EndpointSubsystem::GetDisksInfo(ulo_px::vector_t<drivers::DiskPassport>& out) noexcept {
  Operation op(ENDPOINT_NAME("GetDisksInfo"));
  ULO_RETURN_IF_FAILED(op, drivers::helpers::EnumerateDisks(*dependencies_.driversSubsystem, out))
      << "Failed to enumerate disks";
  return op.Return(0);
}

// Each call creates a separate Updater; nothing is cached here.
ulo::ResultCode EndpointSubsystem::GetUpdater(std::shared_ptr<update::Updater>& out) noexcept {
  Operation op(ENDPOINT_NAME("GetUpdater"));
  // The disks are brought to the running version, with no creator text of its own.
  update::TargetCreatorInfo target;
  target.version = ulo::GetProductVersion();
  try {
    out = std::make_shared<update::Updater>(dependencies_, target);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create updater";
  }
  return op.Return(0);
}

ulo::ResultCode EndpointSubsystem::GetPrebootCustomizer(const std::shared_ptr<drivers::IDisk>& disk,
                                                        const metadata::UnencryptedAreas& areas,
                                                        std::shared_ptr<PrebootCustomizer>& out) noexcept {
  Operation op(ENDPOINT_NAME("GetPrebootCustomizer"));
  ULO_RETURN_IF_FAILED(op, PrebootCustomizer::Create(disk, dependencies_.bootSubsystem, areas, out))
      << "Failed to create preboot customizer";
  return op.Return(0);
}

// Only kPolicyFlagClear (1) and kPolicyFlagSet (2) pass, and the check runs before the driver is
// opened, so 0 or 3 never reach it. The two values map to the driver's single flag: 2 stores flag
// 1, and 1 stores flag 0.
ulo::ResultCode EndpointSubsystem::SetEndpointPolicy(std::uint32_t policy) noexcept {
  Operation op(ENDPOINT_NAME("SetEndpointPolicy"));
  if (policy != kPolicyFlagClear && policy != kPolicyFlagSet) {
    return op.Fail(ulo::result::kInvalidArgument) << "Invalid disk conversion policy: " << policy;
  }
  std::shared_ptr<drivers::IDriver> driver;
  ULO_RETURN_IF_FAILED(op, dependencies_.driversSubsystem->OpenDriverGlobalFunctions(driver))
      << "Failed to open connection to driver";
  drivers::DriverPolicy flag;
  flag.flag = policy == kPolicyFlagSet ? 1 : 0;
  ULO_RETURN_IF_FAILED(op, driver->SetPolicy(flag)) << "Failed to set policy";
  return op.Return(0);
}

// This is the reverse mapping: any nonzero driver flag reads as kPolicyFlagSet and zero reads as
// kPolicyFlagClear, so a policy set to 2 reads back as 2. The value of policy is written only when
// both driver calls succeed.
ulo::ResultCode EndpointSubsystem::GetEndpointPolicy(std::uint32_t& policy) noexcept {
  Operation op(ENDPOINT_NAME("GetEndpointPolicy"));
  std::shared_ptr<drivers::IDriver> driver;
  ULO_RETURN_IF_FAILED(op, dependencies_.driversSubsystem->OpenDriverGlobalFunctions(driver))
      << "Failed to open connection to driver";
  drivers::DriverPolicy flag;
  ULO_RETURN_IF_FAILED(op, driver->GetPolicy(flag)) << "Failed to get policy";
  policy = flag.flag != 0 ? kPolicyFlagSet : kPolicyFlagClear;
  return op.Return(0);
}

// Without a driver events processor (the precheck mode) there is nobody to pass the
// driver's event-log notifications to.
ulo::ResultCode EndpointSubsystem::SetEventLogSubscriber(std::shared_ptr<IEventLogSubscriber> subscriber) noexcept {
  Operation op(ENDPOINT_NAME("SetEventLogSubscriber"));
  const ulo::ResultCode rc =
      processor_ ? processor_->SetEventLogSubscriber(std::move(subscriber)) : ulo::result::kNotImplemented;
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to set event log subscriber";
  return op.Return(0);
}

// Without a processor there is nothing to clear, and the call still returns 0, unlike
// SetEventLogSubscriber.
ulo::ResultCode EndpointSubsystem::ResetEventLogSubscriber() noexcept {
  Operation op(ENDPOINT_NAME("ResetEventLogSubscriber"));
  if (processor_) processor_->ResetEventLogSubscriber();
  return op.Return(0);
}

// Opens the driver's global functions on every call; CopyBootLogToUloLog uses this at start, and
// any failure is returned unchanged.
ulo::ResultCode EndpointSubsystem::GetManagedBootDiskId(drivers::DiskId& id) noexcept {
  Operation op(ENDPOINT_NAME("GetManagedBootDiskId"));
  std::shared_ptr<drivers::IDriver> driver;
  ULO_RETURN_IF_FAILED(op, dependencies_.driversSubsystem->OpenDriverGlobalFunctions(driver))
      << "Failed to open driver global functions";
  ULO_RETURN_IF_FAILED(op, driver->GetManagedBootDiskId(id)) << "Failed to get encrypted boot disk id";
  return op.Return(0);
}

// A second start is refused with kAlreadyDone and leaves the running listener untouched. The new
// listener goes into listener_ only after Start succeeds, so a failed start leaves listener_ empty
// and can be retried. The listener is built over processor_, which Initialize creates first.
ulo::ResultCode EndpointSubsystem::StartEventListener() noexcept {
  Operation op(ENDPOINT_NAME("StartEventListener"));
  if (listener_) return op.Fail(ulo::result::kAlreadyDone) << "Event listener already initialized";
  std::unique_ptr<drivers::DriverEventListener> listener;
  try {
    listener = std::make_unique<drivers::DriverEventListener>(processor_);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to create driver event listener";
  }
  ULO_RETURN_IF_FAILED(op, listener->Start()) << "Failed to start event listener";
  listener_ = std::move(listener);
  return op.Return(0);
}

// Calling this again after a stop, or in precheck mode, only traces a note and returns 0. If
// StopAndWait fails, listener_ is kept, so the destructor reaches the same listener again.
ulo::ResultCode EndpointSubsystem::StopEventListener() noexcept {
  Operation op(ENDPOINT_NAME("StopEventListener"));
  if (!listener_) {
    op.ResultNote(0, level::kInfo) << "Event listener is not started, skipping StopAndWait method";
    return op.Return(0);
  }
  ULO_RETURN_IF_FAILED(op, listener_->StopAndWait()) << "Failed to stop event listener";
  listener_.reset();
  return op.Return(0);
}

// The path runs from the driver's managed boot disk id to the disk opened by that id, then its
// storage object, then a boot-type DiskDeployment that copies the log under a disk-operation lock.
// Each step's failure is traced and ends the copy without reaching the caller.
void EndpointSubsystem::CopyBootLogToUloLog() noexcept {
  Operation op(ENDPOINT_NAME("CopyBootLogToUloLog"));
  drivers::DiskId id{};
  if (const ulo::ResultCode rc = GetManagedBootDiskId(id); rc < 0) {
    op.Failed(rc) << "Failed to get boot disk id";
    return;
  }
  drivers::helpers::OpenedDisk opened;
  drivers::DiskPassport passport;
  if (const ulo::ResultCode rc = drivers::helpers::OpenDisk(id, *dependencies_.driversSubsystem, opened, passport);
      rc < 0) {
    op.Failed(rc) << "Failed to open disk by boot disk ID [" << ulo::trace::Guid(id.data()) << "]";
    return;
  }
  std::shared_ptr<system::storage::DiskObject> diskObject;
  if (const ulo::ResultCode rc = utils::GetDiskObject(dependencies_, *opened.disk, diskObject); rc < 0) {
    op.Failed(rc) << "Failed to get disk object";
    return;
  }
  {
    // Only checks that the driver's global functions can be opened; the handle is released when
    // this block ends, before the deployment is built.
    std::shared_ptr<drivers::IDriver> driver;
    if (const ulo::ResultCode rc = dependencies_.driversSubsystem->OpenDriverGlobalFunctions(driver); rc < 0) {
      op.Failed(rc) << "Failed to open driver";
      return;
    }
  }
  DiskDeployment deployment(kDiskTypeBoot, std::move(diskObject), opened, dependencies_);
  // The lock lives until the function returns, so it is held for the whole copy.
  drivers::DiskOperationAutoLock lock(::GetTracer());
  deployment.CopyBootLogToUloLog(lock);
}

// A cleanup failure over the storage's disks is only traced, and Initialize carries on.
void EndpointSubsystem::CleanupStaleTrimFiles() noexcept {
  const Function fn(ENDPOINT_NAME("CleanupStaleTrimFiles"));
  std::shared_ptr<system::storage::IStorage> storage;
  dependencies_.systemSubsystem->GetStorage(storage);
  if (const ulo::ResultCode rc = system::storage::helpers::CleanupStaleTrimFilesOnAllDisks(*storage); rc < 0) {
    fn.Failed(rc) << "Failed to cleanup stale trim files";
  }
}

// Reads at most four bytes, since size starts at sizeof(value). On a failed open it returns before
// any close; once the key is open, it is closed whether or not the query succeeded. Win32 calls
// return nonzero on failure, and that code is traced through ResultFromWin32Error.
void EndpointSubsystem::TraceDwordRegistryKey(const ulo::types::wstring_t& keyPath,
                                              const ulo::types::wstring_t& valueName) {
  const Function fn(ENDPOINT_NAME("TraceDwordRegistryKey"));
  platform::HKEY key = nullptr;
  if (const auto error = platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, keyPath.c_str(), 0,
                                                 kRegistryReadAccess, &key);
      error != 0) {
    fn.ResultNote(ulo::ResultFromWin32Error(error)) << "Failed to open " << keyPath;
    return;
  }
  std::uint32_t value = 0;
  std::uint32_t size = sizeof(value);
  std::uint32_t type = 0;
  if (const auto error = platform::RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                                    reinterpret_cast<std::uint8_t*>(&value), &size);
      error != 0) {
    fn.ResultNote(ulo::ResultFromWin32Error(error)) << "Failed to get value of registryKey: " << valueName;
  } else {
    fn.Note() << "The registry key " << valueName << " has value = " << value;
  }
  if (const auto error = platform::RegCloseKey(key); error != 0) {
    fn.ResultNote(ulo::ResultFromWin32Error(error)) << "RegCloseKey failed";
  }
}

// A negative QueryDefragProtection result is reported as protection disabled, not as an error. The
// two registry values are traced whichever branch ran, including when the driver could not be
// opened.
void EndpointSubsystem::CheckDefragProtectionStatus(drivers::IDriversSubsystem& drivers) {
  const Function fn(ENDPOINT_NAME("CheckDefragProtectionStatus"));
  std::shared_ptr<drivers::IDriver> driver;
  if (const ulo::ResultCode rc = drivers.OpenDriverGlobalFunctions(driver); rc < 0) {
    fn.ResultNote(rc) << "OpenDriverGlobalFunctions failed";
  } else if (const ulo::ResultCode query = driver->QueryDefragProtection(); query < 0) {
    fn.ResultNote(query) << "Qvfdefsf defrag protection is disabled";
  } else {
    fn.Note() << "Qvfdefsf defrag protection is enabled";
  }
  TraceDwordRegistryKey(u"SYSTEM\\CURRENTCONTROLSET\\SERVICES\\QVFDEFSF\\PARAMETERS", u"FdeFilesDefenceEnabled");
  TraceDwordRegistryKey(u"SYSTEM\\CURRENTCONTROLSET\\SERVICES\\QVIF\\PARAMETERS", u"FdeDefenceEnabled");
}

}  // namespace fde::endpoint
