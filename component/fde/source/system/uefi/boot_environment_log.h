#pragma once
// The "[UEFI environment]" section of the system-information block: the boot order with
// each load option, then BootCurrent, BootNext and SecureBoot. Problems go to the trace,
// never into the section.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "system/uefi/variables.h"
#include "system/wide_text_stream.h"

namespace fde::system::uefi {

// One decoded EFI_LOAD_OPTION. The pointers point into `data`, which the record owns; the
// record moves but does not copy.
struct BootOption {
  char16_t name[9] = {};
  std::uint32_t attributes = 0;
  std::uint16_t filePathListLength = 0;
  const std::uint8_t* description = nullptr;  // UTF-16LE, terminated inside data
  const std::uint8_t* devicePath = nullptr;   // filePathListLength bytes inside data
  std::uint32_t optionalDataSize = 0;
  ByteVector data;
};

void LogUefiEnvironment(ulo::ITracer* tracer, WideTextStream& stream) noexcept;

ulo::ResultCode GetBootOrder(ulo::ITracer* tracer, ulo_px::vector_t<std::uint16_t>& bootOrder) noexcept;

// The six option lines on success, nothing on failure.
ulo::ResultCode DumpBootOption(ulo::ITracer* tracer, std::uint16_t optionNumber, WideTextStream& stream) noexcept;

// Reads and decodes one load option. A malformed option (no description terminator, a device
// path that reaches past the variable) gives 0x8000005C.
ulo::ResultCode GetBootOption(ulo::ITracer* tracer, const char16_t* variableName, BootOption& option) noexcept;

// Decodes the bytes of a load option variable, which move into `option.data`; the codes
// as GetBootOption gives them.
ulo::ResultCode DecodeBootOption(const char16_t* variableName, ByteVector& bytes, BootOption& option) noexcept;

// The six lines of a decoded option.
void WriteBootOptionLines(const BootOption& option, WideTextStream& stream);

// The "  DevicePath: " line. The walk stays within filePathListLength bytes: it ends at the
// first end node, and at a node that is shorter than its header or runs past the path.
void DumpDevicePath(const std::uint8_t* devicePath, std::uint16_t filePathListLength,
                    WideTextStream& stream);

}  // namespace fde::system::uefi
