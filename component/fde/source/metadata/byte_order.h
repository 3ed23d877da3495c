#pragma once
// Little-endian field access for the metafile and record layouts, under the names the
// metadata code and the formats built beside it use; the stack's one implementation is
// fde::le.

#include <cstdint>

#include "endpoint/common/little_endian.h"

namespace fde::metadata::detail {

inline std::uint16_t GetU16(const std::uint8_t* p) noexcept { return le::Read16(p); }
inline std::uint32_t GetU32(const std::uint8_t* p) noexcept { return le::Read32(p); }
inline std::uint64_t GetU64(const std::uint8_t* p) noexcept { return le::Read64(p); }
inline void PutU16(std::uint8_t* p, std::uint16_t v) noexcept { le::Write16(p, v); }
inline void PutU32(std::uint8_t* p, std::uint32_t v) noexcept { le::Write32(p, v); }
inline void PutU64(std::uint8_t* p, std::uint64_t v) noexcept { le::Write64(p, v); }

}  // namespace fde::metadata::detail
