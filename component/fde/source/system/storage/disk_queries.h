#pragma once
// The disk queries several storage objects share.

#include <array>
#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/handle.h"

namespace fde::system::storage::helpers {

inline constexpr std::uint32_t kDriveLayoutHeaderSize = 48;
inline constexpr std::uint32_t kPartitionInformationExSize = 144;
inline constexpr std::uint32_t kDiskGeometryExSize = 40;
using DiskGeometryEx = std::array<std::uint8_t, kDiskGeometryExSize>;

// DRIVE_LAYOUT_INFORMATION_EX as Windows returns it, in a buffer that starts at 256 bytes
// and doubles while the answer does not fit.
ulo::ResultCode GetDriveLayoutData(ulo::ITracer* tracer, platform::HANDLE disk,
                                   ulo::types::vector_t<std::uint8_t>& layout) noexcept;
// The first 40 bytes of DISK_GEOMETRY_EX: BytesPerSector u32 @20, DiskSize u64 @24.
ulo::ResultCode GetDiskGeometryEx(ulo::ITracer* tracer, platform::HANDLE disk, DiskGeometryEx& geometry) noexcept;

}  // namespace fde::system::storage::helpers
