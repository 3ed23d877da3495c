/*
 * Turns the header fields into little-endian bytes and back, builds the plain header sector of an
 * empty log, and applies the mask. Every function here works on plain bytes, and the masked sector
 * IO applies the mask around reads and writes.
 */
#include "boot/image/boot_log_format.h"

#include <algorithm>

#include "component/ulo/util/little_endian.h"

namespace fde::boot {

BootLogHeader DecodeBootLogHeader(std::span<const std::uint8_t, kBootLogHeaderFieldsSize> bytes) noexcept {
  using namespace ulo::le;
  BootLogHeader header;
  header.signature = Read32(bytes.data());
  header.reserved = Read32(bytes.data() + 4);
  header.writePosition = Read64(bytes.data() + 8);
  header.readPosition = Read64(bytes.data() + 16);
  return header;
}

void EncodeBootLogHeader(const BootLogHeader& header, std::span<std::uint8_t, kBootLogHeaderFieldsSize> bytes) noexcept {
  using namespace ulo::le;
  Write32(bytes.data(), header.signature);
  Write32(bytes.data() + 4, header.reserved);
  Write64(bytes.data() + 8, header.writePosition);
  Write64(bytes.data() + 16, header.readPosition);
}

void FormatEmptyBootLogHeaderSector(std::span<std::uint8_t> sector) noexcept {
  std::fill(sector.begin(), sector.end(), static_cast<std::uint8_t>(' '));
  // This needs at least kBootLogMinimumSectorSize bytes, so the CR LF falls after the 24 field
  // bytes.
  sector[sector.size() - 2] = '\r';
  sector[sector.size() - 1] = '\n';
  BootLogHeader header;
  header.signature = kBootLogSignature;
  // The default header has reserved and both positions at 0, so only the signature needs setting.
  EncodeBootLogHeader(header, sector.first<kBootLogHeaderFieldsSize>());
}

void ToggleBootLogMask(std::span<std::uint8_t> bytes) noexcept {
  // XOR is its own inverse, so the same call both masks and unmasks.
  for (std::uint8_t& byte : bytes) byte ^= kBootLogMask;
}

}  // namespace fde::boot
