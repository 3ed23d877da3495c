#pragma once
// The GUID partition table: recognition from the primary header (tolerant: a disk without
// a valid header is simply not GPT) and the partition entry array (strict: both CRC-32
// values must hold unless recoveryMode turns failures into traced skips).

#include <array>
#include <cstdint>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"
#include "streams/sector_stream.h"

namespace fde::system::storage {
class DiskObject;
}

namespace fde::system::storage::gpt {

inline constexpr std::uint32_t kMinimumHeaderSize = 92;
inline constexpr std::uint32_t kMinimumEntrySize = 128;

struct Partition {
  std::array<std::uint8_t, 16> typeGuid{};  // as stored on disk
  fde::Extent extent;                        // bytes from the start of the disk
  std::uint64_t volumeDataOffset = 0;        // sectors from the partition's start
};
using PartitionList = ulo_px::vector_t<Partition>;

// The fields of a header the parser and its callers use, decoded from its bytes.
struct Header {
  std::uint32_t headerSize = 0;
  std::uint32_t headerCrc32 = 0;
  std::uint64_t firstUsableLba = 0;
  std::uint64_t lastUsableLba = 0;
  std::uint64_t partitionEntryLba = 0;
  std::uint32_t numberOfPartitionEntries = 0;
  std::uint32_t sizeOfPartitionEntry = 0;
  std::uint32_t partitionEntryArrayCrc32 = 0;
};
// Decodes the header at `bytes` (at least kMinimumHeaderSize bytes).
Header DecodeHeader(const std::uint8_t* bytes) noexcept;

// In sectors. Primary {1, length}; backup at the end of the disk.
ulo::ResultCode CalculateGptHeaderExtent(ulo::ITracer* tracer, fde::Extent& extent, std::uint64_t diskSizeInSectors,
                                         std::uint16_t sectorSize, bool primary) noexcept;

struct RecognizeArgs {
  fde::streams::AlignedBuffer& buffer;
  fde::Extent headerExtent;  // sectors
  const std::uint8_t*& header;
};
// 0 with `header` set into the buffer; 1 with a null header when the extent holds no valid
// header; a negative code when the buffer or the read fails.
ulo::ResultCode GptRecognizeEx(const RecognizeArgs& args, ulo::ITracer* tracer,
                               const fde::streams::ISectorStream& stream) noexcept;
ulo::ResultCode GptRecognize(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                             fde::streams::AlignedBuffer& buffer, const std::uint8_t*& header) noexcept;
ulo::ResultCode GptRecognize(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream, bool& isGpt) noexcept;
ulo::ResultCode GptRecognize(ulo::ITracer* tracer, DiskObject& disk, bool& isGpt) noexcept;

ulo::ResultCode ParseGptPartitions(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                   PartitionList& partitions) noexcept;
ulo::ResultCode ParseGptPartitions(ulo::ITracer* tracer, DiskObject& disk, PartitionList& partitions) noexcept;
// `header` points at a header GptRecognizeEx accepted.
ulo::ResultCode ParseGptPartitionsEx(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                     const std::uint8_t* header, PartitionList& partitions, bool recoveryMode) noexcept;
// `entry` points at kMinimumEntrySize bytes at least.
ulo::ResultCode ParseGptPartition(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                  const std::uint8_t* entry, bool shouldIgnoreVolumeOffsetCalculationError,
                                  PartitionList& partitions) noexcept;
ulo::ResultCode CheckPartitionTableChecksum(ulo::ITracer* tracer, std::uint32_t expected, const std::uint8_t* begin,
                                            const std::uint8_t* end, bool recoveryMode) noexcept;

}  // namespace fde::system::storage::gpt
