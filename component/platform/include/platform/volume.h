#pragma once
// Volumes and their mount points: the Win32 volume calls over the simulated machine's
// disks. A volume is a partition of a disk (not a Microsoft reserved, extended or
// protective one); its name is a volume GUID path "\\?\Volume{...}\". Volumes with a FAT
// file system have files (reachable through their drive letters, "\\?\Volume{...}\",
// "\\.\HarddiskNPartitionM\" and "\\.\HarddiskVolumeN\"); others report
// ERROR_UNRECOGNIZED_VOLUME for file-system questions. Mount points are drive letters only:
// FAT volumes cannot hold folder mount points.
//
// Buffer protocols are those of Windows; lengths are in UTF-16 units.

#include <cstdint>

#include "platform/handle.h"

namespace platform {

// Finds the volumes in disk order, then partition order. A buffer too small for the name
// fails with ERROR_FILENAME_EXCED_RANGE; the end is ERROR_NO_MORE_FILES.
HANDLE FindFirstVolumeW(char16_t* volume_name, std::uint32_t buffer_length);
bool FindNextVolumeW(HANDLE find_volume, char16_t* volume_name, std::uint32_t buffer_length);
bool FindVolumeClose(HANDLE find_volume);

// Root paths: "C:\", "\\?\Volume{...}\", "\\.\Harddisk0Partition2\" (a folder below the root
// is accepted too; null means the current directory's volume). The file-system name is
// "FAT32" or "FAT" (FAT12 and FAT16), as Windows names them.
inline constexpr std::uint32_t FILE_CASE_PRESERVED_NAMES = 0x00000002;
inline constexpr std::uint32_t FILE_UNICODE_ON_DISK = 0x00000004;
inline constexpr std::uint32_t FILE_READ_ONLY_VOLUME = 0x00080000;
bool GetVolumeInformationW(const char16_t* root_path_name, char16_t* volume_name_buffer,
                           std::uint32_t volume_name_size, std::uint32_t* volume_serial_number,
                           std::uint32_t* maximum_component_length,
                           std::uint32_t* file_system_flags, char16_t* file_system_name_buffer,
                           std::uint32_t file_system_name_size);
bool GetDiskFreeSpaceW(const char16_t* root_path_name, std::uint32_t* sectors_per_cluster,
                       std::uint32_t* bytes_per_sector, std::uint32_t* number_of_free_clusters,
                       std::uint32_t* total_number_of_clusters);
bool GetDiskFreeSpaceExW(const char16_t* directory_name, std::uint64_t* free_bytes_available,
                         std::uint64_t* total_number_of_bytes,
                         std::uint64_t* total_number_of_free_bytes);

// Bit n set: drive letter 'A' + n is in use. 0 only on failure.
std::uint32_t GetLogicalDrives();
// "C:\" NUL "D:\" NUL NUL; returns the length without the final NUL, or the size needed.
std::uint32_t GetLogicalDriveStringsW(std::uint32_t buffer_length, char16_t* buffer);

inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr std::uint32_t DRIVE_REMOVABLE = 2;
inline constexpr std::uint32_t DRIVE_FIXED = 3;
// Also answers for "\\.\PhysicalDriveN\" (the disk's kind).
std::uint32_t GetDriveTypeW(const char16_t* root_path_name);

// "X:\" (with its backslash) or a volume path to "\\?\Volume{...}\". A path that is not a
// mount point: ERROR_NOT_A_REPARSE_POINT; an unknown drive: ERROR_FILE_NOT_FOUND; a buffer
// too small: ERROR_FILENAME_EXCED_RANGE.
bool GetVolumeNameForVolumeMountPointW(const char16_t* volume_mount_point, char16_t* volume_name,
                                       std::uint32_t buffer_length);
// The mount points of "\\?\Volume{...}\" as a double-NUL-terminated list; ERROR_MORE_DATA
// with *return_length set when the buffer is too small.
bool GetVolumePathNamesForVolumeNameW(const char16_t* volume_name, char16_t* volume_path_names,
                                      std::uint32_t buffer_length, std::uint32_t* return_length);
// The root of the volume that holds `file_name` ("C:\" for "C:\Windows\x").
bool GetVolumePathNameW(const char16_t* file_name, char16_t* volume_path_name,
                        std::uint32_t buffer_length);
// Gives the volume a drive letter ("X:\"), kept in the machine description. A letter in
// use: ERROR_DIR_NOT_EMPTY; a folder: ERROR_INVALID_FUNCTION (FAT has no mount folders).
bool SetVolumeMountPointW(const char16_t* volume_mount_point, const char16_t* volume_name);
bool DeleteVolumeMountPointW(const char16_t* volume_mount_point);

}  // namespace platform
