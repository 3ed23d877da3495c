#pragma once
// The mismatch form of the blob readers' messages: "Expected:" and the expected bytes,
// ", Provided:" and the bytes found, each as a byte list ("{0x2A, 0x45, ...}").

#include <cstddef>
#include <cstdint>

#include "component/ulo/util/trace/operation.h"

namespace fde::audit::v10 {

inline void AppendByteList(ulo::trace::Line& line, const std::uint8_t* bytes, std::size_t count) noexcept {
  line.record().AppendByteList(bytes, bytes + count, static_cast<std::uint32_t>(count), 0);
}

inline void AppendExpectedProvided(ulo::trace::Line& line, const std::uint8_t* expected,
                                   const std::uint8_t* provided, std::size_t count) noexcept {
  line << "Expected:";
  AppendByteList(line, expected, count);
  line << ", Provided:";
  AppendByteList(line, provided, count);
}

}  // namespace fde::audit::v10
