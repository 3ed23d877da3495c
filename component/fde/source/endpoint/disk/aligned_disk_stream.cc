/*
 * Implements a sector stream over an IDisk. Read and Write both pass through IsTransferValid,
 * which refuses a null or misaligned buffer and any range past the stream's end, before handing
 * the call to the disk's sector reads and writes. The size comes from geometry captured once at
 * creation, and resizing is refused.
 */
#include "endpoint/disk/aligned_disk_stream.h"

#include <new>

#include "component/ulo/util/trace/operation.h"

namespace fde::drivers {
namespace {
}  // namespace

bool DiskBasedSectorAlignedDiskStream::IsTransferValid(std::uint64_t first, std::uint64_t count,
                                                       const void* buffer) const noexcept {
  if (buffer == nullptr) return false;
  // Exponent 4 gives mask 0xF, so the buffer must sit on a 16-byte boundary; exponent 0 gives mask
  // 0 and accepts any address.
  const std::uintptr_t mask = (std::uintptr_t{1} << exponent_) - 1;
  if ((reinterpret_cast<std::uintptr_t>(buffer) & mask) != 0) return false;
  // With 100 sectors, first 98 and count 2 pass, count 3 fails; a zero count at first equal to
  // size passes.
  const std::uint64_t size = GetStreamSize();
  // Written so that first + count cannot wrap around.
  return first <= size && count <= size - first;
}

ulo::ResultCode DiskBasedSectorAlignedDiskStream::Read(std::uint64_t first, std::uint64_t count,
                                                       void* buffer) const noexcept {
  if (!IsTransferValid(first, count, buffer)) return ulo::result::kInvalidArgument;
  return disk_->ReadSectors(first, count, buffer);
}

ulo::ResultCode DiskBasedSectorAlignedDiskStream::Write(std::uint64_t first, std::uint64_t count,
                                                        const void* data) noexcept {
  if (!IsTransferValid(first, count, data)) return ulo::result::kInvalidArgument;
  return disk_->WriteSectors(first, count, data);
}

std::uint64_t DiskBasedSectorAlignedDiskStream::GetStreamSize() const noexcept {
  // A zero sector size yields no sectors instead of dividing by zero, so every nonzero transfer is
  // refused.
  return geometry_.sectorSize == 0 ? 0 : geometry_.diskSize / geometry_.sectorSize;
}

ulo::ResultCode DiskBasedSectorAlignedDiskStream::SetStreamSize(std::uint64_t) noexcept { return ulo::result::kNotSupported; }

namespace helpers {

ulo::ResultCode CreateAlignedDiskStream(const std::shared_ptr<IDisk>& disk, ulo::ITracer* tracer,
                                        std::shared_ptr<streams::ISectorStream>& out) noexcept {
  ulo::trace::Operation op("fde::drivers::helpers::CreateAlignedDiskStream", tracer);
  ULO_FAIL_IF(op, !disk, ulo::result::kInvalidArgument) << "Disk is not valid";
  DiskGeometry geometry;
  // Geometry and alignment are copied into the stream here, so later changes on the disk are not
  // seen by it.
  ULO_RETURN_IF_FAILED(op, disk->GetDiskGeometry(geometry)) << "GetDiskGeometry() failed";
  std::uint8_t exponent = 0;
  ULO_RETURN_IF_FAILED(op, disk->GetMemoryAlignment(exponent)) << "failed to get memory alignment";
  std::shared_ptr<streams::ISectorStream> stream;
  // make_shared can throw, and the catch turns that into a failure code so this noexcept function
  // does not terminate.
  try {
    stream = std::make_shared<DiskBasedSectorAlignedDiskStream>(disk, geometry, exponent);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "DiskBasedSectorAlignedDiskStream allocation failed";
  }
  // `out` is only set on success and keeps its value on every failure.
  out = std::move(stream);
  return op.Return(0);
}

}  // namespace helpers
}  // namespace fde::drivers
