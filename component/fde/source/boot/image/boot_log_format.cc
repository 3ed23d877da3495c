#include "boot/image/boot_log_format.h"

#include <algorithm>

#include "metadata/byte_order.h"

namespace fde::boot {

BootLogHeader DecodeBootLogHeader(std::span<const std::uint8_t, kBootLogHeaderFieldsSize> bytes) noexcept {
  using namespace metadata::detail;
  BootLogHeader header;
  header.signature = GetU32(bytes.data());
  header.reserved = GetU32(bytes.data() + 4);
  header.writePosition = GetU64(bytes.data() + 8);
  header.readPosition = GetU64(bytes.data() + 16);
  return header;
}

void EncodeBootLogHeader(const BootLogHeader& header, std::span<std::uint8_t, kBootLogHeaderFieldsSize> bytes) noexcept {
  using namespace metadata::detail;
  PutU32(bytes.data(), header.signature);
  PutU32(bytes.data() + 4, header.reserved);
  PutU64(bytes.data() + 8, header.writePosition);
  PutU64(bytes.data() + 16, header.readPosition);
}

void FormatEmptyBootLogHeaderSector(std::span<std::uint8_t> sector) noexcept {
  std::fill(sector.begin(), sector.end(), static_cast<std::uint8_t>(' '));
  sector[sector.size() - 2] = '\r';
  sector[sector.size() - 1] = '\n';
  BootLogHeader header;
  header.signature = kBootLogSignature;
  EncodeBootLogHeader(header, sector.first<kBootLogHeaderFieldsSize>());
}

void ToggleBootLogMask(std::span<std::uint8_t> bytes) noexcept {
  for (std::uint8_t& byte : bytes) byte ^= kBootLogMask;
}

}  // namespace fde::boot
