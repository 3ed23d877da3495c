#pragma once
// What a pre-boot test deployment left on the boot disk, read as the boot code reads it: the
// encryption MBR's layout header in sector 0 and the pre-boot image that header names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/image/preboot_image_accessor.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "streams/sector_stream.h"

namespace tools::machine_booter {

struct EncryptionMbr {
  bool valid = false;  // a version 5 layout header whose tag digest matches
  fde::mbr::DiskTag tag;
  std::uint64_t imageSector = 0;
};

// Sector 0 as the firmware reads it; empty when it cannot be read.
std::vector<std::uint8_t> ReadSector0(const fde::streams::ISectorStream& disk);

EncryptionMbr ReadEncryptionMbr(const fde::streams::ISectorStream& disk);

// The version 6 image header at `imageSector`. On failure `what` names what could not be read.
ulo::ResultCode OpenPrebootImage(const std::shared_ptr<fde::streams::ISectorStream>& disk, std::uint64_t imageSector,
                                 std::shared_ptr<fde::boot::IPrebootImageAccessor>& image, std::string& what);

}  // namespace tools::machine_booter
