#pragma once
// Service control manager of the simulated machine: the services, their start types and
// states come from the description's "services" array; changes are written back.

#include "platform/error.h"

#include <cstdint>

namespace platform {

struct ServiceHandleObject;
using SC_HANDLE = ServiceHandleObject*;

inline constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr std::uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr std::uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr std::uint32_t SERVICE_START = 0x0010;
inline constexpr std::uint32_t SERVICE_STOP = 0x0020;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr std::uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFFu;
inline constexpr std::uint32_t SERVICE_BOOT_START = 0;
inline constexpr std::uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr std::uint32_t SC_STATUS_PROCESS_INFO = 0;


// The record QueryServiceConfigW writes at the start of the caller's buffer; the strings it
// points to follow it inside the same buffer.
struct QUERY_SERVICE_CONFIGW {
  std::uint32_t dwServiceType;
  std::uint32_t dwStartType;
  std::uint32_t dwErrorControl;
  char16_t* lpBinaryPathName;
  char16_t* lpLoadOrderGroup;
  std::uint32_t dwTagId;
  char16_t* lpDependencies;  // double-NUL-terminated list
  char16_t* lpServiceStartName;
  char16_t* lpDisplayName;
};

struct SERVICE_STATUS {
  std::uint32_t dwServiceType;
  std::uint32_t dwCurrentState;
  std::uint32_t dwControlsAccepted;
  std::uint32_t dwWin32ExitCode;
  std::uint32_t dwServiceSpecificExitCode;
  std::uint32_t dwCheckPoint;
  std::uint32_t dwWaitHint;
};

struct SERVICE_STATUS_PROCESS {
  std::uint32_t dwServiceType;
  std::uint32_t dwCurrentState;
  std::uint32_t dwControlsAccepted;
  std::uint32_t dwWin32ExitCode;
  std::uint32_t dwServiceSpecificExitCode;
  std::uint32_t dwCheckPoint;
  std::uint32_t dwWaitHint;
  std::uint32_t dwProcessId;
  std::uint32_t dwServiceFlags;
};

// Calls set the last error and return null/false on failure, as on Windows.
SC_HANDLE OpenSCManagerW(const char16_t* machine_name, const char16_t* database_name,
                         std::uint32_t desired_access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* service_name,
                       std::uint32_t desired_access);
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* service_name, std::uint32_t desired_access);
bool CloseServiceHandle(SC_HANDLE handle);

// Buffer protocol: a buffer smaller than the record with its strings fails with
// ERROR_INSUFFICIENT_BUFFER and the size needed in *bytes_needed.
bool QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config,
                         std::uint32_t buffer_size, std::uint32_t* bytes_needed);
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
bool QueryServiceStatusEx(SC_HANDLE service, std::uint32_t info_level, std::uint8_t* buffer,
                          std::uint32_t buffer_size, std::uint32_t* bytes_needed);
bool ChangeServiceConfigW(SC_HANDLE service, std::uint32_t service_type, std::uint32_t start_type,
                          std::uint32_t error_control, const char16_t* binary_path_name,
                          const char16_t* load_order_group, std::uint32_t* tag_id,
                          const char16_t* dependencies, const char16_t* service_start_name,
                          const char16_t* password, const char16_t* display_name);
// Stopping takes effect at once (the simulated service has no stop-pending phase).
bool ControlService(SC_HANDLE service, std::uint32_t control, SERVICE_STATUS* status);
bool StartServiceW(SC_HANDLE service, std::uint32_t argument_count, const char16_t** arguments);

}  // namespace platform
