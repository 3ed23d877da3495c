#pragma once
// Result numbers of the FAT kit. The numbering is fixed: callers map these values
// one by one to their own result codes, so a value never changes meaning.

namespace platform::fatfs {

enum FRESULT : int {
  FR_OK = 0,                   // succeeded
  FR_DISK_ERR = 1,             // the block device failed, or is too small to format
  FR_INT_ERR = 2,              // the volume's structures are inconsistent (broken chain, loop, cross-link)
  FR_NOT_READY = 3,            // the block device did not initialise
  FR_NO_FILE = 4,              // the last path component does not exist (or names a directory for f_open)
  FR_NO_PATH = 5,              // an intermediate component does not exist or is a file
  FR_INVALID_NAME = 6,         // the name is not acceptable under the mount's naming rules
  FR_DENIED = 7,               // refused: read-only entry, directory not empty or full, volume full
  FR_EXIST = 8,                // the name exists already; also f_umount while objects are open
  FR_INVALID_OBJECT = 9,       // the file or directory object is not open on a mounted volume
  FR_WRITE_PROTECTED = 10,     // the device reported write protection
  FR_INVALID_DRIVE = 11,       // kept for the numbering; no drive numbers exist here
  FR_NOT_ENABLED = 12,         // the volume object is not mounted
  FR_NO_FILESYSTEM = 13,       // no valid FAT volume found
  FR_MKFS_ABORTED = 14,        // the format parameters give no valid FAT layout
  FR_TIMEOUT = 15,             // kept for the numbering
  FR_LOCKED = 16,              // the object is open in a conflicting way
  FR_NOT_ENOUGH_CORE = 17,     // memory for the volume's tables could not be had
  FR_TOO_MANY_OPEN_FILES = 18, // the kit's open-object table is full
  FR_INVALID_PARAMETER = 19,   // a bad argument (null object, volume already mounted, bad size)
};

// "FR_OK", "FR_DISK_ERR", ...; "FR_?" for a value outside the table.
const char* ResultName(FRESULT result);

}  // namespace platform::fatfs
