/*
 * Translates each FAT kit result number into one system result code with a single switch. Several
 * kit numbers share a code: the not-found pair, the parameter and name group, the access group,
 * and the two resource-exhaustion cases. A number the switch does not list falls through to
 * kUnexpected.
 */
#include "boot/vfs/fatfs_result.h"

namespace fde::boot::vfs {

ulo::ResultCode MapFatFsResult(platform::fatfs::FRESULT result) noexcept {
  namespace fs = platform::fatfs;
  namespace rc = ulo::result;
  switch (result) {
    case fs::FR_OK:
      return rc::kNoError;
    case fs::FR_DISK_ERR:
      return rc::kMediaError;
    case fs::FR_INT_ERR:
      // A damaged FAT structure is reported as a damaged container header would be.
      return static_cast<ulo::ResultCode>(0x80000073u);
    case fs::FR_NOT_READY:
      return rc::kNotReady;
    case fs::FR_NO_FILE:
    case fs::FR_NO_PATH:
      return rc::kNotFound;
    case fs::FR_INVALID_NAME:
    case fs::FR_INVALID_DRIVE:
    case fs::FR_MKFS_ABORTED:
    case fs::FR_INVALID_PARAMETER:
      return rc::kInvalidArgument;
    case fs::FR_DENIED:
    case fs::FR_WRITE_PROTECTED:
    case fs::FR_LOCKED:
      return rc::kAccessDenied;
    case fs::FR_EXIST:
      return rc::kFound;
    case fs::FR_INVALID_OBJECT:
      return rc::kInvalidType;
    case fs::FR_NOT_ENABLED:
      return rc::kOutOfSpace;
    case fs::FR_NO_FILESYSTEM:
      return rc::kNotInitialized;
    case fs::FR_TIMEOUT:
      return rc::kOperationTimeout;
    case fs::FR_NOT_ENOUGH_CORE:
    case fs::FR_TOO_MANY_OPEN_FILES:
      return rc::kOutOfMemory;
  }
  // Reached for any value outside the enumerators handled above.
  return rc::kUnexpected;
}

}  // namespace fde::boot::vfs
