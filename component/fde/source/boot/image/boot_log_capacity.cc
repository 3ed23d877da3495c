#include "boot/image/boot_log_capacity.h"

#include "boot/image/boot_log_format.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::boot_log_private {

ulo::ResultCode CalculateCapacity(const streams::ISectorStream& stream, std::uint32_t* capacity) noexcept {
  const ulo::trace::Function fn("fde::boot::boot_log_private::CalculateCapacity");
  const std::uint64_t sectors = stream.GetStreamSize();
  if (sectors < 1) return ulo::result::kInvalidSize;
  const std::uint64_t s = stream.GetSectorSize();
  if (sectors - 1 > UINT64_MAX / (s == 0 ? 1 : s)) return ulo::result::kInvalidSize;
  const std::uint64_t ring = (sectors - 1) * s;
  if (ring > 0xFFFFFFFFu) return ulo::result::kInvalidSize;
  ULO_FAIL_IF(fn, ring == 0, ulo::result::kInvalidSize) << "Boot log has zero capacity";
  // The header's fields and its CR LF share one sector; a smaller sector would be written
  // past its end.
  ULO_FAIL_IF(fn, s < kBootLogMinimumSectorSize, ulo::result::kInvalidSize)
      << "Boot log sector of " << s << " bytes cannot hold its header";
  *capacity = static_cast<std::uint32_t>(ring);
  return 0;
}

}  // namespace fde::boot::boot_log_private
