#pragma once
// The stream sets of a disk carrying the pre-boot environment: the pre-boot image and boot
// log windows (one set) and the audit log window, each a relative sector stream over the
// disk's sector stream for the byte extent of one unencrypted area.
//
// 0x8000004C means the disk has no such area: callers tell a disk without a pre-boot
// environment or audit log from a damaged one by it.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "metadata/boot_stream_set.h"
#include "metadata/imetadata.h"
#include "metadata/unencrypted_areas.h"
#include "streams/sector_stream.h"

namespace fde::metadata {

// `out` is assigned only when both streams were made.
ulo::ResultCode OpenBootStreamSet(const std::shared_ptr<streams::ISectorStream>& disk, const UnencryptedAreas& areas,
                                  BootStreamSet& out) noexcept;
ulo::ResultCode OpenBootStreamSet(const std::shared_ptr<streams::ISectorStream>& disk, IMetadata& metadata,
                                  BootStreamSet& out) noexcept;

// Only the first area of type 4 counts: a later one is never considered.
ulo::ResultCode OpenAuditlogStreamSet(const std::shared_ptr<streams::ISectorStream>& disk, IMetadata& metadata,
                                      std::shared_ptr<streams::ISectorStream>& out) noexcept;
ulo::ResultCode IsAuditlogStreamSetAvailable(IMetadata& metadata, bool& available) noexcept;

}  // namespace fde::metadata
