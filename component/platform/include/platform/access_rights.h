#pragma once
// Standard access rights shared by every kind of object (files, registry keys, services).

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000;

}  // namespace platform
