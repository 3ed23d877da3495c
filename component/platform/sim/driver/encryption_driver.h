#pragma once
// The encryption driver a machine description can install: the "encryption_driver" section
// puts a control device "\\.\qvfde" behind the seam that answers the driver's I/O controls
// for the machine's disks. Without the section the device does not exist (opening it fails
// with ERROR_FILE_NOT_FOUND), as on a machine without the driver.
//
// "encryption_driver": {
//   "version": 6,                                the driver version GET_VERSION reports
//   "boot_disk_id": "00112233...eeff",           32 hex digits, storage order; none: no
//                                                managed boot disk (0xE0000000)
//   "policy": false, "sso_available": false,
//   "statistics": [0, 0, 0, 0, 0, 0],            the six pre-boot disk filter counters
//   "maintenance_owner_key": "key",              the maintenance flag is set by this owner
//                                                (set and cleared by the flag requests)
//   "defrag_protection": true,                   false: requests fail with 0xE0009909
//   "disks": [                                   the disks the driver manages
//     { "disk": 0,                               the machine's disk number
//       "runtime_id": 1, "disk_id": "hex32", "base_state": 0,
//       "runtime_state": (default: the one the base state's steps start from),
//       "fmt_compat": 0, "storage_id": 0 (default: the disk number), "boot_disk": true,
//       "removable": false, "unlocked": false, "autounlock": false, "memory_alignment": 0,
//       "creator_version": 0, "creator_text": "", "enc_offset": 0, "enc_length": 0,
//       "enc_size": 0, "last_status": 0,
//       "update_creator_version": 0, "update_creator_text": "",   what a committed format
//                                                update leaves in the passport (default:
//                                                unchanged)
//       "failures": {"format_update_initiate": 31},   requests that fail with that error
//       "primary_areas": "hex", "secondary_areas": "hex" } ] }   written by the driver:
//                                                the unencrypted areas it was handed
//
// The section is also the driver's state: the requests of sim/driver/state_requests.h
// write the disks' new states back into it, and every request reads it afresh.

#include <string>

#include "platform/machine.h"
#include "sim/storage/storage.h"

namespace platform::sim {

inline constexpr const char* kEncryptionDriverSection = "encryption_driver";

std::string ValidateEncryptionDriverSection(const Description& description);

namespace storage {
// Registers "\\.\qvfde" into the storage's disk roots (so detaching removes it) when the
// description installs the driver.
void AttachEncryptionDriver(const Description& description, Storage& storage);
}  // namespace storage

}  // namespace platform::sim
