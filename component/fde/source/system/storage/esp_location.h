#pragma once
// The EFI system partition of a disk, found by its GPT partition type alone (an MBR disk
// has none), and the device path it opens under.

#include <array>
#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/handle.h"

namespace fde::system::storage {

// PARTITION_INFORMATION_EX of a GPT disk, as Windows lays it out (144 bytes).
using PartitionInformationEx = std::array<std::uint8_t, 144>;

// PartitionNumber (u32 at 24) of a record.
std::uint32_t PartitionNumberOf(const PartitionInformationEx& record) noexcept;

// "\\.\HarddiskNPartitionM" of the disk's ESP.
ulo::ResultCode GetEspPartitionSystemPathOnDisk(ulo::ITracer* tracer, std::uint32_t diskNumber,
                                                ulo::types::wstring_t& path) noexcept;
ulo::ResultCode GetEspPartitionInfoOnDisk(ulo::ITracer* tracer, std::uint32_t diskNumber,
                                          PartitionInformationEx& record) noexcept;

namespace helpers {
// The first partition of the disk's layout whose type is the ESP's.
ulo::ResultCode LocateSystemPartition(ulo::ITracer* tracer, platform::HANDLE disk, PartitionInformationEx& record) noexcept;
}  // namespace helpers

}  // namespace fde::system::storage
