#pragma once
// Win32 error numbers and HRESULTs are the error currency of the seam: a call that fails
// sets the calling thread's last error, exactly as the Windows call it stands for does.

#include <cstdint>

namespace platform {

using Win32Error = std::uint32_t;
using HResult = std::int32_t;

// The Win32 error numbers the seam reports (winerror.h values).
inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorInvalidFunction = 1;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorTooManyOpenFiles = 4;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorInvalidData = 13;
inline constexpr Win32Error kErrorOutOfMemory = 14;
inline constexpr Win32Error kErrorInvalidDrive = 15;
inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorWriteProtect = 19;
inline constexpr Win32Error kErrorNotReady = 21;
inline constexpr Win32Error kErrorCrc = 23;
inline constexpr Win32Error kErrorSectorNotFound = 27;
inline constexpr Win32Error kErrorWriteFault = 29;
inline constexpr Win32Error kErrorReadFault = 30;
inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorSharingViolation = 32;
inline constexpr Win32Error kErrorLockViolation = 33;
inline constexpr Win32Error kErrorHandleEof = 38;
inline constexpr Win32Error kErrorHandleDiskFull = 39;
inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorFileExists = 80;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorBrokenPipe = 109;
inline constexpr Win32Error kErrorDiskFull = 112;
inline constexpr Win32Error kErrorCallNotImplemented = 120;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorInvalidName = 123;
inline constexpr Win32Error kErrorModNotFound = 126;
inline constexpr Win32Error kErrorProcNotFound = 127;
inline constexpr Win32Error kErrorDirNotEmpty = 145;
inline constexpr Win32Error kErrorBusy = 170;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorEnvVarNotFound = 203;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorWaitTimeout = 258;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorNotOwner = 288;
inline constexpr Win32Error kErrorOperationAborted = 995;
inline constexpr Win32Error kErrorIoPending = 997;
inline constexpr Win32Error kErrorNoaccess = 998;
inline constexpr Win32Error kErrorInvalidFlags = 1004;
inline constexpr Win32Error kErrorUnrecognizedVolume = 1005;
inline constexpr Win32Error kErrorFileInvalid = 1006;
inline constexpr Win32Error kErrorBadPathname = 161;
inline constexpr Win32Error kErrorServiceDoesNotExist = 1060;
inline constexpr Win32Error kErrorServiceMarkedForDelete = 1072;
inline constexpr Win32Error kErrorInvalidServiceControl = 1052;
inline constexpr Win32Error kErrorServiceNotActive = 1062;
inline constexpr Win32Error kErrorUnrecognizedMedia = 1785;
inline constexpr Win32Error kErrorNotAllAssigned = 1300;
inline constexpr Win32Error kErrorNoSuchPrivilege = 1313;
inline constexpr Win32Error kErrorPrivilegeNotHeld = 1314;
inline constexpr Win32Error kErrorNoToken = 1008;
inline constexpr Win32Error kErrorCancelled = 1223;
inline constexpr Win32Error kErrorInvalidUserBuffer = 1784;
inline constexpr Win32Error kErrorNotFound = 1168;

// Every thread has its own last error, as on Windows.
Win32Error GetLastError() noexcept;
void SetLastError(Win32Error error) noexcept;

// HRESULT_FROM_WIN32: 0 stays 0 (S_OK), anything else becomes 0x8007xxxx.
constexpr HResult HResultFromWin32(Win32Error error) noexcept {
  return error == 0 ? 0
                    : static_cast<HResult>((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005u);

}  // namespace platform
