/*
 * Logs what CPUID reports: the vendor, a few feature bits and the brand string, then a raw dump of
 * every standard and extended leaf up to the largest the processor names. The public
 * LogCpuFeatures hands the real reader to detail::LogCpuFeatures, which works with any
 * CpuidReader, so the same logic runs on given register values. On targets other than x86,
 * ReadCpuid returns the registers as default-constructed.
 */
#include "system/hardware/cpu_features.h"

#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace fde::system {
namespace {

CpuidRegisters ReadCpuid(std::uint32_t leaf) {
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  // Subleaf 0 is always passed in ECX, so leaves with subleaves show only their first.
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

void AppendRegisterText(std::u16string& text, std::uint32_t value) {
  // Each register carries four characters, least significant byte first.
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char16_t>((value >> (8 * i)) & 0xFF));
}

const char* Bit(std::uint32_t value, int bit) { return ((value >> bit) & 1u) != 0 ? "1" : "0"; }

void WriteLeafLine(WideTextStream& stream, const CpuidRegisters& r) {
  stream << "]\tEAX: ";
  WriteHex32(stream, r.eax);
  stream << ",\tEBX: ";
  WriteHex32(stream, r.ebx);
  stream << ",\tECX: ";
  WriteHex32(stream, r.ecx);
  stream << ",\tEDX: ";
  WriteHex32(stream, r.edx);
  stream << "\r\n";
}

}  // namespace

void WriteHex32(WideTextStream& stream, std::uint32_t value) { stream << LowerHex(value, 8); }

void LogCpuFeatures(WideTextStream& stream) { detail::LogCpuFeatures(stream, ReadCpuid); }

namespace detail {

void LogCpuFeatures(WideTextStream& stream, const CpuidReader& cpuid) {
  stream << "[CPU features]\r\n\r\n";
  const CpuidRegisters leaf0 = cpuid(0);
  std::u16string vendor;
  // The vendor text is read in register order EBX, EDX, ECX.
  AppendRegisterText(vendor, leaf0.ebx);
  AppendRegisterText(vendor, leaf0.edx);
  AppendRegisterText(vendor, leaf0.ecx);
  stream << "CPUID/Vendor = " << vendor << "\r\n";
  const std::uint32_t maxStandard = leaf0.eax;
  // EAX of leaf 0 is the largest standard leaf; leaf 1 is read only when it exists.
  if (maxStandard >= 1) {
    const CpuidRegisters leaf1 = cpuid(1);
    stream << "CPUID/SSE2 = " << Bit(leaf1.edx, 26) << "\r\n"
           << "CPUID/SSE3 = " << Bit(leaf1.ecx, 0) << "\r\n"
           << "CPUID/AES = " << Bit(leaf1.ecx, 25) << "\r\n";
  }
  // EAX of leaf 0x80000000 is the largest extended leaf, and it gates the NX bit and the three
  // brand leaves.
  const std::uint32_t maxExtended = cpuid(0x80000000u).eax;
  if (maxExtended >= 0x80000001u) stream << "CPUID/NX = " << Bit(cpuid(0x80000001u).edx, 20) << "\r\n";
  if (maxExtended >= 0x80000004u) {
    std::u16string brand;
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
      const CpuidRegisters r = cpuid(leaf);
      for (std::uint32_t value : {r.eax, r.ebx, r.ecx, r.edx}) AppendRegisterText(brand, value);
    }
    // The brand is 48 bytes padded with NULs, so the text is cut at the first one.
    if (const std::size_t nul = brand.find(u'\0'); nul != std::u16string::npos) brand.resize(nul);
    stream << "CPUID/Brand = " << brand << "\r\n";
  }

  stream << "\r\nCPUID binary:\r\n";
  // The counter is 64-bit so that a largest leaf of 0xFFFFFFFF still ends the loop.
  for (std::uint64_t leaf = 0; leaf <= maxStandard; ++leaf) {
    stream << "\t[" << leaf;
    WriteLeafLine(stream, cpuid(static_cast<std::uint32_t>(leaf)));
  }
  stream << "\r\nCPUID extended binary:\r\n";
  // When the reported largest extended leaf is below 0x80000000, only leaf 0x80000000 itself is
  // dumped.
  const std::uint64_t lastExtended = maxExtended < 0x80000000u ? 0x80000000u : maxExtended;
  for (std::uint64_t leaf = 0x80000000u; leaf <= lastExtended; ++leaf) {
    stream << "\t[";
    WriteHex32(stream, static_cast<std::uint32_t>(leaf));
    WriteLeafLine(stream, cpuid(static_cast<std::uint32_t>(leaf)));
  }
  stream << "\r\n";
}

}  // namespace detail
}  // namespace fde::system
