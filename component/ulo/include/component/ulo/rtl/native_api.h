#pragma once
// Functions of the native layer that the framework and the stream layer call without the
// import table binding them. The table is filled once, before the program's entry point;
// every user tests its entry for null, so a missing function costs one feature only.

#include <cstdint>

namespace ulo {

using NtStatus = std::int32_t;
using NativeHandle = void*;

struct NativeApiTable {
  NtStatus (*NtSuspendProcess)(NativeHandle process) = nullptr;
  NtStatus (*NtResumeProcess)(NativeHandle process) = nullptr;
  NtStatus (*NtQueryInformationProcess)(NativeHandle process, std::uint32_t infoClass, void* info,
                                        std::uint32_t length, std::uint32_t* returnLength) = nullptr;
  NtStatus (*NtSetInformationProcess)(NativeHandle process, std::uint32_t infoClass, void* info,
                                      std::uint32_t length) = nullptr;
  NtStatus (*NtQueryInformationThread)(NativeHandle thread, std::uint32_t infoClass, void* info,
                                       std::uint32_t length, std::uint32_t* returnLength) = nullptr;
  NtStatus (*NtSetInformationThread)(NativeHandle thread, std::uint32_t infoClass, void* info,
                                     std::uint32_t length) = nullptr;
  NtStatus (*NtCompareTokens)(NativeHandle first, NativeHandle second, std::uint8_t* equal) = nullptr;
  NtStatus (*NtQueryObject)(NativeHandle object, std::uint32_t infoClass, void* info,
                            std::uint32_t length, std::uint32_t* returnLength) = nullptr;
  NtStatus (*NtQueryInformationFile)(NativeHandle file, void* ioStatus, void* info,
                                     std::uint32_t length, std::uint32_t infoClass) = nullptr;
  NtStatus (*NtQueryDirectoryFile)(NativeHandle file, NativeHandle event, void* apcRoutine,
                                   void* apcContext, void* ioStatus, void* info,
                                   std::uint32_t length, std::uint32_t infoClass,
                                   std::uint8_t returnSingleEntry, void* fileName,
                                   std::uint8_t restartScan) = nullptr;
  NtStatus (*NtSetInformationFile)(NativeHandle file, void* ioStatus, void* info,
                                   std::uint32_t length, std::uint32_t infoClass) = nullptr;
  std::uint32_t (*RtlNtStatusToDosError)(NtStatus status) = nullptr;
  // Stores up to framesToCapture return addresses of the caller's callers, after skipping
  // framesToSkip of them (frame 0 is the caller itself); returns how many were stored.
  std::uint16_t (*RtlCaptureStackBackTrace)(std::uint32_t framesToSkip,
                                            std::uint32_t framesToCapture, void** backTrace,
                                            std::uint32_t* backTraceHash) = nullptr;
};

// The table, resolved on first use (a static initialiser makes that first use happen before
// the program's entry point, while only one thread exists).
const NativeApiTable& GetNativeApiTable() noexcept;

}  // namespace ulo
