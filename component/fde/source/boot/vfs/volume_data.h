#pragma once
// Everything one mounted FAT volume needs, in one heap block: the sector stream, the kit's
// block-device table over it and the kit's volume object. The table and the volume object
// refer to each other and to the stream by address, so the block never moves.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "platform/fatfs/fat_kit.h"
#include "streams/sector_stream.h"

namespace fde::boot::vfs {

struct VolumeData {
  explicit VolumeData(std::shared_ptr<streams::ISectorStream> sector_stream) noexcept;
  VolumeData(const VolumeData&) = delete;
  VolumeData& operator=(const VolumeData&) = delete;

  // Kept for as long as the block lives; the table's context points at it.
  std::shared_ptr<streams::ISectorStream> stream;
  platform::fatfs::BlockDeviceTable device;
  platform::fatfs::FATFS volume;
};

// 0x80000041 when the block cannot be allocated.
ulo::ResultCode CreateVolumeData(std::shared_ptr<streams::ISectorStream> stream,
                                 std::unique_ptr<VolumeData>& out) noexcept;

}  // namespace fde::boot::vfs
