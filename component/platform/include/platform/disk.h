#pragma once
// The storage side of the simulated machine: the "disks" section of the description and
// the disk images beside it ("disks/disk0.img", ...), put behind the seam.
//
// "disks": [                                  one entry per physical disk, in disk order
//   { "image": "disks/disk0.img",             relative to the machine folder (required)
//     "bus": "SATA",                          STORAGE_BUS_TYPE name or number (default SATA)
//     "vendor": "SIM", "product": "SSD 256GB", "revision": "1.0", "serial": "SIM0001",
//     "removable": false, "write_protected": false,
//     "logical_sector_size": 512,             512 or 4096; the image is a whole number of them
//     "physical_sector_size": 4096,           512 or 4096, not below the logical size
//     "trim": true,                           true, false or "unsupported"
//     "alignment_offset": 0,                  BytesOffsetForSectorAlignment
//     "raw_write_protection": true,           false lets raw disk writes into mounted volumes
//     "interface_id": "4&2b3a4c5d&0&000000",  instance part of the disk's interface path
//     "volumes": [                            volumes named by their partition number
//       { "partition": 3, "mount_points": ["C:\\"], "guid": "{...}" (optional) } ] } ]
//
// A volume's GUID, unless given, is derived from the disk (MBR signature or the first 32
// bits of the GPT disk GUID) and the partition's byte offset:
// {SSSSSSSS-0000-0000-OOOO-OOOOOOOOOOOO} with the offset's eight bytes little-endian.

#include <filesystem>
#include <string>

#include "platform/machine.h"

namespace platform::sim {

inline constexpr const char* kDisksSection = "disks";

// Checks the "disks" section against the images in `folder`: every field, the images'
// presence and size, and that each named partition exists. Returns the message naming the
// offending field, or an empty string. Nothing is opened for writing.
std::string ValidateDisksSection(const Description& description,
                                 const std::filesystem::path& folder);

// Puts the machine's disks and volumes behind the seam (namespaces for "\\.\PhysicalDriveN",
// drive letters, volume paths). Called with the machine loaded; replaces what an earlier
// call installed. Returns an empty string or the reason.
std::string AttachStorage(Machine& machine);
// Takes every disk and volume away again (open handles then fail with ERROR_NOT_READY).
void DetachStorage();

// The volume GUID text "{xxxxxxxx-...}" a volume gets from its disk identity and offset.
std::string DeriveVolumeGuid(std::uint32_t disk_identity, std::uint64_t partition_offset);

}  // namespace platform::sim
