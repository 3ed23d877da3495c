#pragma once
// Description fields for what a disk image cannot show but Windows reports: a volume's
// file-system name, a file system without a retrieval-pointer base, a virtual volume device,
// the volume's disk extents, the disk's drive type and whether the drive layout holds an
// extended partition. They let a machine stage any view that disagrees with the table.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/machine.h"
#include "sim/storage/disk_description.h"

namespace platform::sim::storage {

struct Disk;
struct Volume;
struct PartitionRecord;

inline constexpr std::uint32_t kFileDeviceVirtualDisk = 0x24;

// The override fields of a volume entry; "" or the message naming the field.
std::string DecodeVolumeOverrides(const Description& node, const std::string& field, VolumeSpec& volume);
bool IsVolumeOverrideField(const std::string& key);
// The override fields of a disk entry.
std::string DecodeDiskOverrides(const Description& node, const std::string& field, DiskSpec& disk);
bool IsDiskOverrideField(const std::string& key);

// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: the description's extents, else the partition's.
Win32Error VolumeDiskExtents(const Volume& volume, std::uint8_t* out, std::uint32_t out_size,
                             std::uint32_t& returned);
// The drive layout's records as Windows would list them.
std::vector<PartitionRecord> WindowsLayoutSlots(const Disk& disk);

}  // namespace platform::sim::storage
