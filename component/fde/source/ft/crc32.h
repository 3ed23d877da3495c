#pragma once

#include <cstdint>

namespace fde::ft {

// The standard CRC-32 (zlib, ISO-HDLC): reflected, polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF. The CRC of zero bytes is 0. No trace.
std::uint32_t Crc32(const void* bytes, std::uint32_t length) noexcept;

}  // namespace fde::ft
