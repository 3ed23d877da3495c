#pragma once
// The MBR of a disk and the chain of extended boot records below it: one record per
// primary or logical data partition, and the LBA of every EBR visited. Strict unless
// recoveryMode turns failures into traced skips.

#include <cstdint>

#include "component/ulo/io/file.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "endpoint/common/extent.h"
#include "streams/sector_stream.h"

namespace fde::system::storage {
class DiskObject;
}

namespace fde::system::storage::mbr {

struct Partition {
  bool isActive = false;
  std::uint8_t type = 0;
  // Bytes from the start of the disk.
  fde::Extent extent;
  // Sectors from the partition's start to the file system's data area (FAT), else 0.
  std::uint64_t volumeDataOffset = 0;
};

using PartitionList = ulo_px::vector_t<Partition>;
using EbrList = ulo_px::vector_t<std::uint64_t>;

// From disk object.
ulo::ResultCode ParseMbrPartitionsAndEbrList(ulo::ITracer* tracer, DiskObject& disk, EbrList& ebrs,
                                             PartitionList& partitions, bool recoveryMode) noexcept;
// From disk stream: sector 0 is the MBR.
ulo::ResultCode ParseMbrPartitionsAndEbrList(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                             EbrList& ebrs, PartitionList& partitions, bool recoveryMode) noexcept;
// From given MBR buffer; the stream serves the EBRs and boot sectors.
ulo::ResultCode ParseMbrPartitionsAndEbrList(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                             const std::uint8_t* begin, const std::uint8_t* end, EbrList& ebrs,
                                             PartitionList& partitions, bool recoveryMode) noexcept;

}  // namespace fde::system::storage::mbr

namespace fde::system::storage::helpers {

// A device handle for I/O controls only (no data access). `file` changes only on success.
ulo::ResultCode OpenDiskHandleForIoctl(ulo::ITracer* tracer, const ulo::types::wstring_t& devicePath,
                                       ulo::File& file) noexcept;
// "\\.\Harddisk<disk>Partition<partition>".
ulo::types::wstring_t MakeHarddiskPartitionPath(std::uint32_t diskNumber, std::uint32_t partitionNumber);

}  // namespace fde::system::storage::helpers
