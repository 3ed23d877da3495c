#pragma once
// One lock per disk for the whole process. Every metadata call opens its own accessor on the
// disk's three instances, and a load that meets a half-done commit repairs (writes) them, so
// two calls on one disk must never overlap: each call holds its disk's lock from the open of
// its accessor to the release of its wrapper. Every adapter and wrapper of one disk shares
// the lock, whichever stream objects it was opened through.
//
// The disk is known by where its metafile instances lie (the location of its disk tag). Two
// disks whose instances lie at the very same offsets share a lock: they wait for each other,
// which costs time, never correctness.

#include <memory>
#include <mutex>

#include "endpoint/disk_tag/disk_tag.h"

namespace fde::metadata {

using MetadataDiskLock = std::recursive_mutex;

// The lock of the disk whose metafile lies at `location`; null only when no memory is left.
std::shared_ptr<MetadataDiskLock> GetMetadataDiskLock(const mbr::MetafileLocation& location) noexcept;

}  // namespace fde::metadata
