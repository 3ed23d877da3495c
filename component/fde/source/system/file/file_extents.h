#pragma once
// Where a file lies: its cluster runs on the volume and as byte extents on the physical disk,
// whether it is contiguous, and moving it into one free run of the volume. Protected-area
// files must each occupy one contiguous run, known by its disk offsets, because the list of
// areas that stay unencrypted is kept in disk offsets.

#include <cstdint>

#include "component/ulo/io/file.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "endpoint/common/extent.h"

namespace fde::ft {
class Bitmap;
}

namespace fde::system::storage {
class VolumeObject;
}

namespace fde::system::storage::helpers {

// One run of a file on its volume.
struct FileVolumeExtent {
  std::uint64_t vcn = 0;  // first cluster of the run, counted from the file's start
  std::uint64_t lcn = 0;  // where the run starts, counted from the volume's cluster area
  std::uint64_t clusterCount = 0;
};

struct LcnExtent {
  std::uint64_t lcn = 0;
  std::uint64_t clusterCount = 0;
};

// The file's runs in VCN order (the list is emptied first).
ulo::ResultCode GetFileVolumeExtents(ulo::ITracer* tracer, const ulo::File& file,
                                     ulo_px::vector_t<FileVolumeExtent>& extents) noexcept;
// The file's runs as byte extents on the physical disk, one per run, in VCN order.
ulo::ResultCode GetFileDiskExtents(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                                   ulo_px::vector_t<fde::Extent>& extents) noexcept;
// The disk byte offset of the file's first cluster; an empty file fails.
ulo::ResultCode GetFileOffsetOnDisk(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                                    std::uint64_t& offset) noexcept;
// Whether the runs follow each other on the volume without gaps; a file without runs is.
ulo::ResultCode IsFileContinuous(ulo::ITracer* tracer, const ulo::File& file, bool& continuous) noexcept;
// Exactly when the volume's allocation bitmap can be read.
bool IsVolumeSupportsDefragmentation(ulo::ITracer* tracer, VolumeObject& volume) noexcept;
// Moves the whole file into one free run starting at or after byte `minOffset` of the
// volume's cluster area; up to 50 moves, each on a fresh bitmap.
ulo::ResultCode DefragmentFile(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                               std::uint64_t minOffset) noexcept;
// Moves `clusterCount` clusters of the file, from its start, to `targetLcn` in one move.
ulo::ResultCode PlaceContinuousFile(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                                    std::uint64_t clusterCount, std::uint64_t targetLcn) noexcept;
ulo::ResultCode LcnToDiskOffset(ulo::ITracer* tracer, VolumeObject& volume, std::uint64_t& diskOffset,
                                std::uint64_t lcn) noexcept;
ulo::ResultCode LcnExtentToDiskExtent(ulo::ITracer* tracer, VolumeObject& volume, const LcnExtent& lcnExtent,
                                      fde::Extent& diskExtent, std::uint64_t firstDataSector) noexcept;
// The volume device, opened for reading and writing.
ulo::ResultCode OpenNativeHandle(ulo::ITracer* tracer, VolumeObject& volume, ulo::File& volumeFile,
                                 std::uint32_t access) noexcept;

namespace detail {

// An allocation bitmap: bit i is bit (i mod 8) of byte (i div 8), set = cluster in use.
struct BitmapView {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t bitCount = 0;
  bool IsSet(std::uint64_t i) const noexcept { return ((bytes[i / 8] >> (i % 8)) & 1) != 0; }
};

// Consecutive clear bits from `firstLcn`, up to the first set bit or the end of the map.
std::uint64_t CountUnusedClusters(const BitmapView& bitmap, std::uint64_t firstLcn) noexcept;
// First fit: the first free run at or after `minLcn` that holds `clusterCount` clusters, as
// {first LCN, the run's whole length}.
bool TryFindUnusedExtentForContinuousFile(ulo::ITracer* tracer, const BitmapView& bitmap, fde::Extent& run,
                                          std::uint64_t clusterCount, std::uint64_t minLcn) noexcept;

}  // namespace detail
}  // namespace fde::system::storage::helpers
