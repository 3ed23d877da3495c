/*
 * Simulates the Windows service control manager over the "services" array of the machine
 * description. OpenSCManagerW returns a manager handle, and OpenServiceW or OpenServiceA use it to
 * return a service handle recording the service's stored name and the requested access. Handles
 * are heap objects registered in one global set. Each service operation acquires the machine and
 * resolves the handle through ServiceFor, which checks the needed right and finds the service by
 * name; fields are then read as numbers or text with defaults. Operations that change a service
 * write new text into the tree and call Save to persist the description.
 */
#include "platform/service.h"

#include "platform/machine.h"
#include "sim/system_state.h"
#include "sim/text.h"
#include "sim/validators.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace platform {

// Both kinds of handle share this type; service_name stays empty for manager handles.
struct ServiceHandleObject {
  bool is_manager = false;
  std::string service_name;  // as stored in the description
  std::uint32_t access = 0;
};

namespace {

using sim::Tree;

// A handle is valid exactly while its pointer is in handles; closing removes and deletes it under
// the same mutex Resolve takes.
struct HandleTable {
  std::mutex mutex;
  std::set<ServiceHandleObject*> handles;
};
HandleTable& Handles() {
  static HandleTable table;
  return table;
}

bool Fail(Win32Error error) {
  SetLastError(error);
  return false;
}

// The table owns the new object until CloseServiceHandle deletes it.
SC_HANDLE NewHandle(ServiceHandleObject object) {
  auto* handle = new ServiceHandleObject(std::move(object));
  std::lock_guard lock(Handles().mutex);
  Handles().handles.insert(handle);
  return handle;
}

// Copies the object under the lock so callers can use its fields after unlocking; unknown or
// closed handles give false without being dereferenced.
bool Resolve(SC_HANDLE handle, ServiceHandleObject& out) {
  std::lock_guard lock(Handles().mutex);
  if (Handles().handles.count(handle) == 0) return false;
  out = *handle;
  return true;
}

// Null when the description has no "services" section or no matching entry.
Tree* FindService(Tree& description, const std::string& name) {
  Tree* services = sim::Child(description, "services");
  return services == nullptr ? nullptr : sim::FindNamed(*services, name);
}

// The service behind a handle that must carry the access right; sets the last error.
Tree* ServiceFor(sim::MachineRef& machine, SC_HANDLE handle, std::uint32_t right) {
  // A manager handle where a service handle is expected fails as ERROR_INVALID_HANDLE.
  ServiceHandleObject object;
  if (!Resolve(handle, object) || object.is_manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Every bit of right must be present, not just one of them.
  if ((object.access & right) != right) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The pointer is into the machine tree and valid only while machine is held; a service gone from
  // the description since open reports ERROR_SERVICE_MARKED_FOR_DELETE.
  Tree* service = FindService(machine->Tree(), object.service_name);
  if (service == nullptr) SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
  return service;
}

// Missing fields use fallback; values wider than 32 bits are truncated by the cast.
std::uint32_t Field(const Tree& service, const std::string& key, std::uint32_t fallback) {
  return static_cast<std::uint32_t>(sim::GetUnsigned(service, key, fallback));
}

// Only state and type come from the description, type defaulting to 0x20; exit codes, checkpoint
// and wait hint are always 0.
void FillStatus(const Tree& service, SERVICE_STATUS* status) {
  const std::uint32_t state = Field(service, "state", SERVICE_STOPPED);
  status->dwServiceType = Field(service, "type", 0x20);
  status->dwCurrentState = state;
  // Only a running service reports that it accepts stop.
  status->dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status->dwWin32ExitCode = 0;
  status->dwServiceSpecificExitCode = 0;
  status->dwCheckPoint = 0;
  status->dwWaitHint = 0;
}

// The in-memory tree already holds the change when Save fails; only the result differs.
bool Save(sim::MachineRef& machine) {
  return machine->Save() ? true : Fail(ERROR_WRITE_FAULT);
}

// Checks run in order: machine, manager handle, name, existence, then rights, so an unknown
// service is reported even to a caller lacking rights.
SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name, std::uint32_t access) {
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  ServiceHandleObject object;
  if (!Resolve(manager, object) || !object.is_manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Names must be 1 to 256 bytes of UTF-8 with no slash or backslash.
  if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  Tree* service = FindService(machine->Tree(), name);
  if (service == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Requesting any right in this mask needs administrator; query-only access does not.
  constexpr std::uint32_t kWriteRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP |
                                         0x00010000 /*DELETE*/ | 0x00040000 | 0x00080000;
  if ((access & kWriteRights) != 0 && !sim::IsAdministrator(machine->Tree())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(ServiceHandleObject{false, sim::GetText(*service, "name"), access});
}

}  // namespace

SC_HANDLE OpenSCManagerW(const char16_t* machine_name, const char16_t* database_name,
                         std::uint32_t desired_access) {
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  if (sim::Utf16Length(machine_name) != 0) {
    // Only the local machine is simulated.
    SetLastError(1722 /*RPC_S_SERVER_UNAVAILABLE*/);
    return nullptr;
  }
  // An empty database name is accepted as the default database.
  const std::u16string database = sim::FromPointer(database_name);
  if (!database.empty() && database != u"ServicesActive") {
    SetLastError(1065 /*ERROR_DATABASE_DOES_NOT_EXIST*/);
    return nullptr;
  }
  const std::uint32_t kNonAdminRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                        0x0010 /*QUERY_LOCK_STATUS*/ | 0x00020000 /*READ_CONTROL*/;
  // Any bit outside kNonAdminRights is denied unless the machine says administrator;
  // SC_MANAGER_CONNECT alone always passes.
  if ((desired_access & ~kNonAdminRights) != 0 && !sim::IsAdministrator(machine->Tree())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Manager handles carry no service name, and ServiceFor rejects them for service operations.
  return NewHandle(ServiceHandleObject{true, {}, desired_access});
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* service_name,
                       std::uint32_t desired_access) {
  return OpenService(manager, sim::ToUtf8(sim::FromPointer(service_name)), desired_access);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* service_name, std::uint32_t desired_access) {
  // A null name becomes empty and fails with ERROR_INVALID_NAME in OpenService.
  return OpenService(manager, service_name == nullptr ? std::string() : service_name,
                     desired_access);
}

bool CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(Handles().mutex);
  // Erasing before delete, under the lock, makes a second close report ERROR_INVALID_HANDLE
  // instead of deleting again.
  if (Handles().handles.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  delete handle;
  return true;
}

bool QueryServiceConfigW(SC_HANDLE service_handle, QUERY_SERVICE_CONFIGW* config,
                         std::uint32_t buffer_size, std::uint32_t* bytes_needed) {
  auto machine = sim::AcquireMachine();
  if (!machine) return Fail(ERROR_NOT_READY);
  Tree* service = ServiceFor(machine, service_handle, SERVICE_QUERY_CONFIG);
  if (service == nullptr) return false;
  // The handle is checked first, so a bad handle is reported even when bytes_needed is null.
  if (bytes_needed == nullptr) return Fail(ERROR_INVALID_ADDRESS);

  // Builds a double-terminated list: each entry ends in a zero unit and one more closes it, so
  // ["A","B"] gives A, 0, B, 0, 0, and no dependencies gives a single zero unit.
  std::u16string dependencies;
  if (const Tree* list = sim::Child(*service, "dependencies")) {
    for (const auto& [k, item] : *list) dependencies += sim::ToUtf16(item.data()) + u'\0';
  }
  dependencies += u'\0';
  const std::u16string strings[] = {sim::ToUtf16(sim::GetText(*service, "binaryPath")),
                                    sim::ToUtf16(sim::GetText(*service, "loadOrderGroup")),
                                    dependencies,
                                    sim::ToUtf16(sim::GetText(*service, "startName", "LocalSystem")),
                                    sim::ToUtf16(sim::GetText(*service, "displayName"))};
  // The struct plus every string with its terminator; the dependency list already holds its own,
  // hence no extra unit at index 2. Binary path "x", empty group, no dependencies, default start
  // name and empty display name need sizeof(QUERY_SERVICE_CONFIGW) + (2 + 1 + 1 + 12 + 1) * 2
  // bytes.
  std::size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
  for (std::size_t i = 0; i < 5; ++i) {
    needed += (strings[i].size() + (i == 2 ? 0 : 1)) * sizeof(char16_t);
  }
  // bytes_needed is set on both paths, so a first call with a null buffer returns the size to
  // allocate.
  if (config == nullptr || buffer_size < needed) {
    *bytes_needed = static_cast<std::uint32_t>(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // Strings are packed right after the struct in the caller's buffer and the struct's pointers aim
  // at them, so they live exactly as long as that buffer.
  auto* cursor = reinterpret_cast<char16_t*>(reinterpret_cast<std::uint8_t*>(config) +
                                             sizeof(QUERY_SERVICE_CONFIGW));
  char16_t* placed[5];
  for (std::size_t i = 0; i < 5; ++i) {
    placed[i] = cursor;
    std::memcpy(cursor, strings[i].data(), strings[i].size() * sizeof(char16_t));
    cursor += strings[i].size();
    if (i != 2) *cursor++ = 0;
  }
  config->dwServiceType = Field(*service, "type", 0x20);
  // Missing fields fall back to demand start, error control 1 and tag 0.
  config->dwStartType = Field(*service, "startType", SERVICE_DEMAND_START);
  config->dwErrorControl = Field(*service, "errorControl", 1);
  config->lpBinaryPathName = placed[0];
  config->lpLoadOrderGroup = placed[1];
  config->dwTagId = Field(*service, "tagId", 0);
  config->lpDependencies = placed[2];
  config->lpServiceStartName = placed[3];
  config->lpDisplayName = placed[4];
  *bytes_needed = static_cast<std::uint32_t>(needed);
  return true;
}

bool QueryServiceStatus(SC_HANDLE service_handle, SERVICE_STATUS* status) {
  auto machine = sim::AcquireMachine();
  if (!machine) return Fail(ERROR_NOT_READY);
  Tree* service = ServiceFor(machine, service_handle, SERVICE_QUERY_STATUS);
  if (service == nullptr) return false;
  // status is checked after the handle, so handle and access errors take precedence.
  if (status == nullptr) return Fail(ERROR_INVALID_ADDRESS);
  FillStatus(*service, status);
  return true;
}

bool QueryServiceStatusEx(SC_HANDLE service_handle, std::uint32_t info_level, std::uint8_t* buffer,
                          std::uint32_t buffer_size, std::uint32_t* bytes_needed) {
  auto machine = sim::AcquireMachine();
  if (!machine) return Fail(ERROR_NOT_READY);
  Tree* service = ServiceFor(machine, service_handle, SERVICE_QUERY_STATUS);
  if (service == nullptr) return false;
  // Only SC_STATUS_PROCESS_INFO is supported; bytes_needed is set before the size check so a
  // caller can probe with a null buffer.
  if (info_level != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (bytes_needed == nullptr) return Fail(ERROR_INVALID_ADDRESS);
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  SERVICE_STATUS plain{};
  FillStatus(*service, &plain);
  // processId is reported only for a running service, 1234 when the field is absent.
  SERVICE_STATUS_PROCESS full{plain.dwServiceType,
                              plain.dwCurrentState,
                              plain.dwControlsAccepted,
                              plain.dwWin32ExitCode,
                              plain.dwServiceSpecificExitCode,
                              plain.dwCheckPoint,
                              plain.dwWaitHint,
                              plain.dwCurrentState == SERVICE_RUNNING
                                  ? Field(*service, "processId", 1234)
                                  : 0,
                              0};
  std::memcpy(buffer, &full, sizeof(full));
  return true;
}

bool ChangeServiceConfigW(SC_HANDLE service_handle, std::uint32_t service_type,
                          std::uint32_t start_type, std::uint32_t error_control,
                          const char16_t* binary_path_name, const char16_t* load_order_group,
                          std::uint32_t* tag_id, const char16_t* dependencies,
                          const char16_t* service_start_name, const char16_t* password,
                          const char16_t* display_name) {
  (void)tag_id, (void)password;
  auto machine = sim::AcquireMachine();
  if (!machine) return Fail(ERROR_NOT_READY);
  Tree* service = ServiceFor(machine, service_handle, SERVICE_CHANGE_CONFIG);
  if (service == nullptr) return false;
  // Every check runs before the first write, so a rejected call leaves the service unchanged;
  // service_type itself is not range-checked.
  if (start_type != SERVICE_NO_CHANGE && start_type > SERVICE_DISABLED) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (error_control != SERVICE_NO_CHANGE && error_control > 3) return Fail(ERROR_INVALID_PARAMETER);
  if (service_type != SERVICE_NO_CHANGE) sim::PutText(*service, "type", std::to_string(service_type));
  if (start_type != SERVICE_NO_CHANGE) sim::PutText(*service, "startType", std::to_string(start_type));
  if (error_control != SERVICE_NO_CHANGE) {
    sim::PutText(*service, "errorControl", std::to_string(error_control));
  }
  // A null pointer leaves its field unchanged, while an empty string overwrites it with empty
  // text.
  auto put_text = [&](const char* key, const char16_t* text) {
    if (text != nullptr) sim::PutText(*service, key, sim::ToUtf8(sim::FromPointer(text)));
  };
  put_text("binaryPath", binary_path_name);
  put_text("loadOrderGroup", load_order_group);
  put_text("startName", service_start_name);
  put_text("displayName", display_name);
  if (dependencies != nullptr) {
    Tree list;
    // Walks the double-terminated list string by string: A, 0, B, 0, 0 gives items A and B, and a
    // list starting with a zero unit gives an empty array.
    for (const char16_t* p = dependencies; *p != 0; p += sim::Utf16Length(p) + 1) {
      Tree item;
      item.data() = sim::ToUtf8(sim::FromPointer(p));
      sim::PushBack(list, item);
    }
    // The old list is removed first so the new one replaces it rather than adding a second child;
    // the '\0' separator keeps "dependencies" a literal key.
    service->erase("dependencies");
    service->add_child(Tree::path_type("dependencies", '\0'), list);
  }
  // Changes are already in the tree before Save, so they stay in memory even if saving fails.
  return Save(machine);
}

bool ControlService(SC_HANDLE service_handle, std::uint32_t control, SERVICE_STATUS* status) {
  auto machine = sim::AcquireMachine();
  if (!machine) return Fail(ERROR_NOT_READY);
  // Stop needs SERVICE_STOP, interrogate 0x0080 and every other control 0x0100, so an unsupported
  // control must pass that right check before reaching ERROR_INVALID_SERVICE_CONTROL.
  const std::uint32_t right = control == SERVICE_CONTROL_STOP ? SERVICE_STOP
                              : control == SERVICE_CONTROL_INTERROGATE ? 0x0080u
                                                                       : 0x0100u;
  Tree* service = ServiceFor(machine, service_handle, right);
  if (service == nullptr) return false;
  if (status == nullptr) return Fail(ERROR_INVALID_ADDRESS);
  const std::uint32_t state = Field(*service, "state", SERVICE_STOPPED);
  if (control == SERVICE_CONTROL_STOP) {
    // Stopping a service that is not running still fills status with its current state before
    // failing.
    if (state != SERVICE_RUNNING) {
      FillStatus(*service, status);
      return Fail(ERROR_SERVICE_NOT_ACTIVE);
    }
    sim::PutText(*service, "state", std::to_string(SERVICE_STOPPED));
    // Filled after the state change, so the caller sees the service as stopped.
    FillStatus(*service, status);
    return Save(machine);
  }
  if (control == SERVICE_CONTROL_INTERROGATE) {
    FillStatus(*service, status);
    // Interrogate fills status either way but succeeds only for a running service.
    return state == SERVICE_RUNNING ? true : Fail(ERROR_SERVICE_NOT_ACTIVE);
  }
  return Fail(ERROR_INVALID_SERVICE_CONTROL);
}

// The argument count and vector are ignored.
bool StartServiceW(SC_HANDLE service_handle, std::uint32_t, const char16_t**) {
  auto machine = sim::AcquireMachine();
  if (!machine) return Fail(ERROR_NOT_READY);
  Tree* service = ServiceFor(machine, service_handle, SERVICE_START);
  if (service == nullptr) return false;
  // Checked first, so a disabled service reports ERROR_SERVICE_DISABLED even when marked running.
  if (Field(*service, "startType", SERVICE_DEMAND_START) == SERVICE_DISABLED) {
    return Fail(ERROR_SERVICE_DISABLED);
  }
  if (Field(*service, "state", SERVICE_STOPPED) == SERVICE_RUNNING) {
    return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  }
  // The service moves straight to running with no pending state.
  sim::PutText(*service, "state", std::to_string(SERVICE_RUNNING));
  return Save(machine);
}

namespace sim {

// Returns an empty string when the section is absent or valid, otherwise the first problem found
// with a path such as "services[0].startType".
std::string ValidateServicesSection(const Description& description) {
  const Tree* services = Child(description, "services");
  if (services == nullptr) return {};
  std::size_t index = 0;
  for (const auto& [k, service] : *services) {
    const std::string where = "services[" + std::to_string(index++) + "]";
    if (GetText(service, "name").empty()) return where + ".name: missing";
    for (const char* key : {"type", "startType", "errorControl", "state", "tagId", "processId"}) {
      // A present field that does not parse as unsigned fails here, so the range checks below see
      // only parsed numbers or defaults.
      if (const Tree* field = Child(service, key); field != nullptr && !ParseUnsigned(field->data())) {
        return where + "." + key + ": expected a number, got '" + field->data() + "'";
      }
    }
    // A missing startType counts as 3 and a missing state as 1, both inside the allowed ranges.
    if (GetUnsigned(service, "startType", 3) > SERVICE_DISABLED) {
      return where + ".startType: must be 0 to 4";
    }
    const auto state = GetUnsigned(service, "state", 1);
    if (state < 1 || state > 7) return where + ".state: must be 1 to 7";
  }
  return {};
}

}  // namespace sim
}  // namespace platform
