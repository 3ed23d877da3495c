#pragma once
// The namespaces a machine's storage registers with the path resolver, and the control
// interface its open devices and files answer DeviceIoControl with.

#include <cstdint>
#include <memory>

#include "platform/file_namespace.h"
#include "sim/storage/storage.h"

namespace platform::sim::storage {

class ControlTarget {
 public:
  virtual ~ControlTarget() = default;
  virtual Win32Error Control(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size,
                             std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) = 0;
};

// "\\.\PhysicalDriveN": the whole disk, raw.
std::shared_ptr<FileNamespace> MakeDiskNamespace(std::shared_ptr<Disk> disk);
// A volume: in device form ("\\.\C:", "\\?\Volume{...}") the bare root is the raw volume,
// in drive form ("C:") it is the root folder; paths below the root are its files.
std::shared_ptr<FileNamespace> MakeVolumeNamespace(std::shared_ptr<Volume> volume, bool device_form);

// Controls a disk answers, shared by disk handles and (passed down) volume handles.
Win32Error DiskControl(Disk& disk, std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size,
                       std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned);
// PARTITION_INFORMATION_EX (144 bytes) of one record.
void EncodePartitionInformation(const PartitionTable& table, const PartitionRecord& record,
                                std::uint8_t* out);
// Copies `answer` into the caller's buffer; ERROR_MORE_DATA-free truncation as the storage
// property query does it.
void CopyOut(const std::vector<std::uint8_t>& answer, std::uint8_t* out, std::uint32_t out_size,
             std::uint32_t& returned);

// Where the volume's cluster area starts, in sectors from the volume's first sector.
Win32Error FileAreaOffset(Volume& volume, std::uint64_t& sectors);

}  // namespace platform::sim::storage

namespace platform::sim::storage {
// FSCTL_MOVE_FILE on behalf of a volume handle: `file` must be a file of `volume`.
Win32Error MoveOpenFileClusters(Volume& volume, FileObject& file, std::uint64_t vcn,
                                std::uint64_t lcn, std::uint32_t count);
}  // namespace platform::sim::storage

namespace platform::sim::storage {
Win32Error OpenRawVolume(const std::shared_ptr<Volume>& volume, const OpenParameters& parameters,
                         std::shared_ptr<FileObject>& file);
// Volume controls a file handle of the volume passes on (extents, bitmap, ...).
Win32Error FileVolumeControl(Volume& volume, std::uint32_t code, const std::uint8_t* in,
                             std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_size,
                             std::uint32_t& returned);
}  // namespace platform::sim::storage
