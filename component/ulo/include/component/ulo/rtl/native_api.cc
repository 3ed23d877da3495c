#include "component/ulo/rtl/native_api.h"

#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace ulo {
namespace {

// The stack walker over the C library's backtrace(). backtrace() reports this function
// itself as frame 0, so it is skipped on top of what the caller asks for.
[[gnu::noinline]] std::uint16_t CaptureStackBackTrace(std::uint32_t framesToSkip,
                                                      std::uint32_t framesToCapture,
                                                      void** backTrace,
                                                      std::uint32_t* backTraceHash) {
  constexpr std::uint32_t kMaxFrames = 256;
  if (backTrace == nullptr || framesToCapture == 0 || framesToSkip >= kMaxFrames - 1) return 0;
  std::array<void*, kMaxFrames> frames{};
  const std::uint32_t wanted = std::min<std::uint32_t>(kMaxFrames, framesToSkip + 1 + framesToCapture);
  const int got = backtrace(frames.data(), static_cast<int>(wanted));
  const std::uint32_t first = framesToSkip + 1;
  if (got <= 0 || static_cast<std::uint32_t>(got) <= first) return 0;
  const std::uint32_t count = std::min(static_cast<std::uint32_t>(got) - first, framesToCapture);
  std::uint32_t hash = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    backTrace[i] = frames[first + i];
    hash += static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frames[first + i]));
  }
  if (backTraceHash != nullptr) *backTraceHash = hash;
  return static_cast<std::uint16_t>(count);
}

// Names resolved to functions of this platform that do the same job. A name missing here
// stays null and its users skip the feature.
struct PortableEquivalent {
  std::string_view name;
  void (*assign)(NativeApiTable&);
};

constexpr PortableEquivalent kPortableEquivalents[] = {
    {"RtlCaptureStackBackTrace",
     [](NativeApiTable& table) { table.RtlCaptureStackBackTrace = &CaptureStackBackTrace; }},
};

constexpr std::string_view kNativeNames[] = {
    "NtSuspendProcess",       "NtResumeProcess",       "NtQueryInformationProcess",
    "NtSetInformationProcess", "NtQueryInformationThread", "NtSetInformationThread",
    "NtCompareTokens",        "NtQueryObject",         "NtQueryInformationFile",
    "NtQueryDirectoryFile",   "NtSetInformationFile",  "RtlNtStatusToDosError",
    "RtlCaptureStackBackTrace",
};

NativeApiTable ResolveNativeApiTable() {
  NativeApiTable table;
  for (std::string_view name : kNativeNames) {
    for (const auto& equivalent : kPortableEquivalents) {
      if (equivalent.name == name) equivalent.assign(table);
    }
  }
  return table;
}

// Resolves the table during static initialisation, before any other thread exists.
[[maybe_unused]] const NativeApiTable& gResolvedAtStartUp = GetNativeApiTable();

}  // namespace

const NativeApiTable& GetNativeApiTable() noexcept {
  static const NativeApiTable table = ResolveNativeApiTable();
  return table;
}

}  // namespace ulo
