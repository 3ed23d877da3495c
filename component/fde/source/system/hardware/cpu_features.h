#pragma once
// The "[CPU features]" section: the processor's vendor, the features the pre-boot
// environment relies on (SSE2, SSE3, AES, NX), its brand text and a dump of every CPUID leaf.

#include <cstdint>
#include <functional>

#include "system/wide_text_stream.h"

namespace fde::system {

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// "0x" and exactly eight lower-case hexadecimal digits.
void WriteHex32(WideTextStream& stream, std::uint32_t value);

// Reads the processor this thread runs on.
void LogCpuFeatures(WideTextStream& stream);

namespace detail {
// The section from any source of CPUID answers (sub-leaf 0); lets a test play a processor.
using CpuidReader = std::function<CpuidRegisters(std::uint32_t leaf)>;
void LogCpuFeatures(WideTextStream& stream, const CpuidReader& cpuid);
}  // namespace detail

}  // namespace fde::system
