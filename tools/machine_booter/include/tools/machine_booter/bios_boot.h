#pragma once
// What a legacy BIOS machine runs of its boot disk besides the pre-boot itself.
//
// The firmware runs sector 0's boot code when the sector ends in 0x55 0xAA. The encryption
// MBR's own code (made_preboot.h) trusts only a valid version 5 layout header whose tag digest
// matches, and loads the pre-boot from the image the header names: the image header, then the
// real-mode loader; an image whose header or loader cannot be read starts nothing. The maker's
// boot code starts Windows as made_windows.h says; any other code starts nothing.
//
// After the pre-boot, whatever it did or failed to do, it chains to the original sector 0 kept
// in the metadata that the layout header names: the metadata must open, and that sector must
// start Windows as a sector 0 on the disk would.

#include <memory>

#include "streams/sector_stream.h"
#include "tools/machine_booter/boot_path.h"
#include "tools/machine_booter/deployed_boot_disk.h"

namespace tools::machine_booter {

// The firmware's choice; `mbr` is sector 0 read as an encryption MBR.
Step BiosFirmwareStart(const std::shared_ptr<fde::streams::ISectorStream>& disk, const EncryptionMbr& mbr);

// Where the pre-boot goes once it is done.
Step FollowPrebootChain(const std::shared_ptr<fde::streams::ISectorStream>& disk, const EncryptionMbr& mbr);

}  // namespace tools::machine_booter
