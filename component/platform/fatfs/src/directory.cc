/*
 * Reads and writes FAT directory entries. It maps entry indexes to sectors, reads entries together
 * with their long names, finds, creates, deletes and restores entries, and resolves paths.
 * DirCursor turns an index into a sector and offset by walking the directory's cluster chain
 * forward from a cached position, and can grow the chain. Every other routine reads through the
 * volume's one-sector window via Move. CreateEntry, DeleteEntry and RestoreEntry only change the
 * window and mark it dirty; the caller's FlushWindow or Sync writes it. Cluster 0 stands for the
 * root throughout.
 */
#include "directory.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "names.h"

namespace platform::fatfs::detail {

DirCursor::DirCursor(Volume& v, std::uint32_t dirCluster) : v_(v) {
  // On FAT32 the root is an ordinary chain starting at rootCluster. On FAT12/16, start_ stays 0 to
  // mark the fixed root area.
  start_ = (dirCluster == 0 && v.type == FatType::kFat32) ? v.rootCluster : dirCluster;
}

DirCursor::DirCursor(Volume& v, std::uint32_t dirCluster, std::uint32_t clusterIndex,
                     std::uint32_t cluster)
    : DirCursor(v, dirCluster) {
  // The cached position is accepted only for chained directories with a valid cluster number. It
  // is not checked against the chain.
  if (start_ != 0 && v.IsCluster(cluster)) {
    cachedIndex_ = clusterIndex;
    cachedCluster_ = cluster;
  }
}

// Past the end of the chain, `extend` grows the directory by one zeroed cluster per missing step.
// Without `extend` the answer is FR_NO_FILE. The fixed root cannot grow and answers FR_DENIED.
FRESULT DirCursor::Locate(std::uint32_t index, bool extend, std::uint32_t* sector,
                          std::uint32_t* offset) {
  if (start_ == 0) {  // fixed FAT12/16 root
    if (index >= v_.rootEntries) return extend ? FR_DENIED : FR_NO_FILE;
    // For example, with 512-byte sectors, index 20 is byte 640, which gives sector rootDirStart +
    // 1 at offset 128.
    const std::uint32_t byte = index * 32;
    *sector = v_.rootDirStart + byte / v_.sectorSize;
    *offset = byte % v_.sectorSize;
    return FR_OK;
  }
  if (index >= kMaxDirEntries) return extend ? FR_DENIED : FR_NO_FILE;
  const std::uint32_t perCluster = v_.clusterBytes / 32;
  // For example, a 4096-byte cluster holds 128 entries, so index 300 lies in chain cluster 2 at
  // byte (300 % 128) * 32 = 1408.
  const std::uint32_t want = index / perCluster;
  // Chains are walked only forward, so a target before the cache restarts from the first cluster.
  if (cachedCluster_ == 0 || want < cachedIndex_) {
    if (FRESULT r = v_.CheckStart(start_); r != FR_OK || start_ == 0) return FR_INT_ERR;
    cachedCluster_ = start_;
    cachedIndex_ = 0;
  }
  while (cachedIndex_ < want) {
    std::uint32_t next;
    if (FRESULT r = v_.Next(cachedCluster_, &next); r != FR_OK) return r;
    if (next == kEoc) {
      if (!extend) return FR_NO_FILE;
      if (!v_.writable) return FR_WRITE_PROTECTED;
      next = v_.FindFree();
      if (next == 0) return FR_DENIED;
      // The zeroed cluster and its end mark reach the device before the link that joins it
      // to the directory: a FAT write cut short (or written in a different order than the
      // two entries lie) leaves a lost cluster, never a directory running into a free one.
      if (FRESULT r = v_.ZeroSectors(v_.ClusterSector(next), v_.spc); r != FR_OK) return r;
      v_.Set(next, kEoc);
      v_.firstFreeHint = next + 1;
      if (FRESULT r = v_.Sync(false); r != FR_OK) {
        // When the Sync fails, the cluster is freed again in memory and is never linked.
        v_.Set(next, 0);
        return r;
      }
      // This link stays in memory only; CreateEntry syncs it when anyFatDirty is set.
      v_.Set(cachedCluster_, next);
    }
    cachedCluster_ = next;
    ++cachedIndex_;
  }
  const std::uint32_t byte = (index % perCluster) * 32;
  *sector = v_.ClusterSector(cachedCluster_) + byte / v_.sectorSize;
  *offset = byte % v_.sectorSize;
  return FR_OK;
}

std::uint32_t EntryCluster(const Volume& v, const std::uint8_t* raw) {
  std::uint32_t c = Load16(raw + 26);
  // On FAT12/16 the high word at offset 20 is ignored.
  if (v.type == FatType::kFat32) c |= std::uint32_t(Load16(raw + 20)) << 16;
  return c;
}

void SetEntryCluster(const Volume& v, std::uint8_t* raw, std::uint32_t cluster) {
  Store16(raw + 26, cluster & 0xFFFF);
  Store16(raw + 20, v.type == FatType::kFat32 ? cluster >> 16 : 0);
}

// Produces a blank 11-byte name, the given attributes and the fixed timestamps, with cluster and
// size zero.
void InitRawEntry(std::uint8_t raw[32], std::uint8_t attr) {
  std::memset(raw, 0, 32);
  std::memset(raw, ' ', 11);
  raw[11] = attr;
  Store16(raw + 14, kFixedTime);  // created
  Store16(raw + 16, kFixedDate);
  Store16(raw + 18, kFixedDate);  // last access
  Store16(raw + 22, kFixedTime);  // written
  Store16(raw + 24, kFixedDate);
}

// Returns the next short entry at or after *index and sets *index just past it. Deleted, long-name
// and volume-label slots are skipped. At an end mark or at the directory's end, it returns
// FR_NO_FILE with *index at that slot. A long name is kept only if its pieces came in descending
// order, with equal checksums matching the short name's checksum.
FRESULT ReadNextEntry(Volume& v, DirCursor& cursor, std::uint32_t* index, Entry* out) {
  std::u16string pieces;
  int expect = 0;          // ordinal of the long-name entry expected next, 0: none
  bool haveLong = false;   // a complete sequence waits for its short entry
  std::uint8_t checksum = 0;
  std::uint32_t firstIndex = 0;
  for (std::uint32_t i = *index;; ++i) {
    std::uint32_t sector, offset;
    FRESULT r = cursor.Locate(i, false, &sector, &offset);
    if (r != FR_OK) {
      *index = i;
      return r;
    }
    // A Move error returns without updating *index.
    if ((r = v.Move(sector)) != FR_OK) return r;
    std::uint8_t e[32];
    std::memcpy(e, v.win.data() + offset, 32);
    if (e[0] == 0x00) {
      *index = i;
      return FR_NO_FILE;
    }
    if (e[0] == 0xE5) {
      expect = 0;
      haveLong = false;
      continue;
    }
    if ((e[11] & 0x3F) == 0x0F) {
      const int ord = e[0] & 0x3F;
      // The 0x40 flag marks the highest piece, which is stored first. The limit of 20 pieces
      // allows at most 260 units.
      if (e[0] & 0x40) {
        haveLong = false;
        expect = (ord >= 1 && ord <= 20) ? ord : 0;
        if (expect) {
          pieces.assign(std::size_t(ord) * 13, 0);
          checksum = e[13];
          firstIndex = i;
        }
      }
      // A piece out of order or with another checksum drops the whole sequence.
      if (expect != 0 && ord == expect && e[13] == checksum) {
        static const int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; ++k) pieces[std::size_t(ord - 1) * 13 + k] = Load16(e + kUnitOffsets[k]);
        --expect;
        haveLong = expect == 0;
      } else {
        expect = 0;
        haveLong = false;
      }
      continue;
    }
    if (e[11] & AM_VOL) {
      expect = 0;
      haveLong = false;
      continue;
    }
    std::memcpy(out->raw, e, 32);
    out->index = i;
    out->sector = sector;
    out->offset = offset;
    out->longName.clear();
    out->firstIndex = i;
    if (haveLong && expect == 0 && ShortNameChecksum(e) == checksum) {
      // The name ends at its first 0 unit. A name filling its pieces exactly has no terminator and
      // is kept whole.
      const std::size_t end = pieces.find(char16_t(0));
      out->longName = pieces.substr(0, end);
      // This points the entry at its first long-name slot, so DeleteEntry clears the whole set.
      if (!out->longName.empty()) out->firstIndex = firstIndex;
    }
    *index = i + 1;
    return FR_OK;
  }
}

namespace {

// Without long names, the 11 raw name bytes must be equal. With long names, a case-folded match on
// either the long name or the short name's text is enough.
bool Matches(const Entry& e, const std::uint8_t* shortKey, const std::u16string* longKey) {
  if (!longKey) return std::memcmp(e.raw, shortKey, 11) == 0;
  if (!e.longName.empty() && EqualFold(e.longName, *longKey)) return true;
  return EqualFold(Widen(ShortNameText(e.raw, 0)), *longKey);
}

}  // namespace

FRESULT FindEntry(Volume& v, std::uint32_t dirCluster, const std::string& component, Entry* out) {
  std::uint8_t key[11];
  std::u16string longKey;
  if (v.longNames) {
    if (FRESULT r = DecodeLongName(component, &longKey); r != FR_OK) return r;
  } else if (FRESULT r = MakeStrictShortName(component, key, /*innerBlanks=*/true); r != FR_OK) {
    return r;
  }
  DirCursor cursor(v, dirCluster);
  std::uint32_t index = 0;
  for (;;) {
    FRESULT r = ReadNextEntry(v, cursor, &index, out);
    if (r != FR_OK) return r;
    // Dot entries never match here; ResolvePath handles "." and "..".
    if (out->isDot()) continue;
    if (Matches(*out, key, v.longNames ? &longKey : nullptr)) return FR_OK;
  }
}

FRESULT CheckEmpty(Volume& v, std::uint32_t dirCluster) {
  DirCursor cursor(v, dirCluster);
  std::uint32_t index = 0;
  Entry e;
  for (;;) {
    FRESULT r = ReadNextEntry(v, cursor, &index, &e);
    if (r == FR_NO_FILE) return FR_OK;
    if (r != FR_OK) return r;
    // Only "." and ".." count as empty content; the first other entry gives FR_DENIED.
    if (!e.isDot()) return FR_DENIED;
  }
}

FRESULT CreateEntry(Volume& v, std::uint32_t dirCluster, const std::string& component,
                    const std::uint8_t raw[32], Entry* out) {
  std::uint8_t key[11];
  std::u16string longName;
  std::uint32_t longEntries = 0;
  if (!v.longNames) {
    if (FRESULT r = MakeStrictShortName(component, key); r != FR_OK) return r;
  } else {
    if (FRESULT r = DecodeLongName(component, &longName); r != FR_OK) return r;
    // A short entry of its own is needed only when the name doesn't fit 8.3. Otherwise the basis
    // name is used if it is exact and unused, and if not, numeric tails are tried from 1 to
    // 999999.
    if (!FitsShortName(longName, key)) {
      std::uint8_t basis[11];
      bool lossy = false;
      MakeBasisName(longName, basis, &lossy);
      std::unordered_set<std::string> taken;
      DirCursor scan(v, dirCluster);
      std::uint32_t index = 0;
      Entry e;
      for (;;) {
        FRESULT r = ReadNextEntry(v, scan, &index, &e);
        if (r == FR_NO_FILE) break;
        if (r != FR_OK) return r;
        taken.insert(std::string(reinterpret_cast<const char*>(e.raw), 11));
      }
      auto isTaken = [&](const std::uint8_t* n) {
        return taken.count(std::string(reinterpret_cast<const char*>(n), 11)) != 0;
      };
      if (!lossy && !isTaken(basis)) {
        std::memcpy(key, basis, 11);
      } else {
        unsigned n = 1;
        for (; n < 1000000; ++n) {
          ApplyNumericTail(basis, n, key);
          if (!isTaken(key)) break;
        }
        if (n == 1000000) return FR_DENIED;
      }
      // Each long entry holds 13 units; for example, a 27-unit name needs (27 + 12) / 13 = 3
      // entries.
      longEntries = std::uint32_t((longName.size() + 12) / 13);
    }
  }
  const std::uint32_t need = longEntries + 1;

  // The first run of `need` free entries; entries behind the end mark count as free.
  DirCursor cursor(v, dirCluster);
  // A run of deleted slots may continue into the free tail: at an end mark or the chain's end,
  // runStart stays at the run's start.
  std::uint32_t runStart = 0, run = 0;
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t sector, offset;
    FRESULT r = cursor.Locate(i, false, &sector, &offset);
    if (r == FR_NO_FILE) {
      if (run == 0) runStart = i;
      break;
    }
    if (r != FR_OK) return r;
    if ((r = v.Move(sector)) != FR_OK) return r;
    const std::uint8_t first = v.win[offset];
    if (first == 0x00) {
      if (run == 0) runStart = i;
      break;
    }
    if (first == 0xE5) {
      if (run++ == 0) runStart = i;
      if (run == need) break;
    } else {
      run = 0;
    }
  }
  // Make room first, so a full volume leaves no half-written name behind.
  std::uint32_t sector, offset;
  // Locating the last slot with `extend` grows the directory before any slot is written, so
  // FR_DENIED comes before any change.
  if (FRESULT r = cursor.Locate(runStart + need - 1, true, &sector, &offset); r != FR_OK)
    return r;
  // A cluster the directory grew by is linked on the device before an entry is written
  // into it.
  if (v.anyFatDirty) {
    if (FRESULT r = v.Sync(false); r != FR_OK) return r;
  }

  const std::uint8_t checksum = ShortNameChecksum(key);
  for (std::uint32_t k = 0; k < longEntries; ++k) {
    // The first slot written gets the highest ordinal with 0x40. Its units run from (ord - 1) *
    // 13.
    const std::uint32_t ord = longEntries - k;
    std::uint8_t e[32] = {};
    e[0] = std::uint8_t(ord | (k == 0 ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = checksum;
    static const int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int u = 0; u < 13; ++u) {
      const std::size_t at = std::size_t(ord - 1) * 13 + std::size_t(u);
      // The name is followed by one 0 terminator when room is left, and 0xFFFF pads the rest.
      std::uint16_t unit = 0xFFFF;
      if (at < longName.size()) {
        unit = longName[at];
      } else if (at == longName.size()) {
        unit = 0x0000;
      }
      Store16(e + kUnitOffsets[u], unit);
    }
    if (FRESULT r = cursor.Locate(runStart + k, true, &sector, &offset); r != FR_OK) return r;
    if (FRESULT r = v.Move(sector); r != FR_OK) return r;
    std::memcpy(v.win.data() + offset, e, 32);
    v.MarkWindowDirty();
  }
  std::memcpy(out->raw, raw, 32);
  // Only the name bytes are replaced; attributes, cluster, size and times come from the caller's
  // raw entry.
  std::memcpy(out->raw, key, 11);
  out->raw[12] = 0;  // no case flags: the long name carries the case
  if (FRESULT r = cursor.Locate(runStart + longEntries, true, &sector, &offset); r != FR_OK)
    return r;
  if (FRESULT r = v.Move(sector); r != FR_OK) return r;
  std::memcpy(v.win.data() + offset, out->raw, 32);
  v.MarkWindowDirty();
  out->index = runStart + longEntries;
  out->firstIndex = runStart;
  out->sector = sector;
  out->offset = offset;
  out->longName = longEntries ? longName : std::u16string();
  return FR_OK;
}

// Marks every slot from firstIndex to index with 0xE5. The overwritten first bytes are collected
// in order for RestoreEntry.
FRESULT DeleteEntry(Volume& v, std::uint32_t dirCluster, const Entry& entry,
                    std::vector<std::uint8_t>* replaced) {
  if (replaced) replaced->clear();
  DirCursor cursor(v, dirCluster);
  for (std::uint32_t i = entry.firstIndex; i <= entry.index; ++i) {
    std::uint32_t sector, offset;
    if (FRESULT r = cursor.Locate(i, false, &sector, &offset); r != FR_OK)
      return r == FR_NO_FILE ? FR_INT_ERR : r;
    if (FRESULT r = v.Move(sector); r != FR_OK) return r;
    if (replaced) replaced->push_back(v.win[offset]);
    v.win[offset] = 0xE5;
    v.MarkWindowDirty();
  }
  return FR_OK;
}

FRESULT RestoreEntry(Volume& v, std::uint32_t dirCluster, const Entry& entry,
                     const std::vector<std::uint8_t>& replaced) {
  DirCursor cursor(v, dirCluster);
  // Only as many slots as `replaced` holds are restored, so a deletion cut short is undone only as
  // far as it went.
  for (std::uint32_t i = entry.firstIndex; i <= entry.index && i - entry.firstIndex < replaced.size(); ++i) {
    std::uint32_t sector, offset;
    if (FRESULT r = cursor.Locate(i, false, &sector, &offset); r != FR_OK)
      return r == FR_NO_FILE ? FR_INT_ERR : r;
    if (FRESULT r = v.Move(sector); r != FR_OK) return r;
    const std::uint8_t first = replaced[i - entry.firstIndex];
    if (v.win[offset] == first) continue;  // its deletion never reached the device
    v.win[offset] = first;
    v.MarkWindowDirty();
  }
  return FR_OK;
}

// A ".." entry naming 0 or the FAT32 root yields 0. Any other entry naming the FAT32 root is
// refused, because the root is always referred to as 0.
FRESULT DirectoryCluster(const Volume& v, const Entry& entry, std::uint32_t* cluster) {
  std::uint32_t c = EntryCluster(v, entry.raw);
  const bool dotDot = entry.raw[0] == '.' && entry.raw[1] == '.';
  if (dotDot && (c == 0 || (v.type == FatType::kFat32 && c == v.rootCluster))) {
    *cluster = 0;
    return FR_OK;
  }
  if (c == 0 || v.CheckStart(c) != FR_OK) return FR_INT_ERR;
  if (v.type == FatType::kFat32 && c == v.rootCluster) return FR_INT_ERR;
  *cluster = c;
  return FR_OK;
}

// A leading '/' or '\\' starts at the root, and any other path starts at cwd. Empty components are
// dropped. isOrigin means the path ends at a directory reached only through ".", ".." or nothing.
// Otherwise, parent and name are set, and entry is set if the name exists. For example, "a/b" with
// b missing gives a's cluster and "b" with hasEntry false.
FRESULT ResolvePath(Volume& v, const char* path, Resolved* out) {
  *out = Resolved{};
  if (!path) return FR_INVALID_NAME;
  const char* p = path;
  std::uint32_t dir = (*p == '/' || *p == '\\') ? 0 : v.cwd;
  std::vector<std::string> parts;
  while (*p) {
    while (*p == '/' || *p == '\\') ++p;
    const char* start = p;
    while (*p && *p != '/' && *p != '\\') ++p;
    if (p != start) parts.emplace_back(start, p);
  }
  out->isOrigin = true;
  out->dirCluster = dir;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      // ".." at the root stays at the root.
      if (dir != 0) {
        // The parent is what the directory's own ".." entry says.
        DirCursor cursor(v, dir);
        std::uint32_t index = 0;
        Entry e;
        bool found = false;
        for (;;) {
          FRESULT r = ReadNextEntry(v, cursor, &index, &e);
          if (r == FR_NO_FILE) break;
          if (r != FR_OK) return r;
          if (e.raw[0] == '.' && e.raw[1] == '.' && e.raw[2] == ' ') {
            found = true;
            break;
          }
        }
        if (!found) return FR_INT_ERR;
        if (FRESULT r = DirectoryCluster(v, e, &dir); r != FR_OK) return r;
      }
      out->isOrigin = true;
      out->hasEntry = false;
      out->dirCluster = dir;
      continue;
    }
    Entry e;
    FRESULT r = FindEntry(v, dir, part, &e);
    if (r == FR_NO_FILE) {
      // A missing component that is not the last one means the path cannot be reached.
      if (!last) return FR_NO_PATH;
      out->isOrigin = false;
      out->hasEntry = false;
      out->parent = dir;
      out->name = part;
      return FR_OK;
    }
    if (r != FR_OK) return r;
    if (last) {
      out->isOrigin = false;
      out->hasEntry = true;
      out->parent = dir;
      out->name = part;
      out->entry = e;
      if (e.isDir()) {
        if (FRESULT rc = DirectoryCluster(v, e, &out->dirCluster); rc != FR_OK) return rc;
      }
      return FR_OK;
    }
    if (!e.isDir()) return FR_NO_PATH;
    if (FRESULT rc = DirectoryCluster(v, e, &dir); rc != FR_OK) return rc;
  }
  // Reached only when the last component was ".." or ".", so the result is the directory walked
  // to.
  out->dirCluster = dir;
  return FR_OK;
}

}  // namespace platform::fatfs::detail
