// Cluster runs, the allocation bitmap and cluster moves of the simulated volumes.

#include <algorithm>
#include <cstring>

#include "file_ops.h"

namespace platform::fatfs {
using namespace detail;

namespace {

// Splits a chain into runs of consecutive volume clusters, each holding the chain index where it
// starts, its first volume cluster and its length. For example, the chain {10, 11, 12, 40, 41}
// gives {0, 10, 3} and {3, 40, 2}. An empty chain leaves `runs` empty because it is cleared first.
void ToRuns(const std::vector<std::uint32_t>& chain, std::vector<ClusterRun>* runs) {
  runs->clear();
  for (std::uint32_t i = 0; i < chain.size(); ++i) {
    if (!runs->empty() && runs->back().volumeCluster + runs->back().count == chain[i]) {
      ++runs->back().count;
    } else {
      runs->push_back(ClusterRun{i, chain[i], 1});
    }
  }
}

}  // namespace

// The open file's chain is read from `fp->startCluster` while LockFile holds the volume lock; an
// error from walking the chain is returned unchanged.
FRESULT GetClusterRuns(FIL* fp, std::vector<ClusterRun>* runs) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (!runs) return FR_INVALID_PARAMETER;
  std::vector<std::uint32_t> chain;
  if (FRESULT r = v->Chain(fp->startCluster, &chain); r != FR_OK) return r;
  ToRuns(chain, runs);
  return FR_OK;
}

FRESULT GetClusterRuns(FATFS* fs, const char* path, std::vector<ClusterRun>* runs) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  if (!runs) return FR_INVALID_PARAMETER;
  std::lock_guard lock(v->mutex);
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (res.isOrigin) return FR_INVALID_NAME;
  if (!res.hasEntry) return FR_NO_FILE;
  // A directory's start is the cluster ResolvePath already checked through DirectoryCluster; a
  // file's start is read raw from its entry and is checked only by Chain.
  std::uint32_t start = res.entry.isDir() ? res.dirCluster : EntryCluster(*v, res.entry.raw);
  std::vector<std::uint32_t> chain;
  if (FRESULT r = v->Chain(start, &chain); r != FR_OK) return r;
  ToRuns(chain, runs);
  return FR_OK;
}

// Bit i of `out` (least significant bit first in each byte) stands for data cluster first + i + 2.
// `first` must be a multiple of 8 so each byte covers whole groups. Only the bytes up to the
// volume's end are cleared and filled. For example, with 100 clusters, first 96 and 4 bytes, end
// is 100, so one byte is cleared, covering clusters 98 to 101.
FRESULT GetAllocationBitmap(FATFS* fs, std::uint32_t first, std::uint8_t* out, std::size_t bytes) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  if (first % 8 != 0 || (!out && bytes != 0)) return FR_INVALID_PARAMETER;
  std::lock_guard lock(v->mutex);
  if (first > v->clusterCount) return FR_INVALID_PARAMETER;
  const std::uint64_t end = std::min<std::uint64_t>(v->clusterCount, first + std::uint64_t(bytes) * 8);
  std::memset(out, 0, std::size_t((end - first + 7) / 8));
  for (std::uint32_t c = first + 2; c < end + 2;) {
    if (const std::uint32_t past = v->SkipFreePage(c); past != c) {  // free clusters: bits stay 0
      c = past;
      continue;
    }
    const std::uint32_t i = c - 2 - first;
    // Any non-zero FAT value (a link or an end mark) counts as allocated.
    if (v->Get(c) != 0) out[i / 8] |= std::uint8_t(1u << (i % 8));
    ++c;
  }
  return FR_OK;
}

FRESULT GetAllocationBitmap(FATFS* fs, std::vector<std::uint8_t>* bitmap) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  if (!bitmap) return FR_INVALID_PARAMETER;
  // The lock is released before the call below because the ranged overload takes `v->mutex`
  // itself, and std::mutex is not recursive.
  std::uint32_t clusters = 0;
  {
    std::lock_guard lock(v->mutex);
    clusters = v->clusterCount;
  }
  bitmap->assign((std::size_t(clusters) + 7) / 8, 0);
  return GetAllocationBitmap(fs, 0, bitmap->data(), bitmap->size());
}

FRESULT MoveFileClusters(FIL* fp, std::uint32_t fileClusterIndex, std::uint32_t count,
                         std::uint32_t targetCluster) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (!v->writable) return FR_WRITE_PROTECTED;
  std::uint32_t openers = 0;
  v->kit->IsOpen(v, fp->entrySector, fp->entryOffset, &openers);
  // The count includes this handle. Another opener would keep a cached position into the old
  // clusters, and only this handle's cache is reset below.
  if (openers > 1) return FR_LOCKED;
  std::vector<std::uint32_t> chain;
  if (FRESULT r = v->Chain(fp->startCluster, &chain); r != FR_OK) return r;
  // The test `count > size - index` keeps `index + count` from overflowing.
  if (count == 0 || fileClusterIndex >= chain.size() || count > chain.size() - fileClusterIndex)
    return FR_INVALID_PARAMETER;
  // The target range must end at the last data cluster, clusterCount + 1. For example, with 100
  // clusters and target 99, at most 3 clusters fit (99, 100 and 101).
  if (!v->IsCluster(targetCluster) || count > v->clusterCount + 2 - targetCluster)
    return FR_DENIED;
  for (std::uint32_t k = 0; k < count; ++k) {
    // A cluster of the file itself is non-zero, so a target overlapping the file is refused here.
    if (v->Get(targetCluster + k) != 0) return FR_DENIED;
  }
  // Data first: until the chain is relinked the file still reads from the old clusters.
  std::vector<std::uint8_t> buffer(v->clusterBytes);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t from = chain[fileClusterIndex + k];
    if (FRESULT r = v->ReadSectors(v->ClusterSector(from), v->spc, buffer.data()); r != FR_OK)
      return r;
    if (FRESULT r = v->WriteSectors(v->ClusterSector(targetCluster + k), v->spc, buffer.data());
        r != FR_OK)
      return r;
  }
  // Then the order keeps a chain the entry can name at every point on the device: the new
  // clusters linked (lost ones if it stops there), then what names the first of them (the
  // link before it, or the directory entry), and only then the old clusters freed.
  const std::uint32_t end = fileClusterIndex + count;
  const auto giveBackTargets = [&] {
    for (std::uint32_t k = 0; k < count; ++k) v->Set(targetCluster + k, 0);
  };
  for (std::uint32_t k = 0; k < count; ++k) {
    // The last target links to the cluster after the moved piece, or gets the end mark when the
    // piece ends the file.
    const std::uint32_t next =
        k + 1 < count ? targetCluster + k + 1 : (end < chain.size() ? chain[end] : kEoc);
    v->Set(targetCluster + k, next);
  }
  if (FRESULT r = v->Sync(false); r != FR_OK) {
    // Nothing names the targets yet, so clearing them in memory returns them to the free pool.
    giveBackTargets();
    return r;
  }
  // This forces the next access to walk the new chain.
  fp->cachedCluster = 0;
  if (fileClusterIndex > 0) {
    v->Set(chain[fileClusterIndex - 1], targetCluster);
    if (FRESULT r = v->Sync(false); r != FR_OK) {
      // The predecessor's old link is put back before the targets are freed, so the chain in
      // memory stays whole.
      v->Set(chain[fileClusterIndex - 1], chain[fileClusterIndex]);
      giveBackTargets();
      return r;
    }
  } else {
    // The dirty bit is put back after UpdateEntry, so a change the handle still had pending is
    // written later.
    const std::uint8_t keepDirty = fp->flags & kDirty;
    fp->startCluster = targetCluster;
    FRESULT r = UpdateEntry(*v, fp);
    if (r == FR_OK) r = v->FlushWindow();
    fp->flags |= keepDirty;
    if (r != FR_OK) {
      // The entry on the device still names the old clusters.
      fp->startCluster = chain.front();
      // The handle is marked dirty so that a later update rewrites the entry with the old start.
      fp->flags |= kDirty;
      giveBackTargets();
      return r;
    }
  }
  // The old clusters are freed only now. If this final Sync fails, they may stay marked on the
  // device as lost clusters.
  for (std::uint32_t k = 0; k < count; ++k) v->Set(chain[fileClusterIndex + k], 0);
  return v->Sync(false);
}

}  // namespace platform::fatfs
