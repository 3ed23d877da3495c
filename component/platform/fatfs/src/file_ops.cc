// Files: open, read, write, seek, truncate, sync, close, contiguous allocation.

#include "file_ops.h"
#include "shared_starts.h"

#include <algorithm>
#include <cstring>

namespace platform::fatfs {
namespace detail {

FRESULT LockFile(FIL* fp, Volume** v, std::unique_lock<std::mutex>* lock) {
  if (!fp || !fp->fs || !fp->fs->volume || fp->slot < 0) return FR_INVALID_OBJECT;
  Volume* vol = fp->fs->volume.get();
  *lock = std::unique_lock(vol->mutex);
  if (vol->mountId != fp->mountId) return FR_INVALID_OBJECT;
  *v = vol;
  return FR_OK;
}

std::uint32_t ClustersFor(const Volume& v, std::uint32_t bytes) {
  return std::uint32_t((std::uint64_t(bytes) + v.clusterBytes - 1) / v.clusterBytes);
}

FRESULT ClusterAt(Volume& v, FIL* fp, std::uint32_t ci, bool allocate, std::uint32_t* cluster) {
  // Growing is for clusters past the size; a chain shorter than the size is damage.
  const std::uint32_t sized = ClustersFor(v, fp->size);
  if (fp->startCluster == 0) {
    if (!allocate || sized > 0) return FR_INT_ERR;  // bytes without clusters
    const std::uint32_t c = v.FindFree();
    if (c == 0) return FR_DENIED;
    v.Set(c, kEoc);
    v.firstFreeHint = c + 1;
    v.heldLink = kNoLinkHeld;  // no entry names the new chain yet: nothing to hold back
    fp->startCluster = c;
    fp->flags |= kDirty;
    fp->cachedCluster = c;
    fp->cachedIndex = 0;
  }
  if (fp->cachedCluster == 0 || ci < fp->cachedIndex) {
    fp->cachedCluster = fp->startCluster;
    fp->cachedIndex = 0;
  }
  while (fp->cachedIndex < ci) {
    std::uint32_t next;
    if (FRESULT r = v.Next(fp->cachedCluster, &next); r != FR_OK) return r;
    if (next == kEoc) {
      if (!allocate || fp->cachedIndex + 1 < sized) return FR_INT_ERR;
      next = v.FindFree();
      if (next == 0) return FR_DENIED;
      v.Set(next, kEoc);
      // The first link of a growth is the one from the chain as the device has it.
      if (v.heldLink == 0) v.heldLink = fp->cachedCluster;
      v.Set(fp->cachedCluster, next);
      v.firstFreeHint = next + 1;
    }
    fp->cachedCluster = next;
    ++fp->cachedIndex;
  }
  *cluster = fp->cachedCluster;
  return FR_OK;
}

FRESULT CutChain(Volume& v, FIL* fp, std::uint32_t keep) {
  fp->cachedCluster = 0;
  if (fp->startCluster == 0) return FR_OK;
  std::vector<std::uint32_t> tail;
  std::uint32_t last = 0;
  if (keep == 0) {
    if (FRESULT r = v.Chain(fp->startCluster, &tail); r != FR_OK) return r;
  } else {
    if (FRESULT r = ClusterAt(v, fp, keep - 1, false, &last); r != FR_OK) return r;
    std::uint32_t c;
    if (FRESULT r = v.Next(last, &c); r != FR_OK) return r;
    // Walk the tail completely before anything changes.
    while (c != kEoc) {
      if (tail.size() >= v.clusterCount) return FR_INT_ERR;
      tail.push_back(c);
      if (FRESULT r = v.Next(c, &c); r != FR_OK) return r;
    }
  }
  if (last != 0) v.Set(last, kEoc);
  v.FreeClusters(tail);
  if (keep == 0) fp->startCluster = 0;
  fp->cachedCluster = 0;
  fp->flags |= kDirty;
  return FR_OK;
}

FRESULT StoreEntry(Volume& v, const FIL* fp, std::uint32_t start, std::uint32_t size) {
  if (FRESULT r = v.Move(fp->entrySector); r != FR_OK) return r;
  std::uint8_t* raw = v.win.data() + fp->entryOffset;
  SetEntryCluster(v, raw, start);
  Store32(raw + 28, size);
  raw[11] |= AM_ARC;
  Store16(raw + 18, kFixedDate);
  Store16(raw + 22, kFixedTime);
  Store16(raw + 24, kFixedDate);
  v.MarkWindowDirty();
  return FR_OK;
}

FRESULT UpdateEntry(Volume& v, FIL* fp) {
  if (FRESULT r = StoreEntry(v, fp, fp->startCluster, fp->size); r != FR_OK) return r;
  fp->flags &= std::uint8_t(~kDirty);
  return FR_OK;
}

FRESULT RevertToStoredEntry(Volume& v, FIL* fp) {
  if (FRESULT r = v.Move(fp->entrySector); r != FR_OK) return r;
  const std::uint8_t* raw = v.win.data() + fp->entryOffset;
  const std::uint32_t storedStart = EntryCluster(v, raw);
  const std::uint32_t storedSize = Load32(raw + 28);
  // Only the clusters this handle added can be given back; anything else is left to a
  // repair tool rather than guessed at.
  if (storedStart != 0 && storedStart != fp->startCluster) return FR_OK;
  if (storedStart == 0) {
    std::vector<std::uint32_t> chain;
    if (FRESULT r = v.Chain(fp->startCluster, &chain); r != FR_OK) return r;
    v.FreeClusters(chain);
    fp->startCluster = 0;
  } else if (FRESULT r = CutChain(v, fp, std::max<std::uint32_t>(1, ClustersFor(v, storedSize)));
             r != FR_OK) {
    return r;
  }
  fp->size = storedSize;
  fp->cachedCluster = 0;
  return FR_OK;
}

}  // namespace detail

using namespace detail;

FRESULT f_open(FATFS* fs, FIL* fp, const char* path, std::uint8_t mode) {
  if (!fp) return FR_INVALID_OBJECT;
  *fp = FIL{};
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  if (!path) return FR_INVALID_NAME;
  mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
  const bool lockWrite = (mode & ~FA_READ) != 0;
  std::lock_guard lock(v->mutex);
  if (lockWrite && !v->writable) return FR_WRITE_PROTECTED;
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (res.isOrigin) return FR_INVALID_NAME;
  Entry entry;
  if (res.hasEntry) {
    entry = res.entry;
    if (mode & FA_CREATE_NEW) return FR_EXIST;
    if (entry.isDir()) return FR_NO_FILE;
    if ((mode & (FA_WRITE | FA_CREATE_ALWAYS)) && (entry.attr() & AM_RDO)) return FR_DENIED;
    if (FRESULT r = v->kit->CanAcquire(v, entry.sector, entry.offset, lockWrite); r != FR_OK)
      return r;
    const std::uint32_t start = EntryCluster(*v, entry.raw);
    if (FRESULT r = v->CheckStart(start); r != FR_OK) return r;
    // A chain another entry names too (left by an interrupted rename) stays that entry's.
    const bool shared =
        (mode & (FA_WRITE | FA_CREATE_ALWAYS)) != 0 && StartSharedWithAnother(*v, start);
    if (mode & FA_CREATE_ALWAYS) {
      std::vector<std::uint32_t> chain;
      if (FRESULT r = v->Chain(start, &chain); r != FR_OK) return r;
      // The entry lets go of the chain before the chain is freed: an interruption in
      // between leaves lost clusters, never an entry pointing at free ones.
      SetEntryCluster(*v, entry.raw, 0);
      Store32(entry.raw + 28, 0);
      entry.raw[11] |= AM_ARC;
      if (FRESULT r = v->Move(entry.sector); r != FR_OK) return r;
      std::memcpy(v->win.data() + entry.offset, entry.raw, 32);
      v->MarkWindowDirty();
      if (FRESULT r = v->FlushWindow(); r != FR_OK) return r;
      if (shared) {
        ForgetSharer(*v, start);
      } else {
        v->FreeClusters(chain);
      }
    } else if (shared) {
      if (FRESULT r = GiveOwnChain(*v, &entry); r != FR_OK) return r;
    }
  } else {
    if (!(mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS))) return FR_NO_FILE;
    // A full table refuses before anything is created.
    if (FRESULT r = v->kit->CanAcquire(v, kNoSector, kNoSector, true); r != FR_OK) return r;
    std::uint8_t raw[32];
    InitRawEntry(raw, AM_ARC);
    if (FRESULT r = CreateEntry(*v, res.parent, res.name, raw, &entry); r != FR_OK) {
      v->Sync(false);
      return r;
    }
  }
  // What the open changed (a new entry, a cut file) is on the device before the object
  // is handed out: a failed write never leaves an object open behind an error.
  if (lockWrite) {
    if (FRESULT r = v->Sync(false); r != FR_OK) return r;
  }
  int slot = -1;
  FRESULT r = v->kit->Acquire(v, entry.sector, entry.offset, lockWrite, &slot);
  if (r == FR_OK) {
    fp->fs = fs;
    fp->mountId = v->mountId;
    fp->slot = slot;
    fp->flags = std::uint8_t((mode & (FA_READ | FA_WRITE)) | (lockWrite ? kLockedForWrite : 0));
    fp->attr = entry.attr();
    fp->startCluster = EntryCluster(*v, entry.raw);
    fp->size = entry.size();
    fp->entrySector = entry.sector;
    fp->entryOffset = entry.offset;
    ++v->openCount;
  }
  return r;
}

FRESULT f_close(FIL* fp) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  FRESULT result = FR_OK;
  if (fp->flags & kDirty) {
    result = UpdateEntry(*v, fp);
    if (result == FR_OK) result = v->FlushWindow();
    // The handle goes away whatever happens: when its entry could not be written, the
    // clusters it added beyond the stored size are given back, so the stored entry and
    // its chain agree.
    if (result != FR_OK) RevertToStoredEntry(*v, fp);
  }
  if (fp->flags & kLockedForWrite) {
    if (FRESULT r = v->Sync(true); result == FR_OK) result = r;
  }
  v->kit->Release(fp->slot, (fp->flags & kLockedForWrite) != 0);
  --v->openCount;
  fp->fs = nullptr;
  fp->slot = -1;
  return result;
}

FRESULT f_sync(FIL* fp) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (fp->flags & kDirty) {
    if (FRESULT r = UpdateEntry(*v, fp); r != FR_OK) return r;
  }
  return (fp->flags & kLockedForWrite) ? v->Sync(true) : FR_OK;
}

FRESULT f_read(FIL* fp, void* buffer, std::uint32_t btr, std::uint32_t* br) {
  if (br) *br = 0;
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (!(fp->flags & FA_READ)) return FR_DENIED;
  if (!br || (!buffer && btr)) return FR_INVALID_PARAMETER;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t remaining = std::min(btr, fp->pos < fp->size ? fp->size - fp->pos : 0);
  const std::uint32_t ss = v->sectorSize;
  while (remaining > 0) {
    std::uint32_t c;
    if (FRESULT r = ClusterAt(*v, fp, fp->pos / v->clusterBytes, false, &c); r != FR_OK) return r;
    const std::uint32_t inCluster = fp->pos % v->clusterBytes;
    std::uint32_t done;
    if (inCluster % ss == 0 && remaining >= ss) {
      // Whole sectors go straight to the caller, across clusters that follow each other.
      std::uint32_t bytes = std::min(remaining / ss * ss, v->clusterBytes - inCluster);
      const std::uint32_t firstSector = v->ClusterSector(c) + inCluster / ss;
      std::uint32_t ci = fp->pos / v->clusterBytes;
      std::uint32_t lastCluster = c;
      while (bytes < remaining / ss * ss) {
        std::uint32_t n;
        if (ClusterAt(*v, fp, ci + 1, false, &n) != FR_OK || n != lastCluster + 1) break;
        bytes += std::min(v->clusterBytes, remaining / ss * ss - bytes);
        lastCluster = n;
        ++ci;
      }
      if (FRESULT r = v->ReadSectors(firstSector, bytes / ss, out); r != FR_OK) return r;
      done = bytes;
    } else {
      const std::uint32_t sector = v->ClusterSector(c) + inCluster / ss;
      if (FRESULT r = v->Move(sector); r != FR_OK) return r;
      const std::uint32_t at = inCluster % ss;
      done = std::min(remaining, ss - at);
      std::memcpy(out, v->win.data() + at, done);
    }
    out += done;
    fp->pos += done;
    remaining -= done;
    *br += done;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buffer, std::uint32_t btw, std::uint32_t* bw) {
  if (bw) *bw = 0;
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (!(fp->flags & FA_WRITE)) return FR_DENIED;
  if (!bw || (!buffer && btw)) return FR_INVALID_PARAMETER;
  if (!v->writable) return FR_WRITE_PROTECTED;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // A FAT file stays below 4 GiB.
  std::uint32_t remaining = std::min<std::uint32_t>(btw, 0xFFFFFFFFu - fp->pos);
  const std::uint32_t ss = v->sectorSize;
  const std::uint32_t sizeBefore = fp->size;
  const std::uint32_t posBefore = fp->pos;
  const std::uint32_t clustersBefore = ClustersFor(*v, fp->size);
  FRESULT result = FR_OK;
  while (remaining > 0) {
    std::uint32_t c;
    FRESULT r = ClusterAt(*v, fp, fp->pos / v->clusterBytes, true, &c);
    if (r == FR_DENIED) break;  // volume full: a short write
    if (r != FR_OK) {
      result = r;
      break;
    }
    const std::uint32_t inCluster = fp->pos % v->clusterBytes;
    std::uint32_t done;
    if (inCluster % ss == 0 && remaining >= ss) {
      const std::uint32_t whole = remaining / ss * ss;
      std::uint32_t bytes = std::min(whole, v->clusterBytes - inCluster);
      const std::uint32_t firstSector = v->ClusterSector(c) + inCluster / ss;
      std::uint32_t ci = fp->pos / v->clusterBytes;
      std::uint32_t lastCluster = c;
      while (bytes < whole) {
        std::uint32_t n;
        if (ClusterAt(*v, fp, ci + 1, true, &n) != FR_OK || n != lastCluster + 1) break;
        bytes += std::min(v->clusterBytes, whole - bytes);
        lastCluster = n;
        ++ci;
      }
      if ((r = v->WriteSectors(firstSector, bytes / ss, in)) != FR_OK) {
        result = r;
        break;
      }
      done = bytes;
    } else {
      const std::uint32_t sector = v->ClusterSector(c) + inCluster / ss;
      const std::uint32_t at = inCluster % ss;
      done = std::min(remaining, ss - at);
      // A sector past the end of the file holds nothing worth reading.
      const bool fresh = at == 0 && fp->pos >= fp->size;
      if (fresh) {
        if ((r = v->FlushWindow()) != FR_OK) {
          result = r;
          break;
        }
        v->winSector = sector;
        std::memset(v->win.data(), 0, ss);
      } else if ((r = v->Move(sector)) != FR_OK) {
        result = r;
        break;
      }
      std::memcpy(v->win.data() + at, in, done);
      v->MarkWindowDirty();
    }
    in += done;
    fp->pos += done;
    remaining -= done;
    *bw += done;
    if (fp->pos > fp->size) fp->size = fp->pos;
    fp->flags |= kDirty;
  }
  // A partial last sector is still in the window: the bytes in it are written only once it
  // reaches the device.
  if (result == FR_OK) result = v->FlushWindow();
  if (result != FR_OK) {
    // A failed write adds nothing to the file: the size stays as it was, so bytes that never
    // reached the device (a dropped window among them) are never counted in it, and the
    // clusters linked for the new bytes go back. Bytes within the old size may have been
    // replaced already.
    fp->size = sizeBefore;
    *bw = posBefore < sizeBefore ? std::min(*bw, sizeBefore - posBefore) : 0;
    fp->pos = posBefore + *bw;
    if (FRESULT undo = CutChain(*v, fp, clustersBefore); undo != FR_OK) result = undo;
  }
  if (FRESULT r = v->Sync(false); result == FR_OK) result = r;
  return result;
}

FRESULT f_lseek(FIL* fp, std::uint32_t offset) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (offset > fp->size) {
    if (!(fp->flags & FA_WRITE)) {
      offset = fp->size;
    } else {
      if (!v->writable) return FR_WRITE_PROTECTED;
      const std::uint32_t had = ClustersFor(*v, fp->size);
      const std::uint32_t need = ClustersFor(*v, offset);
      if (need > had) {
        std::uint32_t c;
        FRESULT r = ClusterAt(*v, fp, need - 1, true, &c);
        if (r != FR_OK) {
          // Give back what this call took: the file stays as it was.
          if (FRESULT undo = CutChain(*v, fp, had); undo != FR_OK) r = undo;
          v->Sync(false);
          return r;
        }
      }
      fp->size = offset;
      fp->flags |= kDirty;
      if (FRESULT r = v->Sync(false); r != FR_OK) return r;
    }
  }
  fp->pos = offset;
  return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (!(fp->flags & FA_WRITE)) return FR_DENIED;
  if (fp->pos >= fp->size) return FR_OK;
  if (!v->writable) return FR_WRITE_PROTECTED;
  // The smaller size reaches the directory entry before any cluster is freed: an
  // interruption in between leaves clusters beyond the size (reclaimed by a repair
  // tool), never a size that points past the chain.
  const std::uint32_t keep = ClustersFor(*v, fp->pos);
  if (FRESULT r = StoreEntry(*v, fp, keep == 0 ? 0 : fp->startCluster, fp->pos); r != FR_OK)
    return r;
  if (FRESULT r = v->FlushWindow(); r != FR_OK) return r;
  if (FRESULT r = CutChain(*v, fp, keep); r != FR_OK) return r;
  fp->size = fp->pos;
  fp->flags |= kDirty;
  return v->Sync(false);
}

FRESULT f_expand(FIL* fp, std::uint32_t size) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockFile(fp, &v, &lock); r != FR_OK) return r;
  if (!(fp->flags & FA_WRITE) || fp->size != 0 || fp->startCluster != 0) return FR_DENIED;
  if (!v->writable) return FR_WRITE_PROTECTED;
  const std::uint32_t need = ClustersFor(*v, size);
  if (need == 0) return FR_OK;
  // First fit: the lowest run of free clusters long enough.
  std::uint32_t runStart = 0, run = 0;
  for (std::uint32_t c = std::max<std::uint32_t>(2, v->firstFreeHint);
       c < v->clusterCount + 2 && run < need; ++c) {
    if (v->Get(c) == 0) {
      if (run++ == 0) runStart = c;
    } else {
      run = 0;
    }
  }
  if (run < need) return FR_DENIED;
  for (std::uint32_t k = 0; k < need; ++k) {
    v->Set(runStart + k, k + 1 < need ? runStart + k + 1 : kEoc);
  }
  if (runStart == v->firstFreeHint) v->firstFreeHint = runStart + need;
  fp->startCluster = runStart;
  fp->size = size;
  fp->cachedCluster = 0;
  fp->flags |= kDirty;
  return v->Sync(false);
}

}  // namespace platform::fatfs
