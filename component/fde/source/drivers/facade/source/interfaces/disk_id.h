#pragma once
// A disk's 16-byte id as its disk tag carries it, compared and printed in stored order.

#include <algorithm>
#include <cstdint>

#include "component/ulo/types/string.h"
#include "endpoint/disk_tag/disk_tag.h"

namespace fde::drivers {

using DiskId = mbr::DiskId;

// The id under which the pre-check presents the boot disk: the deployment writes it into the
// boot disk's disk tag and the precheck drivers find the disk by it again after the reboot.
// The GUID {05133D54-2131-431C-9847-E065A7B8B54C} in its usual storage layout.
inline constexpr DiskId PrecheckBootDiskId = {0x54, 0x3D, 0x13, 0x05, 0x31, 0x21, 0x1C, 0x43,
                                              0x98, 0x47, 0xE0, 0x65, 0xA7, 0xB8, 0xB5, 0x4C};

inline bool IsNullDiskId(const DiskId& id) noexcept {
  return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}
inline bool IsSameDiskId(const DiskId& a, const DiskId& b) noexcept { return a == b; }

// 36 characters: the bytes as upper-case hexadecimal pairs grouped 4-2-2-2-6 with "-".
ulo::types::wstring_t DiskIdToString(const DiskId& id);

}  // namespace fde::drivers
