/*
 * Declares the layout checks together with the partition-type constants they match, which the
 * tests also verify. Each KnownPartitionType pairs an MBR type byte with a GPT type GUID. As the
 * tests show, one HasPartitionsOfType query finds either form.
 */
#pragma once
// The partitioning and volume checks behind the disk-encryption support question, and the
// machine-wide search for partitions the pre-boot environment cannot live with. Each answers
// 0 (passes), 1 (rejects, `reason` set) or the negative code of a failed query.

#include <array>
#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/extent.h"
#include "system/partitions/gpt_parser.h"
#include "system/partitions/mbr_parser.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_properties.h"
#include "system/system.h"

namespace fde::endpoint::layout_checks {

using system::storage::DiskObject;
using system::storage::IDiskProperties;
using system::storage::VolumeList;
using system::storage::VolumeObject;
using Guid16 = std::array<std::uint8_t, 16>;

// GPT type GUIDs in their stored (mixed-endian) byte order.
inline constexpr Guid16 kEfiSystemPartitionGuid = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                   0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
// Matched by IsSupportedGptLayout (reason 9) and, through kWindowsLdm, by the property query in
// IsSupportedPartitioning.
inline constexpr Guid16 kLdmMetadataGuid = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                            0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
// Any partition of this type on a GPT disk rejects it with reason 10.
inline constexpr Guid16 kStorageSpacesGuid = {0x8F, 0xAF, 0x5C, 0xE7, 0x80, 0xF6, 0xEE, 0x4C,
                                              0xAF, 0xA3, 0xB0, 0x01, 0xE5, 0x6E, 0xFC, 0x2D};
// Searched only through kIntelRapidStart, on every non-removable disk.
inline constexpr Guid16 kRapidStartGuid = {0xDE, 0xE2, 0xBF, 0xD3, 0xAF, 0x3D, 0xDF, 0x11,
                                           0xBA, 0x40, 0xE3, 0xA5, 0x56, 0xD8, 0x95, 0x93};
// sfdisk lists no name for this type, so the tests compare its printed form with a literal
// instead.
inline constexpr Guid16 kExpressCacheGuid = {0x58, 0x50, 0xCB, 0xB8, 0x87, 0xC1, 0x19, 0x47,
                                             0xBA, 0xF0, 0x37, 0x9C, 0xA2, 0xD4, 0xC9, 0x7E};

inline constexpr system::storage::KnownPartitionType kWindowsLdm{0x42, kLdmMetadataGuid};
inline constexpr system::storage::KnownPartitionType kIntelRapidStart{0x84, kRapidStartGuid};
inline constexpr system::storage::KnownPartitionType kExpressCache{0x73, kExpressCacheGuid};

// Writes reason only on rejection. Volumes are filtered here first, and the layout checks below
// receive that filtered list.
ulo::ResultCode IsSupportedPartitioning(DiskObject& disk, IDiskProperties& properties, std::uint32_t& reason) noexcept;

// True only for a zero-length extent on a volume that either lacks a retrieval-pointer base or is
// virtual.
bool ShouldVolumeBeSkipped(VolumeObject& volume, const Extent& extent) noexcept;
// False only for the not-supported code; success and any other failure give true.
bool IsFsctlGetRetrievalPointerBaseSupported(VolumeObject& volume) noexcept;
// A failed query gives false.
bool IsVolumeStorageDeviceTypeVirtual(VolumeObject& volume) noexcept;

ulo::ResultCode IsSupportedMbrLayout(DiskObject& disk, const VolumeList& volumes, IDiskProperties& properties,
                                     std::uint32_t& reason) noexcept;
// `windowsSeesExtendedPartition` must agree with whether any EBR is parsed from the disk.
ulo::ResultCode IsSupportedNondegenerateMbrLayout(DiskObject& disk, const VolumeList& volumes,
                                                  IDiskProperties& properties, bool windowsSeesExtendedPartition,
                                                  std::uint32_t& reason) noexcept;
ulo::ResultCode IsSupportedGptLayout(DiskObject& disk, const VolumeList& volumes, IDiskProperties& properties,
                                     std::uint32_t& reason) noexcept;

// Every volume with a single extent must coincide exactly with some partition.
ulo::ResultCode ValidatePartitionsAgainstVolumes(const system::storage::mbr::PartitionList& partitions,
                                                 const VolumeList& volumes, std::uint32_t& reason) noexcept;
// Both overloads forward to one template, so MBR and GPT volumes are matched by the same rule.
ulo::ResultCode ValidatePartitionsAgainstVolumes(const system::storage::gpt::PartitionList& partitions,
                                                 const VolumeList& volumes, std::uint32_t& reason) noexcept;

// Skips removable disks and gives reason 11 or 12 on the first hit.
ulo::ResultCode HasNoIncompatiblePartitionsOnAllFixedDisks(system::storage::IStorage& storage,
                                                           std::uint32_t& reason) noexcept;

}  // namespace fde::endpoint::layout_checks
