#pragma once
// Device and file-system I/O controls on handles from CreateFileW: disks
// ("\\.\PhysicalDriveN"), volumes ("\\.\C:", "\\?\Volume{...}", "\\.\HarddiskNPartitionM",
// "\\.\HarddiskVolumeN") and files on volumes.
//
// Buffers hold the published Windows layouts byte for byte (little-endian, the offsets
// below), because callers read fields at fixed offsets. Failures set the last error as
// Windows does; a control that fills a partial answer fails with ERROR_MORE_DATA and
// reports the bytes it wrote.

#include <cstdint>

#include "platform/handle.h"

namespace platform {

// Overlapped I/O is not offered: `overlapped` must be null.
bool DeviceIoControl(HANDLE device, std::uint32_t io_control_code, const void* in_buffer,
                     std::uint32_t in_buffer_size, void* out_buffer, std::uint32_t out_buffer_size,
                     std::uint32_t* bytes_returned, void* overlapped);

// ---- Disk controls (disk handles; geometry, length and partition queries also on volumes).
// DISK_GEOMETRY (24 bytes): Cylinders i64 @0, MediaType u32 @8, TracksPerCylinder u32 @12,
//   SectorsPerTrack u32 @16, BytesPerSector u32 @20.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
// DISK_GEOMETRY_EX: DISK_GEOMETRY @0, DiskSize i64 @24, then DISK_PARTITION_INFO @32
//   (SizeOfPartitionInfo u32, PartitionStyle u32, Signature u32 / DiskId GUID @40) and
//   DISK_DETECTION_INFO @56 (SizeOfDetectInfo u32, DetectionType u32 = 0). At least 32 bytes.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = 0x000700A0;
// GET_LENGTH_INFORMATION (8 bytes): Length i64.
inline constexpr std::uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x0007405C;
// PARTITION_INFORMATION_EX (144 bytes): PartitionStyle u32 @0, StartingOffset i64 @8,
//   PartitionLength i64 @16, PartitionNumber u32 @24, RewritePartition u8 @28,
//   IsServicePartition u8 @29; MBR part: PartitionType u8 @32, BootIndicator u8 @33,
//   RecognizedPartition u8 @34, HiddenSectors u32 @36, PartitionId GUID @40; GPT part:
//   PartitionType GUID @32, PartitionId GUID @48, Attributes u64 @64, Name 36 x u16 @72.
// On a disk handle it describes the whole disk (PartitionNumber 0).
inline constexpr std::uint32_t IOCTL_DISK_GET_PARTITION_INFO_EX = 0x00070048;
// DRIVE_LAYOUT_INFORMATION_EX: PartitionStyle u32 @0, PartitionCount u32 @4; MBR: Signature
//   u32 @8, CheckSum u32 @12; GPT: DiskId GUID @8, StartingUsableOffset i64 @24,
//   UsableLength i64 @32, MaxPartitionCount u32 @40; then PartitionCount records of
//   PARTITION_INFORMATION_EX from @48. MBR disks report four slots per table (unused ones
//   included). Too small a buffer: ERROR_INSUFFICIENT_BUFFER.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x00070050;
// No buffers; fails with ERROR_WRITE_PROTECT on a write-protected medium.
inline constexpr std::uint32_t IOCTL_DISK_IS_WRITABLE = 0x00070024;
// No buffers; re-reads the partition table (volumes follow the new layout).
inline constexpr std::uint32_t IOCTL_DISK_UPDATE_PROPERTIES = 0x00070140;

// ---- Storage controls.
// Input STORAGE_PROPERTY_QUERY (12 bytes): PropertyId u32 @0, QueryType u32 @4 (0 standard,
// 1 exists), AdditionalParameters @8. Output: at least the 8-byte header (Version, Size);
// a smaller answer buffer receives the first bytes of the descriptor.
inline constexpr std::uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
inline constexpr std::uint32_t StorageDeviceProperty = 0;
inline constexpr std::uint32_t StorageAccessAlignmentProperty = 6;
inline constexpr std::uint32_t StorageDeviceTrimProperty = 8;
inline constexpr std::uint32_t PropertyStandardQuery = 0;
inline constexpr std::uint32_t PropertyExistsQuery = 1;
// STORAGE_DEVICE_DESCRIPTOR: Version u32 @0 (40), Size u32 @4, DeviceType u8 @8,
//   DeviceTypeModifier u8 @9, RemovableMedia u8 @10, CommandQueueing u8 @11,
//   VendorIdOffset u32 @12, ProductIdOffset u32 @16, ProductRevisionOffset u32 @20,
//   SerialNumberOffset u32 @24, BusType u32 @28, RawPropertiesLength u32 @32; the
//   zero-terminated ASCII strings follow from @40.
// DEVICE_TRIM_DESCRIPTOR (12 bytes): Version u32 @0, Size u32 @4, TrimEnabled u8 @8.
// STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR (28 bytes): Version, Size, BytesPerCacheLine,
//   BytesOffsetForCacheAlignment, BytesPerLogicalSector, BytesPerPhysicalSector,
//   BytesOffsetForSectorAlignment (u32 each).
// STORAGE_DEVICE_NUMBER (12 bytes): DeviceType u32 @0 (FILE_DEVICE_DISK), DeviceNumber u32 @4,
//   PartitionNumber u32 @8 (0 for a whole disk).
inline constexpr std::uint32_t IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x002D1080;
inline constexpr std::uint32_t FILE_DEVICE_DISK = 0x00000007;

// STORAGE_BUS_TYPE values.
inline constexpr std::uint32_t BusTypeUnknown = 0;
inline constexpr std::uint32_t BusTypeScsi = 1;
inline constexpr std::uint32_t BusTypeAtapi = 2;
inline constexpr std::uint32_t BusTypeAta = 3;
inline constexpr std::uint32_t BusTypeUsb = 7;
inline constexpr std::uint32_t BusTypeRAID = 8;
inline constexpr std::uint32_t BusTypeSas = 10;
inline constexpr std::uint32_t BusTypeSata = 11;
inline constexpr std::uint32_t BusTypeSd = 12;
inline constexpr std::uint32_t BusTypeVirtual = 14;
inline constexpr std::uint32_t BusTypeFileBackedVirtual = 15;
inline constexpr std::uint32_t BusTypeNvme = 17;

inline constexpr std::uint32_t PARTITION_STYLE_MBR = 0;
inline constexpr std::uint32_t PARTITION_STYLE_GPT = 1;
inline constexpr std::uint32_t PARTITION_STYLE_RAW = 2;

inline constexpr std::uint32_t FixedMedia = 12;
inline constexpr std::uint32_t RemovableMedia = 11;

// ---- Volume controls (volume handles).
// VOLUME_DISK_EXTENTS: NumberOfDiskExtents u32 @0, DISK_EXTENT records of 24 bytes from @8
//   (DiskNumber u32 @0, StartingOffset i64 @8, ExtentLength i64 @16). At least 32 bytes.
inline constexpr std::uint32_t IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = 0x00560000;
// Locking fails with ERROR_ACCESS_DENIED while files or other data handles of the volume
// are open. Dismounting ends every open file of the volume (their calls then fail with
// ERROR_NOT_READY); the next file access mounts the volume again unless it is locked. A
// lock ends with FSCTL_UNLOCK_VOLUME or when its handle is closed.
inline constexpr std::uint32_t FSCTL_LOCK_VOLUME = 0x00090018;
inline constexpr std::uint32_t FSCTL_UNLOCK_VOLUME = 0x0009001C;
inline constexpr std::uint32_t FSCTL_DISMOUNT_VOLUME = 0x00090020;

// ---- File placement (see file_placement.h for the layouts).
inline constexpr std::uint32_t FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
inline constexpr std::uint32_t FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;
inline constexpr std::uint32_t FSCTL_MOVE_FILE = 0x00090074;
inline constexpr std::uint32_t FSCTL_GET_RETRIEVAL_POINTER_BASE = 0x00090234;

}  // namespace platform
