/*
 * Win32 error numbers and HRESULT codes under their Windows names, plus the per-thread last error
 * that every failing seam call sets. Error numbers are 32-bit unsigned and HRESULTs signed, so
 * failure HRESULTs, whose top bit is set, read as negative; HRESULT_FROM_WIN32 links the two
 * families. Constants are grouped by the area that added them rather than by value, so a number's
 * absence from one block says nothing about the others.
 */
#pragma once
// Win32 error numbers and HRESULTs are the error currency of the seam: a call that fails
// sets the calling thread's last error, exactly as the Windows call it stands for does.

#include <cstdint>

namespace platform {

using Win32Error = std::uint32_t;
using HResult = std::int32_t;

// The Win32 error numbers the seam reports, under their Windows names, so that code
// above the seam reads like the calls it stands for.
inline constexpr Win32Error ERROR_SUCCESS = 0;
// Device hooks answer any control code missing from their table with this error.
inline constexpr Win32Error ERROR_INVALID_FUNCTION = 1;
inline constexpr Win32Error ERROR_FILE_NOT_FOUND = 2;
inline constexpr Win32Error ERROR_PATH_NOT_FOUND = 3;
inline constexpr Win32Error ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr Win32Error ERROR_ACCESS_DENIED = 5;
inline constexpr Win32Error ERROR_INVALID_HANDLE = 6;
inline constexpr Win32Error ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Win32Error ERROR_INVALID_DATA = 13;
inline constexpr Win32Error ERROR_OUT_OF_MEMORY = 14;
inline constexpr Win32Error ERROR_INVALID_DRIVE = 15;
inline constexpr Win32Error ERROR_NO_MORE_FILES = 18;
inline constexpr Win32Error ERROR_WRITE_PROTECT = 19;
// Handles still open on disks or volumes after DetachStorage fail with this.
inline constexpr Win32Error ERROR_NOT_READY = 21;
inline constexpr Win32Error ERROR_CRC = 23;
inline constexpr Win32Error ERROR_SECTOR_NOT_FOUND = 27;
inline constexpr Win32Error ERROR_WRITE_FAULT = 29;
inline constexpr Win32Error ERROR_READ_FAULT = 30;
inline constexpr Win32Error ERROR_GEN_FAILURE = 31;
// CreateFileW reports this when an open conflicts with the access or share mode of another open of
// the same file in this process.
inline constexpr Win32Error ERROR_SHARING_VIOLATION = 32;
inline constexpr Win32Error ERROR_LOCK_VIOLATION = 33;
inline constexpr Win32Error ERROR_HANDLE_EOF = 38;
inline constexpr Win32Error ERROR_HANDLE_DISK_FULL = 39;
inline constexpr Win32Error ERROR_NOT_SUPPORTED = 50;
inline constexpr Win32Error ERROR_FILE_EXISTS = 80;
// Refused flags such as FILE_FLAG_OVERLAPPED, and environment names that are empty or hold '='
// after the first unit, fail with this.
inline constexpr Win32Error ERROR_INVALID_PARAMETER = 87;
inline constexpr Win32Error ERROR_BROKEN_PIPE = 109;
inline constexpr Win32Error ERROR_DISK_FULL = 112;
inline constexpr Win32Error ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr Win32Error ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr Win32Error ERROR_INVALID_NAME = 123;
inline constexpr Win32Error ERROR_MOD_NOT_FOUND = 126;
inline constexpr Win32Error ERROR_PROC_NOT_FOUND = 127;
inline constexpr Win32Error ERROR_DIR_NOT_EMPTY = 145;
inline constexpr Win32Error ERROR_BUSY = 170;
inline constexpr Win32Error ERROR_ALREADY_EXISTS = 183;
// GetEnvironmentVariableW returns 0 and sets this for a missing variable; an empty variable also
// returns 0, so only the last error tells the two apart.
inline constexpr Win32Error ERROR_ENVVAR_NOT_FOUND = 203;
// The measuring protocol of CryptStringToBinaryA and CryptDecodeObject fails with this when the
// buffer is too small, still giving the needed size.
inline constexpr Win32Error ERROR_MORE_DATA = 234;
inline constexpr Win32Error ERROR_WAIT_TIMEOUT = 258;
inline constexpr Win32Error ERROR_NO_MORE_ITEMS = 259;
inline constexpr Win32Error ERROR_NOT_OWNER = 288;
inline constexpr Win32Error ERROR_OPERATION_ABORTED = 995;
inline constexpr Win32Error ERROR_IO_PENDING = 997;
inline constexpr Win32Error ERROR_NOACCESS = 998;
inline constexpr Win32Error ERROR_INVALID_FLAGS = 1004;
inline constexpr Win32Error ERROR_UNRECOGNIZED_VOLUME = 1005;
inline constexpr Win32Error ERROR_FILE_INVALID = 1006;
inline constexpr Win32Error ERROR_BAD_PATHNAME = 161;
inline constexpr Win32Error ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr Win32Error ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr Win32Error ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr Win32Error ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr Win32Error ERROR_UNRECOGNIZED_MEDIA = 1785;
inline constexpr Win32Error ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr Win32Error ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr Win32Error ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr Win32Error ERROR_NO_TOKEN = 1008;
inline constexpr Win32Error ERROR_CANCELLED = 1223;
inline constexpr Win32Error ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr Win32Error ERROR_NOT_FOUND = 1168;
inline constexpr Win32Error ERROR_DATATYPE_MISMATCH = 1629;

// Every thread has its own last error, as on Windows.
Win32Error GetLastError() noexcept;
// Only the calling thread's value changes; another thread's last error is untouched.
void SetLastError(Win32Error error) noexcept;

// HRESULT_FROM_WIN32: 0 stays 0 (S_OK), anything else becomes 0x8007xxxx.
constexpr HResult HRESULT_FROM_WIN32(Win32Error error) noexcept {
  // For example ERROR_ACCESS_DENIED (5) gives 0x80070005, the same value as E_ACCESSDENIED, and
  // ERROR_INVALID_PARAMETER (87, 0x57) gives 0x80070057, equal to E_INVALIDARG. Only the low 16
  // bits survive, so a value that is already an HRESULT, such as 0x80093102, turns into
  // 0x80073102.
  return error == 0 ? 0
                    : static_cast<HResult>((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr HResult S_OK = 0;
// S_FALSE is a success code: CoInitializeEx returns it for each repeat call with the same model,
// and each such call still needs its CoUninitialize.
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001u);
// CertCreateCertificateContext reports this for an encoding type without X509_ASN_ENCODING.
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003u);
inline constexpr HResult E_ACCESSDENIED = static_cast<HResult>(0x80070005u);

}  // namespace platform

// Appended for files, paths and modules.
namespace platform {
inline constexpr Win32Error ERROR_NOT_SAME_DEVICE = 17;
inline constexpr Win32Error ERROR_BAD_NETPATH = 53;
inline constexpr Win32Error ERROR_NEGATIVE_SEEK = 131;
inline constexpr Win32Error ERROR_BAD_EXE_FORMAT = 193;
inline constexpr Win32Error ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr Win32Error ERROR_DIRECTORY = 267;
inline constexpr Win32Error ERROR_TOO_MANY_POSTS = 298;
}  // namespace platform

// Appended for volumes and disks.
namespace platform {
inline constexpr Win32Error ERROR_NOT_LOCKED = 158;
inline constexpr Win32Error ERROR_NOT_A_REPARSE_POINT = 4390;
}  // namespace platform

// Appended for the simulated machine's registry, services, identity and windows.
namespace platform {
inline constexpr Win32Error ERROR_KEY_DELETED = 1018;
inline constexpr Win32Error ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr Win32Error ERROR_SERVICE_DISABLED = 1058;
inline constexpr Win32Error ERROR_INVALID_LEVEL = 124;
inline constexpr Win32Error ERROR_INVALID_ADDRESS = 487;
inline constexpr Win32Error ERROR_BUFFER_OVERFLOW = 111;
inline constexpr Win32Error ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr Win32Error ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr Win32Error ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
}  // namespace platform

// Appended for version resources.
namespace platform {
inline constexpr Win32Error ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr Win32Error ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
}  // namespace platform
