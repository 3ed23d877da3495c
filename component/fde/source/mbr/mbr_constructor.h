#pragma once
// Composes the encryption MBR of a disk about to be taken under management, writing nothing:
// the boot disk (template boot code, the disk's signature and partition table), a secondary
// disk (its own MBR with the layout header) and a removable disk (a whole portable FAT32
// image whose first sector carries the header).

#include <cstdint>
#include <functional>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "mbr/portable_fs.h"
#include "streams/sector_stream.h"

namespace fde::mbr {

// Opens the raw sector stream of the disk being composed for (the disk object's OpenStream).
using DiskStreamSource = std::function<ulo::ResultCode(std::shared_ptr<streams::ISectorStream>&)>;

struct ComposedMbr {
  std::shared_ptr<streams::IAlignedBuffer> originalMbr;  // sector 0 as read
  std::shared_ptr<streams::IAlignedBuffer> customMbr;    // the composed encryption MBR sector
  std::shared_ptr<streams::IAlignedBuffer> diskImage;    // the bytes from sector 0 on
};

class IMbrConstructor {
 public:
  virtual ~IMbrConstructor() = default;
  virtual ulo::ResultCode ComposeForBootDisk(const DiskStreamSource& disk, const DiskTag& tag,
                                             std::uint8_t operation_mode, std::uint64_t pbe_image_sector,
                                             const streams::IAlignedBuffer& boot_mbr_template,
                                             ComposedMbr* out) noexcept = 0;
  virtual ulo::ResultCode ComposeForSecondaryDisk(const DiskStreamSource& disk, const DiskTag& tag,
                                                  std::uint8_t operation_mode, ComposedMbr* out) noexcept = 0;
  virtual ulo::ResultCode ComposeForRemovableDisk(const DiskStreamSource& disk, const DiskTag& tag,
                                                  std::uint8_t operation_mode, const PortableFsParameters& parameters,
                                                  ComposedMbr* out) noexcept = 0;
  virtual ulo::ResultCode ComputePortableFsSize(const DiskStreamSource& disk, const PortableFsParameters& parameters,
                                                std::uint32_t* size) noexcept = 0;
};

// A new constructor holding the reader name "fde_portable_reader.exe"; 0x80000041 when it
// cannot be allocated.
ulo::ResultCode CreateMbrConstructor(std::unique_ptr<IMbrConstructor>* out) noexcept;

// Writes the version 5 layout header at bytes 350-439 of `custom` (which must hold 440
// bytes, else 0x8000005C; an invalid tag gives 0x80000046; nothing written on failure).
ulo::ResultCode InitializeMbrLayout(const DiskTag& tag, std::uint8_t operation_mode, std::uint64_t pbe_image_sector,
                                    streams::IAlignedBuffer& custom) noexcept;

}  // namespace fde::mbr
