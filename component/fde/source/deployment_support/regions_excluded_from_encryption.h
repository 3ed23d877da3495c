#pragma once
// The regions a disk's partition layout needs in clear that belong to no protected file:
// the extended boot records of an MBR disk; the primary and backup GPT structures and the
// EFI system partition of a GPT disk. Removable drives get none.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/extent.h"
#include "metadata/unencrypted_area/unencrypted_area.h"
#include "system/storage/disk_object.h"

namespace fde::deployment_support {

inline constexpr std::uint32_t kRemovableDiskType = 4;

// Appends to `areas`: partition style 1 MBR, 2 GPT; any other style is 0x80000042.
ulo::ResultCode LocateRegionsExcludedFromEncryption(const fde::Extent& firstVolumeArea,
                                                    system::storage::IDiskObject& disk, std::uint32_t partitionStyle,
                                                    std::uint32_t diskType, metadata::UnencryptedAreasList& areas);

// `areas` becomes the main GPT area, the ESP (when there is one) and the backup GPT area;
// unchanged on failure. A disk without a GPT header is 0x8000004C.
ulo::ResultCode GptCollectNonEncryptedAreas(system::storage::IDiskObject& disk, metadata::UnencryptedAreasList& areas);

// The sector numbers of the disk's extended boot records as one-sector read-only custom
// areas, appended to `areas` in chain order.
ulo::ResultCode AppendExtendedBootRecordAreas(system::storage::IDiskObject& disk, metadata::UnencryptedAreasList& areas,
                                              const char* appendFailureMessage);

}  // namespace fde::deployment_support
