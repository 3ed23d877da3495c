/*
 * Keeps, for the mount, a count of how many directory entries name each first cluster, so that a
 * chain named twice is neither freed nor changed through one of its entries. The first
 * StartSharedWithAnother builds the count into the Volume's sharedStarts, which keeps only starts
 * named more than once. ForgetSharer lowers a count as an entry lets go, and
 * InvalidateSharedStarts drops the whole index so the next question walks the tree again.
 * GiveOwnChain copies a shared chain into newly taken clusters, points the entry at the copy, and
 * frees the copy again if any step fails.
 */
#include "shared_starts.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::fatfs::detail {
namespace {

// Counts the entries naming each first cluster, every directory read once (a directory
// named twice lists its own entries only once). Damaged directories are skipped: what
// cannot be read names nothing the kit could free through it.
void IndexSharedStarts(Volume& v) {
  std::unordered_map<std::uint32_t, std::uint32_t> names;
  // The root cluster is seeded as seen, so an entry naming it is counted but the root is not
  // walked a second time.
  std::unordered_set<std::uint32_t> seen{0, v.rootCluster};  // the root is walked as 0
  std::vector<std::uint32_t> pending{0};  // 0: the root
  while (!pending.empty()) {
    const std::uint32_t dir = pending.back();
    pending.pop_back();
    DirCursor cursor(v, dir);
    std::uint32_t index = 0;
    Entry e;
    while (ReadNextEntry(v, cursor, &index, &e) == FR_OK) {
      if (e.isDot()) continue;
      const std::uint32_t start = EntryCluster(v, e.raw);
      // Start 0 (no data) and values outside the cluster range name no chain and are not counted.
      if (!v.IsCluster(start)) continue;
      ++names[start];
      // A directory is queued only on its first naming and only when its start passes CheckStart,
      // so loops and damaged starts are not walked.
      if (e.isDir() && seen.insert(start).second && v.CheckStart(start) == FR_OK)
        pending.push_back(start);
    }
  }
  v.sharedStarts.clear();
  for (const auto& [start, count] : names) {
    if (count > 1) v.sharedStarts.emplace(start, count);
  }
  v.sharedStartsKnown = true;
}

}  // namespace

bool StartSharedWithAnother(Volume& v, std::uint32_t start) {
  if (start == 0) return false;
  if (!v.sharedStartsKnown) IndexSharedStarts(v);
  return v.sharedStarts.count(start) != 0;
}

void ForgetSharer(Volume& v, std::uint32_t start) {
  auto it = v.sharedStarts.find(start);
  if (it == v.sharedStarts.end()) return;
  // Below two, at most one entry still names the start, so it no longer counts as shared.
  if (--it->second < 2) v.sharedStarts.erase(it);
}

FRESULT GiveOwnChain(Volume& v, Entry* entry) {
  const std::uint32_t start = EntryCluster(v, entry->raw);
  std::vector<std::uint32_t> chain;
  if (FRESULT r = v.Chain(start, &chain); r != FR_OK) return r;
  std::vector<std::uint32_t> copy;
  const auto giveBack = [&] {
    for (std::uint32_t c : copy) v.Set(c, 0);
  };
  for (std::size_t k = 0; k < chain.size(); ++k) {
    // Each new cluster is marked end-of-chain at once, so FindFree cannot return it again, and the
    // hint moves past it.
    const std::uint32_t c = v.FindFree();
    if (c == 0) {
      giveBack();
      return FR_DENIED;
    }
    v.Set(c, kEoc);
    v.firstFreeHint = c + 1;
    copy.push_back(c);
  }
  // Links are made only after every cluster has been found, so an earlier failed search frees
  // clusters that point nowhere.
  for (std::size_t k = 0; k + 1 < copy.size(); ++k) v.Set(copy[k], copy[k + 1]);
  std::vector<std::uint8_t> buffer(v.clusterBytes);
  for (std::size_t k = 0; k < chain.size(); ++k) {
    FRESULT r = v.ReadSectors(v.ClusterSector(chain[k]), v.spc, buffer.data());
    if (r == FR_OK) r = v.WriteSectors(v.ClusterSector(copy[k]), v.spc, buffer.data());
    if (r != FR_OK) {
      giveBack();
      return r;
    }
  }
  if (FRESULT r = v.Sync(false); r != FR_OK) {
    giveBack();
    return r;
  }
  // The entry is changed in a local copy first, so that after a failed write the caller's entry
  // still names the old chain.
  std::uint8_t raw[32];
  std::memcpy(raw, entry->raw, 32);
  SetEntryCluster(v, raw, copy.front());
  FRESULT r = v.Move(entry->sector);
  if (r == FR_OK) {
    std::memcpy(v.win.data() + entry->offset, raw, 32);
    v.MarkWindowDirty();
    r = v.FlushWindow();
  }
  if (r != FR_OK) {
    giveBack();
    return r;
  }
  std::memcpy(entry->raw, raw, 32);
  // This entry no longer names the old start, so that start's count drops by one.
  ForgetSharer(v, start);
  return FR_OK;
}

void InvalidateSharedStarts(Volume& v) {
  v.sharedStartsKnown = false;
  v.sharedStarts.clear();
}

}  // namespace platform::fatfs::detail
