// Directories and entries: opendir/readdir, stat, chdir, mkdir, unlink, rename, chmod.

#include <algorithm>
#include <cstring>

#include "file_ops.h"
#include "names.h"
#include "shared_starts.h"

namespace platform::fatfs {
using namespace detail;

namespace {

FRESULT LockDir(DIR* dp, Volume** v, std::unique_lock<std::mutex>* lock) {
  if (!dp || !dp->fs || !dp->fs->volume || dp->slot < 0) return FR_INVALID_OBJECT;
  Volume* vol = dp->fs->volume.get();
  *lock = std::unique_lock(vol->mutex);
  if (vol->mountId != dp->mountId) return FR_INVALID_OBJECT;
  *v = vol;
  return FR_OK;
}

void CopyText(char* dst, std::size_t capacity, const std::string& text) {
  std::size_t n = std::min(text.size(), capacity - 1);
  // Never cut a UTF-8 sequence in half.
  while (n > 0 && n < text.size() && (std::uint8_t(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
}

void FillInfo(const Volume& v, const Entry& e, FILINFO* fno) {
  *fno = FILINFO{};
  fno->fattrib = e.attr() & 0x3F;
  fno->fsize = e.isDir() ? 0 : e.size();
  fno->fdate = Load16(e.raw + 24);
  fno->ftime = Load16(e.raw + 22);
  CopyText(fno->altname, sizeof fno->altname, ShortNameText(e.raw, 0));
  if (v.longNames && !e.longName.empty()) {
    CopyText(fno->fname, sizeof fno->fname, ToUtf8(e.longName));
  } else {
    CopyText(fno->fname, sizeof fno->fname, ShortNameText(e.raw, v.longNames ? e.raw[12] : 0));
  }
}

// The start cluster of an entry's chain, checked (directories through their own rule).
FRESULT StartOf(const Volume& v, const Entry& e, std::uint32_t* start) {
  if (e.isDir()) return DirectoryCluster(v, e, start);
  *start = EntryCluster(v, e.raw);
  return v.CheckStart(*start);
}

bool IsOpen(const Volume& v, const Entry& e, std::uint32_t dirCluster) {
  return e.isDir() ? v.kit->IsOpen(&v, dirCluster, kDirKeyOffset, nullptr)
                   : v.kit->IsOpen(&v, e.sector, e.offset, nullptr);
}

// The ".." entry of a directory.
FRESULT FindDotDot(Volume& v, std::uint32_t dir, Entry* out) {
  DirCursor cursor(v, dir);
  std::uint32_t index = 0;
  for (;;) {
    FRESULT r = ReadNextEntry(v, cursor, &index, out);
    if (r == FR_NO_FILE) return FR_INT_ERR;
    if (r != FR_OK) return r;
    if (out->raw[0] == '.' && out->raw[1] == '.' && out->raw[2] == ' ') return FR_OK;
  }
}

// After a failed write of a rename (the device answered an error and works on), the old
// entry gets back what its deletion changed and the new one goes, so the chain keeps its old
// name and only that one. A power cut never comes here (its lost writes are answered as
// done): then the order of the rename's own writes is what counts.
void TakeBackRename(Volume& v, const Resolved& from, const std::vector<std::uint8_t>& replaced,
                    std::uint32_t newParent, const Entry& created) {
  // Changes still in the window never reached the device: start from what it holds.
  v.DropWindow();
  // The old name first, so the object never stands without one.
  FRESULT r = RestoreEntry(v, from.parent, from.entry, replaced);
  if (r == FR_OK) r = DeleteEntry(v, newParent, created);
  if (r == FR_OK) r = v.FlushWindow();
  if (r != FR_OK) InvalidateSharedStarts(v);  // both names may stay
}

// Writes and returns; every modifying operation ends here.
FRESULT Finish(Volume& v, FRESULT result) {
  FRESULT s = v.Sync(false);
  return result != FR_OK ? result : s;
}

}  // namespace

FRESULT f_opendir(FATFS* fs, DIR* dp, const char* path) {
  if (!dp) return FR_INVALID_OBJECT;
  *dp = DIR{};
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (!res.isOrigin && !(res.hasEntry && res.entry.isDir())) return FR_NO_PATH;
  int slot = -1;
  if (FRESULT r = v->kit->Acquire(v, res.dirCluster, kDirKeyOffset, false, &slot); r != FR_OK)
    return r;
  dp->fs = fs;
  dp->mountId = v->mountId;
  dp->slot = slot;
  dp->startCluster = res.dirCluster;
  dp->index = 0;
  ++v->openCount;
  return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockDir(dp, &v, &lock); r != FR_OK) return r;
  if (!fno) {
    dp->index = 0;
    dp->cachedCluster = 0;
    return FR_OK;
  }
  DirCursor cursor(*v, dp->startCluster, dp->cachedIndex, dp->cachedCluster);
  Entry e;
  FRESULT r = ReadNextEntry(*v, cursor, &dp->index, &e);
  dp->cachedIndex = cursor.cachedIndex();
  dp->cachedCluster = cursor.cachedCluster();
  if (r == FR_NO_FILE) {
    *fno = FILINFO{};
    return FR_OK;
  }
  if (r != FR_OK) return r;
  FillInfo(*v, e, fno);
  return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
  Volume* v;
  std::unique_lock<std::mutex> lock;
  if (FRESULT r = LockDir(dp, &v, &lock); r != FR_OK) return r;
  v->kit->Release(dp->slot, false);
  --v->openCount;
  dp->fs = nullptr;
  dp->slot = -1;
  return FR_OK;
}

FRESULT f_stat(FATFS* fs, const char* path, FILINFO* fno) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (res.isOrigin) return FR_INVALID_NAME;
  if (!res.hasEntry) return FR_NO_FILE;
  if (fno) FillInfo(*v, res.entry, fno);
  return FR_OK;
}

FRESULT f_chdir(FATFS* fs, const char* path) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (!res.isOrigin && !(res.hasEntry && res.entry.isDir())) return FR_NO_PATH;
  v->cwd = res.dirCluster;
  return FR_OK;
}

FRESULT f_mkdir(FATFS* fs, const char* path) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  if (!v->writable) return FR_WRITE_PROTECTED;
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (res.isOrigin || res.hasEntry) return FR_EXIST;
  const std::uint32_t c = v->FindFree();
  if (c == 0) return FR_DENIED;
  // The new cluster: "." and "..", then nothing.
  std::vector<std::uint8_t> first(v->sectorSize, 0);
  InitRawEntry(first.data(), AM_DIR);
  first[0] = '.';
  SetEntryCluster(*v, first.data(), c);
  InitRawEntry(first.data() + 32, AM_DIR);
  first[32] = '.';
  first[33] = '.';
  SetEntryCluster(*v, first.data() + 32, res.parent);  // 0 stands for the root
  // The new directory's cluster and its chain reach the device before the entry that
  // names it: an interruption in between leaves a lost cluster, never an entry pointing
  // at a free one (which a later allocation would cross-link).
  if (FRESULT r = v->WriteSectors(v->ClusterSector(c), 1, first.data()); r != FR_OK) return r;
  if (FRESULT r = v->ZeroSectors(v->ClusterSector(c) + 1, v->spc - 1); r != FR_OK) return r;
  v->Set(c, kEoc);
  v->firstFreeHint = c + 1;
  if (FRESULT r = v->Sync(false); r != FR_OK) {
    v->Set(c, 0);
    return r;
  }
  std::uint8_t raw[32];
  InitRawEntry(raw, AM_DIR);
  SetEntryCluster(*v, raw, c);
  Entry created;
  FRESULT r = CreateEntry(*v, res.parent, res.name, raw, &created);
  if (r == FR_OK) r = v->FlushWindow();
  if (r != FR_OK) {
    // No entry names the cluster: give it back.
    v->Set(c, 0);
    return Finish(*v, r);
  }
  return Finish(*v, FR_OK);
}

FRESULT f_unlink(FATFS* fs, const char* path) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  if (!v->writable) return FR_WRITE_PROTECTED;
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (res.isOrigin) return FR_INVALID_NAME;
  if (!res.hasEntry) return FR_NO_FILE;
  const Entry& e = res.entry;
  if (e.attr() & AM_RDO) return FR_DENIED;
  std::uint32_t start;
  if (FRESULT r = StartOf(*v, e, &start); r != FR_OK) return r;
  if (IsOpen(*v, e, start)) return FR_LOCKED;
  if (e.isDir()) {
    if (start == v->cwd) return FR_DENIED;
    if (FRESULT r = CheckEmpty(*v, start); r != FR_OK) return r;
  }
  std::vector<std::uint32_t> chain;
  if (FRESULT r = v->Chain(start, &chain); r != FR_OK) return r;
  // A chain another entry names too (left by an interrupted rename) stays that entry's.
  const bool shared = StartSharedWithAnother(*v, start);
  // The entry goes before its clusters are freed: an interruption in between leaves
  // lost clusters, never an entry pointing at free ones.
  if (FRESULT r = DeleteEntry(*v, res.parent, e); r != FR_OK) return Finish(*v, r);
  if (FRESULT r = v->FlushWindow(); r != FR_OK) return Finish(*v, r);
  if (shared) {
    ForgetSharer(*v, start);
  } else {
    v->FreeClusters(chain);
  }
  return Finish(*v, FR_OK);
}

FRESULT f_rename(FATFS* fs, const char* oldPath, const char* newPath) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  if (!v->writable) return FR_WRITE_PROTECTED;
  Resolved from, to;
  if (FRESULT r = ResolvePath(*v, oldPath, &from); r != FR_OK) return r;
  if (from.isOrigin) return FR_INVALID_NAME;
  if (!from.hasEntry) return FR_NO_FILE;
  std::uint32_t start;
  if (FRESULT r = StartOf(*v, from.entry, &start); r != FR_OK) return r;
  if (IsOpen(*v, from.entry, start)) return FR_LOCKED;
  if (FRESULT r = ResolvePath(*v, newPath, &to); r != FR_OK) return r;
  if (to.isOrigin) return FR_INVALID_NAME;
  const bool sameEntry = to.hasEntry && to.entry.sector == from.entry.sector &&
                         to.entry.offset == from.entry.offset;
  if (to.hasEntry && !sameEntry) return FR_EXIST;
  const bool isDir = from.entry.isDir();
  if (isDir && to.parent != from.parent) {
    // A directory may not move below itself: walk up from the new parent.
    std::uint32_t d = to.parent;
    for (std::uint32_t steps = 0; d != 0; ++steps) {
      if (d == start) return FR_INVALID_NAME;
      if (steps > v->clusterCount) return FR_INT_ERR;
      Entry dotDot;
      if (FRESULT r = FindDotDot(*v, d, &dotDot); r != FR_OK) return r;
      if (FRESULT r = DirectoryCluster(*v, dotDot, &d); r != FR_OK) return r;
    }
  }
  // The new entry is written before the old one goes (also for a change of case only),
  // so a power cut in between never leaves the object without a name.
  Entry created;
  if (FRESULT r = CreateEntry(*v, to.parent, to.name, from.entry.raw, &created); r != FR_OK)
    return Finish(*v, r);
  std::vector<std::uint8_t> replaced;
  FRESULT r = DeleteEntry(*v, from.parent, from.entry, &replaced);
  if (r == FR_OK && isDir && to.parent != from.parent) {
    Entry dotDot;
    r = FindDotDot(*v, start, &dotDot);
    if (r == FR_OK) r = v->Move(dotDot.sector);
    if (r == FR_OK) {
      SetEntryCluster(*v, v->win.data() + dotDot.offset, to.parent);
      v->MarkWindowDirty();
    }
  }
  if (r == FR_OK) r = v->FlushWindow();
  if (r != FR_OK) {
    TakeBackRename(*v, from, replaced, to.parent, created);
    return Finish(*v, r);
  }
  return Finish(*v, FR_OK);
}

FRESULT f_chmod(FATFS* fs, const char* path, std::uint8_t attr, std::uint8_t mask) {
  Volume* v = VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  std::lock_guard lock(v->mutex);
  if (!v->writable) return FR_WRITE_PROTECTED;
  Resolved res;
  if (FRESULT r = ResolvePath(*v, path, &res); r != FR_OK) return r;
  if (res.isOrigin) return FR_INVALID_NAME;
  if (!res.hasEntry) return FR_NO_FILE;
  const std::uint8_t settable = mask & (AM_RDO | AM_HID | AM_SYS | AM_ARC);
  if (FRESULT r = v->Move(res.entry.sector); r != FR_OK) return r;
  std::uint8_t& a = v->win[res.entry.offset + 11];
  a = std::uint8_t((a & ~settable) | (attr & settable));
  v->MarkWindowDirty();
  return Finish(*v, FR_OK);
}

}  // namespace platform::fatfs
