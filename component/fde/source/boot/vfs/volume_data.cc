/*
 * Builds a volume block on the heap with a no-throw new, so a failed allocation becomes a result
 * code instead of an exception.
 */
#include "boot/vfs/volume_data.h"

#include <new>

#include "boot/vfs/block_device.h"

namespace fde::boot::vfs {

// The stream member is declared before the device table, so it is already set when the table is
// made from its address.
VolumeData::VolumeData(std::shared_ptr<streams::ISectorStream> sector_stream) noexcept
    : stream(std::move(sector_stream)), device(MakeBlockDeviceTable(stream.get())) {}

ulo::ResultCode CreateVolumeData(std::shared_ptr<streams::ISectorStream> stream,
                                 std::unique_ptr<VolumeData>& out) noexcept {
  std::unique_ptr<VolumeData> data(new (std::nothrow) VolumeData(std::move(stream)));
  if (!data) return ulo::result::kOutOfMemory;
  out = std::move(data);
  return 0;
}

}  // namespace fde::boot::vfs
