/*
 * Reads the UEFI boot variables (`BootOrder`, each `Boot####`, `BootCurrent`, `BootNext`,
 * `SecureBoot`) and writes them as readable text. `DecodeBootOption` parses a load option into a
 * `BootOption` that owns the bytes and points into them: a 6-byte header, a NUL-terminated UTF-16
 * description, a device path of `filePathListLength` bytes, then optional data.
 * `LogUefiEnvironment` drives everything. It stops only when firmware detection fails or finds a
 * legacy BIOS. Otherwise each failing read is traced and logging goes on.
 */
#include "system/uefi/boot_environment_log.h"

#include <cstdio>
#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/info/firmware_type.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::uefi {
namespace {

constexpr std::size_t kLoadOptionHeaderSize = 6;  // Attributes u32, FilePathListLength u16
constexpr std::size_t kNodeHeaderSize = 4;        // Type, SubType, Length u16
// A node of this type ends the device-path walk.
constexpr std::uint8_t kEndNodeType = 0x7F;
// Only nodes of this type get text by subtype; all others are printed as `\UNKNOWN(type,subtype)`.
constexpr std::uint8_t kMediaType = 4;
constexpr std::size_t kHardDriveNodeSize = 42;    // up to and including SignatureType
constexpr std::size_t kPartitionNumberOffset = 4;
// The node is printed as MBR when this byte is 1, and as GPT otherwise.
constexpr std::size_t kMbrTypeOffset = 40;

// UTF-16LE text from `p`, up to its terminator or `bytes` bytes, whichever comes first.
std::u16string ReadText(const std::uint8_t* p, std::size_t bytes) {
  std::u16string text;
  // `at + 1 < bytes` keeps an odd trailing byte from being half read. With `bytes` 5, only the
  // units at 0 and 2 are read.
  for (std::size_t at = 0; at + 1 < bytes; at += 2) {
    const char16_t unit = le::Read16(p + at);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// "Boot%04X"
void FormatBootVariableName(std::uint16_t number, char16_t (&name)[9]) noexcept {
  // Nine bytes hold "Boot", four hex digits and the terminator, which a 16-bit number always fits.
  // For example, 1 gives "Boot0001".
  char narrow[9];
  std::snprintf(narrow, sizeof(narrow), "Boot%04X", number);
  for (int i = 0; i < 9; ++i) name[i] = static_cast<char16_t>(narrow[i]);
}

void WriteNodeText(const std::uint8_t* node, std::uint16_t length, WideTextStream& stream) {
  const std::uint8_t type = node[0];
  const std::uint8_t subType = node[1];
  if (type != kMediaType) {
    stream << "\\UNKNOWN(" << LowerHex(type, 2) << "," << LowerHex(subType, 2) << ")";
    return;
  }
  switch (subType) {
    case 1:
      // A hard-drive node too short for its fields says nothing trustworthy: no text.
      if (length >= kHardDriveNodeSize) {
        stream << (node[kMbrTypeOffset] == 1 ? "MBR" : "GPT") << "[" << le::Read32(node + kPartitionNumberOffset) << "]";
      }
      break;
    case 2:
      stream << "\\CDROM";
      break;
    case 3:
      stream << "\\VEN";
      break;
    case 4:
      // The subtraction cannot wrap, because the caller only passes lengths of at least the header
      // size.
      stream << ReadText(node + kNodeHeaderSize, length - kNodeHeaderSize);
      break;
    case 5:
      stream << "\\PROT";
      break;
    default:
      break;
  }
}

}  // namespace

// Each node's total length sits in its bytes 2–3. The walk stops at the end node, at a null
// pointer, when fewer than 4 bytes remain, or at a length that is shorter than the header (a zero
// would never advance) or longer than what remains. For a 26-byte list holding a 22-byte node and
// then an end node, one node is printed and the walk stops with 4 bytes left.
void DumpDevicePath(const std::uint8_t* devicePath, std::uint16_t filePathListLength, WideTextStream& stream) {
  stream << "  DevicePath: ";
  const std::uint8_t* node = devicePath;
  std::size_t remaining = filePathListLength;
  while (node != nullptr && remaining >= kNodeHeaderSize && node[0] != kEndNodeType) {
    const std::uint16_t length = le::Read16(node + 2);
    if (length < kNodeHeaderSize || length > remaining) break;
    WriteNodeText(node, length, stream);
    remaining -= length;
    node += length;
  }
  stream << "\r\n";
}

ulo::ResultCode DecodeBootOption(const char16_t* variableName, ByteVector& bytes, BootOption& option) noexcept {
  if (variableName == nullptr) return ulo::result::kInvalidArgument;
  option = BootOption{};
  // After the swap the pointers set below point into `option.data`, so they stay valid only while
  // `option` keeps those bytes.
  option.data.swap(bytes);
  for (std::size_t i = 0; i < 8 && variableName[i] != 0; ++i) option.name[i] = variableName[i];

  const std::uint8_t* data = option.data.data();
  const std::size_t size = option.data.size();
  if (size < kLoadOptionHeaderSize) return ulo::result::kInvalidSize;
  option.attributes = le::Read32(data);
  option.filePathListLength = le::Read16(data + 4);
  option.description = data + kLoadOptionHeaderSize;
  std::size_t at = kLoadOptionHeaderSize;
  while (at + 1 < size && le::Read16(data + at) != 0) at += 2;
  if (at + 1 >= size) return ulo::result::kInvalidSize;  // no terminator inside the variable
  const std::size_t pathOffset = at + 2;
  // Written as a subtraction to avoid overflow. With size 20 and description "A", the terminator
  // sits at 8, `pathOffset` is 10, the path may be at most 10 bytes, and `optionalDataSize` takes
  // whatever is left.
  if (option.filePathListLength > size - pathOffset) return ulo::result::kInvalidSize;
  option.devicePath = data + pathOffset;
  option.optionalDataSize = static_cast<std::uint32_t>(size - (pathOffset + option.filePathListLength));
  return 0;
}

// Reads the named variable from the global-variable namespace and decodes it. Both a read failure
// and a decode failure are returned unchanged.
ulo::ResultCode GetBootOption(ulo::ITracer* tracer, const char16_t* variableName, BootOption& option) noexcept {
  if (variableName == nullptr) return ulo::result::kInvalidArgument;
  ByteVector bytes;
  if (const ulo::ResultCode rc = GetFirmwareVariable(tracer, kEfiGlobalVariable, variableName, bytes); ulo::Failed(rc)) {
    return rc;
  }
  return DecodeBootOption(variableName, bytes, option);
}

void WriteBootOptionLines(const BootOption& option, WideTextStream& stream) {
  stream << "  Name: " << option.name << "\r\n";
  stream << "  Attributes: " << LowerHex(option.attributes, 8) << "\r\n";
  stream << "  Description: "
         << ReadText(option.description, static_cast<std::size_t>(option.devicePath - option.description)) << "\r\n";
  stream << "  FilePathListLength: " << option.filePathListLength << "\r\n";
  stream << "  OptionalDataSize: " << option.optionalDataSize << "\r\n";
  DumpDevicePath(option.devicePath, option.filePathListLength, stream);
}

ulo::ResultCode DumpBootOption(ulo::ITracer* tracer, std::uint16_t optionNumber, WideTextStream& stream) noexcept {
  ulo::trace::Operation op("fde::system::uefi::DumpBootOption", tracer);
  try {
    char16_t variableName[9];
    FormatBootVariableName(optionNumber, variableName);
    BootOption option;
    ULO_RETURN_IF_FAILED(op, GetBootOption(op.tracer(), variableName, option))
        << "Could not get boot option " << variableName;
    // Lines are built in a local stream and copied out only when complete, so an exception leaves
    // no partial option text in `stream`.
    WideTextStream lines;
    WriteBootOptionLines(option, lines);
    stream << std::u16string_view(lines.str());
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetBootOrder(ulo::ITracer* tracer, ulo_px::vector_t<std::uint16_t>& bootOrder) noexcept {
  ulo::trace::Operation op("fde::system::uefi::GetBootOrder", tracer);
  ByteVector bytes;
  ULO_RETURN_IF_FAILED(op, GetFirmwareVariable(op.tracer(), kEfiGlobalVariable, u"BootOrder", bytes))
      << "Could not read BootOrder variable";
  // Cleared only after a successful read, so a failed read keeps the caller's previous contents.
  bootOrder.clear();
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {  // an odd last byte is ignored
    const std::uint16_t number = le::Read16(bytes.data() + at);
    ULO_RETURN_IF_FAILED(op, bootOrder.append(number)) << "failed to add option " << ulo::trace::Hex4(number);
  }
  return op.Return(0);
}

namespace {

// BootCurrent or BootNext: one 16-bit number, read into a 2-byte buffer.
void LogBootNumber(const ulo::trace::Function& fn, const char16_t* name, const char* label,
                   const char* errorText, WideTextStream& stream) {
  // A missing variable is printed as `<None>`. Any other failure is only traced and writes no
  // line.
  std::uint8_t value[2] = {};
  std::uint32_t size = sizeof(value);
  const ulo::ResultCode rc = GetFirmwareVariable(fn.tracer(), kEfiGlobalVariable, name, size, value);
  if (rc == ulo::result::kNotFound) {
    stream << label << " = <None>\r\n";
  } else if (ulo::Failed(rc)) {
    fn.ResultNote(rc) << errorText;
  } else {
    stream << label << " = " << LowerHex(le::Read16(value), 4) << "\r\n";
  }
}

}  // namespace

void LogUefiEnvironment(ulo::ITracer* tracer, WideTextStream& stream) noexcept {
  const ulo::trace::Function fn("fde::system::uefi::LogUefiEnvironment", tracer);
  // Captured once so that `Begin` and `End` report the same line.
  const std::uint32_t entryLine = __LINE__;
  fn.Begin(ulo::trace_level::kInfo, entryLine);
  try {
    FirmwareType type = FirmwareType::LegacyBios;
    if (const ulo::ResultCode rc = DetectFirmwareType(fn.tracer(), type); ulo::Failed(rc)) {
      fn.Failed(rc) << "Could not detect preboot platform type";
      return;
    }
    if (type == FirmwareType::LegacyBios) {
      fn.Note() << "UEFI variables are not supported on Legacy BIOS platform";
      return;
    }
    stream << "[UEFI environment]\r\n\r\n";

    ulo_px::vector_t<std::uint16_t> bootOrder;
    if (const ulo::ResultCode rc = GetBootOrder(fn.tracer(), bootOrder); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "Could not get BootOrder";
    } else {
      for (std::size_t i = 0; i < bootOrder.size(); ++i) {
        const std::uint16_t number = bootOrder[i];
        stream << "BootOption " << LowerHex(number, 4) << "\r\n";
        // A failed dump is traced and the loop goes on. The option's header line and the blank
        // line are still written.
        if (const ulo::ResultCode dump = DumpBootOption(fn.tracer(), number, stream); ulo::Failed(dump)) {
          fn.ResultNote(dump) << "Could not dump BootOption " << static_cast<std::uint32_t>(i) << " ("
                              << ulo::trace::Hex4(number) << ")";
        }
        stream << "\r\n";
      }
    }

    LogBootNumber(fn, u"BootCurrent", "BootCurrent", "Error getting BootCurrent", stream);
    LogBootNumber(fn, u"BootNext", "BootNext", "Error getting BootNext", stream);

    ByteVector secureBoot;
    const ulo::ResultCode rc = GetFirmwareVariable(fn.tracer(), kEfiGlobalVariable, u"SecureBoot", secureBoot);
    if (rc == ulo::result::kNotFound) {
      stream << "SecureBoot = <None>\r\n";
    } else if (ulo::Failed(rc)) {
      fn.ResultNote(rc) << "Error getting SecureBoot variable";
    } else if (secureBoot.empty()) {
      fn.Note(ulo::trace_level::kError) << "SecureBoot variable is empty";
    } else {
      // Only the first byte is printed, padded to 8 hex digits.
      stream << "SecureBoot = " << LowerHex(secureBoot[0], 8) << "\r\n";
    }
    stream << "\r\n";
    fn.End(0, ulo::trace_level::kInfo, entryLine);
  } catch (...) {
    // An exception ends the function trace with a result code instead of leaving this `noexcept`
    // function.
    fn.End(ulo::trace::ResultFromExceptionInFlight(fn), ulo::trace_level::kInfo, entryLine);
  }
}

}  // namespace fde::system::uefi
