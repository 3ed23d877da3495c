// Arbitrary bytes as a "Boot####" load option variable: decoded, and when it decodes, its
// lines written with the device path walked node by node. The bytes lie in a buffer of
// their exact size, so any read past the variable is a sanitizer report. The device path
// walk is also fed the bytes on its own, with every length it may be told.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system/uefi/boot_environment_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fde::system;
  if (size > 65535) return 0;
  uefi::ByteVector bytes;
  if (size != 0 && bytes.append(data, data + size) != 0) return 0;
  uefi::BootOption option;
  if (uefi::DecodeBootOption(u"Boot0001", bytes, option) == 0) {
    WideTextStream lines;
    uefi::WriteBootOptionLines(option, lines);
  }

  // The path alone, in an exact copy.
  auto* path = new std::uint8_t[size == 0 ? 1 : size];
  if (size != 0) std::memcpy(path, data, size);
  WideTextStream line;
  uefi::DumpDevicePath(path, static_cast<std::uint16_t>(size), line);
  delete[] path;
  return 0;
}
