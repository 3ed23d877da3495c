#pragma once
// Which serializer reads or writes a blob: formats are numbered major << 16 | minor; 3.3
// has a read-only serializer, 4.0 and 5.0 the current one (which writes 5.0). Detection asks
// the current format first and 3.3 second.

#include <cstdint>
#include <memory>

#include "auth/core/common/memory_input.h"
#include "auth/core/serializer/v50/serializer_interface.h"

namespace fde::auth::core {

class SerializationManager {
 public:
  // 0x8000005B "Not supported format version:" for a version without a serializer.
  static ulo::ResultCode CreateSerializer(const serializer::BasicContext& context, std::uint32_t version,
                                          std::shared_ptr<ISerializer>& out) noexcept;
  static ulo::ResultCode CreateSerializer(const serializer::BasicContext& context, std::uint16_t major,
                                          std::uint32_t minor, std::shared_ptr<ISerializer>& out) noexcept;
  // Always the serializer of the current format.
  static ulo::ResultCode CreateDafaultSerializer(const serializer::BasicContext& context,
                                                 std::shared_ptr<ISerializer>& out) noexcept;
  // 0x80000046 for no input or no bytes, 0xA0221020 for data in no known format,
  // 0x80000041 when a reader ran out of memory before it could tell.
  static ulo::ResultCode GetDataFormatVersion(const MemoryInput& input, std::uint32_t& version) noexcept;
};

namespace local {

// The blob's version, split; traced "Detected Data Format Version:" major "." minor.
ulo::ResultCode DetectDataFormatVersion(const MemoryInput& input, std::uint32_t& major, std::uint32_t& minor) noexcept;
// The serializer for the blob's detected version, created with the input's context.
ulo::ResultCode DetectVersionAndCreateAppropriateSerializer(const MemoryInput& input,
                                                            std::shared_ptr<ISerializer>& out) noexcept;

}  // namespace local

}  // namespace fde::auth::core
