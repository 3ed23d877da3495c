#pragma once
// Makes the serializer of an event blob format version.

#include <cstdint>
#include <memory>

#include "audit/iserializer.h"
#include "component/ulo/result/result_code.h"

namespace fde::audit {

class SerializerCreator {
 public:
  // Only 0x10000 is known (0x8000005B otherwise); `out` changes only on success.
  static ulo::ResultCode CreateSerializer(std::uint32_t version, std::shared_ptr<ISerializer>& out) noexcept;
};

}  // namespace fde::audit
