#pragma once
// Helpers shared by the file, directory and cluster operations.

#include <mutex>

#include "directory.h"

namespace platform::fatfs::detail {

inline constexpr std::uint8_t kLockedForWrite = 0x40;  // FIL flag: the table entry is a writer's
inline constexpr std::uint8_t kDirty = 0x80;           // FIL flag: size or start cluster changed

// Checks a FIL and locks its volume.
FRESULT LockFile(FIL* fp, Volume** v, std::unique_lock<std::mutex>* lock);
// The cluster at index `ci` of the file; with allocate the chain grows (FR_DENIED when
// the volume is full).
FRESULT ClusterAt(Volume& v, FIL* fp, std::uint32_t ci, bool allocate, std::uint32_t* cluster);
// Keeps the first `keep` clusters of the file and frees the rest.
FRESULT CutChain(Volume& v, FIL* fp, std::uint32_t keep);
// Puts a first cluster and a size into the file's directory entry (in the window).
FRESULT StoreEntry(Volume& v, const FIL* fp, std::uint32_t start, std::uint32_t size);
// Writes the file's size and first cluster to its directory entry.
FRESULT UpdateEntry(Volume& v, FIL* fp);
// Cuts the file's chain back to what its stored directory entry describes.
FRESULT RevertToStoredEntry(Volume& v, FIL* fp);
std::uint32_t ClustersFor(const Volume& v, std::uint32_t bytes);

}  // namespace platform::fatfs::detail
