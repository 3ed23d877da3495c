#include "audit/common/swap_guid_byte_order.h"

#include <cstring>

namespace fde::audit {

void SwapGuidByteOrder(platform::GUID& destination, const platform::GUID& source) noexcept {
  const platform::GUID copy = source;  // destination and source may be the same object
  destination.Data1 = __builtin_bswap32(copy.Data1);
  destination.Data2 = __builtin_bswap16(copy.Data2);
  destination.Data3 = __builtin_bswap16(copy.Data3);
  std::memcpy(destination.Data4, copy.Data4, sizeof copy.Data4);
}

}  // namespace fde::audit
