/*
 * Switches the defragmenter service to disabled for the pre-check and back again, keeping the
 * earlier start type in the state. DisableDefragmenter reads the start type, saves it to the state
 * file, and only then disables the service and stops it. RestoreDefragmenter sets the saved type
 * back, then clears it and saves again. Both open the service through OpenDefragmenterService and
 * hold the manager and service handles until they return. Both change the service through
 * SetServiceState, which reads the current state first so that an unchanged start type is not
 * written again.
 */
#include "compat_probe/source/defragmenter.h"

#include <cstdint>
#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"

namespace {

constexpr const char* kDefragmenterServiceName = "defragsvc";
// Query and change the configuration, query the status, start and stop.
constexpr std::uint32_t kDefragmenterAccess = platform::SERVICE_QUERY_CONFIG | platform::SERVICE_CHANGE_CONFIG |
                                              platform::SERVICE_QUERY_STATUS | platform::SERVICE_START |
                                              platform::SERVICE_STOP;
constexpr std::uint32_t kServiceConfigBufferSize = 8192;

// Wraps a raw handle so that the last ServiceHandle owner closes it. A null handle from a failed
// open is held without a close, which lets the checks below test get() first.
ServiceHandle Own(platform::SC_HANDLE handle) {
  return ServiceHandle(handle, [](platform::SC_HANDLE h) {
    if (h != nullptr) platform::CloseServiceHandle(h);
  });
}

// Both handles: the service handle keeps no reference to the manager's, so the caller keeps
// both until it is done.
ulo::ResultCode OpenDefragmenterService(ServiceHandle& manager, ServiceHandle& service) {
  ulo::trace::Operation op("`anonymous-namespace'::OpenDefragmenterService");
  ServiceHandle opened_manager = Own(platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_ALL_ACCESS));
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, opened_manager.get() != nullptr) << "OpenSCManager failed";
  ServiceHandle opened_service =
      Own(platform::OpenServiceA(opened_manager.get(), kDefragmenterServiceName, kDefragmenterAccess));
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, opened_service.get() != nullptr) << "OpenService failed";
  // The outputs are set only after both opens succeed. A failed service open therefore closes the
  // manager handle here and leaves the caller's handles as they were.
  manager = std::move(opened_manager);
  service = std::move(opened_service);
  return op.Return(0);
}

ulo::ResultCode GetServiceState(const ServiceHandle& service, std::uint32_t& start_type, bool& running) {
  ulo::trace::Operation op("`anonymous-namespace'::GetServiceState");
  // Zeroed and aligned for the record at its start; the strings follow it inside.
  std::vector<std::uint64_t> buffer(kServiceConfigBufferSize / sizeof(std::uint64_t), 0);
  // The whole configuration, strings included, must fit in the fixed 8192 bytes; if the call
  // fails, the failure is returned.
  auto* config = reinterpret_cast<platform::QUERY_SERVICE_CONFIGW*>(buffer.data());
  std::uint32_t needed = 0;
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::QueryServiceConfigW(service.get(), config, kServiceConfigBufferSize,
                                                                   &needed))
      << "QueryServiceConfig failed";
  platform::SERVICE_STATUS status{};
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::QueryServiceStatus(service.get(), &status))
      << "QueryServiceStatusEx failed";
  start_type = config->dwStartType;
  // Any state other than running, including a pending start or stop, counts as not running, so
  // SetServiceState sends no stop then.
  running = status.dwCurrentState == platform::SERVICE_RUNNING;
  op.Note() << "Defragmenter start type: " << start_type << ", state: " << (running ? "running" : "stopped");
  return op.Return(0);
}

// A running service is stopped by every call, also when the start type stays; nobody waits
// for it to reach the stopped state.
ulo::ResultCode SetServiceState(const ServiceHandle& service, std::uint32_t start_type) {
  ulo::trace::Operation op("`anonymous-namespace'::SetServiceState");
  std::uint32_t current = 0;
  bool running = false;
  ULO_RETURN_IF_FAILED(op, GetServiceState(service, current, running)) << "Could not get service state";
  // For example, disabling a service that is already disabled skips the configuration call and
  // only stops the service if it runs.
  if (current != start_type) {
    op.Note() << "Changing start type from " << current << " to " << start_type;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(
        op, platform::ChangeServiceConfigW(service.get(), platform::SERVICE_NO_CHANGE, start_type,
                                           platform::SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr))
        << "ChangeServiceConfig failed";
  }
  if (running) {
    op.Note() << "Stopping service...";
    platform::SERVICE_STATUS status{};
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::ControlService(service.get(), platform::SERVICE_CONTROL_STOP, &status))
        << "ControlService failed";
  }
  return op.Return(0);
}

}  // namespace

ulo::ResultCode DisableDefragmenter(State& state) {
  ulo::trace::Operation op("DisableDefragmenter");
  ULO_FAIL_IF(op, state.defragStartType.has_value(), ulo::result::kInvalidState)
      << "Defragmenter state already saved. Probably cleaup was failed.";
  ServiceHandle manager;
  ServiceHandle service;
  ULO_RETURN_IF_FAILED(op, OpenDefragmenterService(manager, service)) << "Could not open defragmenter service";
  std::uint32_t start_type = 0;
  bool running = false;
  ULO_RETURN_IF_FAILED(op, GetServiceState(service, start_type, running))
      << "Could not get defragmenter service state";
  // Saved before anything changes: a crash from here on still leaves the old start type
  // for the cleanup.
  state.defragStartType = static_cast<std::int32_t>(start_type);
  ULO_RETURN_IF_FAILED(op, state.Save()) << "Could not save defragmenter service state";
  // If this fails, the saved start type stays in the state and its file, so a later
  // RestoreDefragmenter still sets it back.
  ULO_RETURN_IF_FAILED(op, SetServiceState(service, platform::SERVICE_DISABLED)) << "Could not set service state";
  return op.Return(0);
}

ulo::ResultCode RestoreDefragmenter(State& state) {
  ulo::trace::Operation op("RestoreDefragmenter");
  if (!state.defragStartType.has_value()) {
    op.Note() << "Defragmenter state not found, nothing to do";
    return op.Return(0);
  }
  ServiceHandle manager;
  ServiceHandle service;
  ULO_RETURN_IF_FAILED(op, OpenDefragmenterService(manager, service)) << "Could not open defragmenter service";
  // A failed restore keeps the saved value for a later cleanup.
  ULO_RETURN_IF_FAILED(op, SetServiceState(service, static_cast<std::uint32_t>(*state.defragStartType)))
      << "Could not restore defragmenter service state";
  // Cleared only after the start type is set back. If the save then fails, the state in memory is
  // already empty while the file still holds the value.
  state.defragStartType.reset();
  ULO_RETURN_IF_FAILED(op, state.Save()) << "Could not delete defragmenter service state";
  return op.Return(0);
}
