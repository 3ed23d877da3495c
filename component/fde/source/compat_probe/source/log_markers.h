#pragma once
// Run markers in the trace log. The log is appended to by every run, so each run frames its
// part with a BEGIN line and an END line; the END line carries the first four bytes of a
// SHA-1 over a fixed constant and the whole log up to it, so that whoever knows the
// constant can tell that the log was not edited.

#include <array>
#include <cstdint>
#include <string>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

// Fed to the digest before the log's bytes. Every build that is to produce comparable
// digests, and every checker of them, uses these 16 bytes.
inline constexpr std::array<std::uint8_t, 16> kTraceDigestConstant = {
    0x5A, 0x1F, 0xC3, 0x7E, 0x92, 0x04, 0xB8, 0x6D, 0xE1, 0x33, 0x48, 0xA7, 0x0C, 0xF5, 0x29, 0x9B};

using TraceDigest = std::array<std::uint8_t, 20>;

// SHA-1 over the constant and the trace file as it is now. The file is opened for reading,
// sharing read and write (the tracer keeps its own handle), created when missing.
ulo::ResultCode CalculateTraceDigest(const ulo::types::wstring_t& trace_file_path, TraceDigest& digest);

// The first four digest bytes as eight upper-case hexadecimal digits, or "XXXXXXXX" (with a
// failure note) when the log cannot be read.
std::string CalculateTraceDigestWrapper(const ulo::types::wstring_t& trace_file_path);

class LogMarkers {
 public:
  // Writes "========== BEGIN PRECHECK LOG ==========".
  explicit LogMarkers(ulo::types::wstring_t trace_file_path);
  LogMarkers(const LogMarkers&) = delete;
  LogMarkers& operator=(const LogMarkers&) = delete;

  // Writes "========== END PRECHECK LOG " + digest + " ==========" the first time; later
  // calls write nothing. Always 0.
  ulo::ResultCode End();

 private:
  ulo::types::wstring_t trace_file_path_;
  bool ended_ = false;
};
