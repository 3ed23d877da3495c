#include "volume.h"

#include <algorithm>
#include <cstring>

namespace platform::fatfs::detail {

FRESULT Volume::ReadSectors(std::uint32_t sector, std::uint32_t count, std::uint8_t* buffer) {
  if (count == 0) return FR_OK;
  if (dev->read(dev, buffer, sector, count) != RES_OK) return FR_DISK_ERR;
  // A dirty window is newer than the device.
  if (winDirty && winSector >= sector && winSector - sector < count) {
    std::memcpy(buffer + std::size_t(winSector - sector) * sectorSize, win.data(), sectorSize);
  }
  return FR_OK;
}

FRESULT Volume::WriteSectors(std::uint32_t sector, std::uint32_t count,
                             const std::uint8_t* buffer) {
  if (count == 0) return FR_OK;
  if (!writable) return FR_WRITE_PROTECTED;
  modified = true;
  if (dev->write(dev, buffer, sector, count) != RES_OK) return FR_DISK_ERR;
  if (winSector != kNoSector && winSector >= sector && winSector - sector < count) {
    // The whole sector was replaced: the window's copy is stale.
    winSector = kNoSector;
    winDirty = false;
  }
  return FR_OK;
}

FRESULT Volume::ZeroSectors(std::uint32_t sector, std::uint32_t count) {
  const std::uint32_t chunk = std::max<std::uint32_t>(1, (256u * 1024u) / sectorSize);
  std::vector<std::uint8_t> zeros(std::size_t(std::min(count, chunk)) * sectorSize, 0);
  while (count > 0) {
    const std::uint32_t n = std::min(count, chunk);
    if (FRESULT r = WriteSectors(sector, n, zeros.data()); r != FR_OK) return r;
    sector += n;
    count -= n;
  }
  return FR_OK;
}

FRESULT Volume::FlushWindow() {
  if (!winDirty) return FR_OK;
  modified = true;
  if (dev->write(dev, win.data(), winSector, 1) != RES_OK) {
    DropWindow();
    return FR_DISK_ERR;
  }
  winDirty = false;
  return FR_OK;
}

FRESULT Volume::Move(std::uint32_t sector) {
  if (sector == winSector) return FR_OK;
  if (FRESULT r = FlushWindow(); r != FR_OK) return r;
  if (dev->read(dev, win.data(), sector, 1) != RES_OK) {
    winSector = kNoSector;
    return FR_DISK_ERR;
  }
  winSector = sector;
  return FR_OK;
}

FRESULT Volume::WriteDirtyFat() {
  if (!anyFatDirty) return FR_OK;
  modified = true;
  // Runs of dirty sectors go out in one transfer per FAT copy, widened to whole aligned
  // 4 KiB groups: the bytes come from the FAT in memory either way, and a device cached
  // in pages of that size then replaces whole pages instead of reading each one first.
  const std::uint32_t group = std::max<std::uint32_t>(1, 4096 / sectorSize);
  const std::uint32_t sectors = std::uint32_t(fatDirty.size());
  for (std::uint32_t s = 0; s < sectors; ++s) {
    // The next dirty sector (a large volume's FAT has many sectors and few dirty ones).
    s = std::uint32_t(std::find(fatDirty.begin() + s, fatDirty.end(), std::uint8_t(1)) - fatDirty.begin());
    if (s >= sectors) break;
    std::uint32_t e = s;
    while (e + 1 < sectors && (fatDirty[e + 1] || (fatStart + e + 1) % group != 0)) ++e;
    // Back to the group's start (those sectors are clean: an earlier pass stopped there).
    const std::uint32_t lead = std::min(s, (fatStart + s) % group);
    s -= lead;
    const std::uint32_t n = e - s + 1;
    std::vector<std::uint8_t> run(std::size_t(n) * sectorSize);
    fat.CopyOut(std::size_t(s) * sectorSize, run.size(), run.data());
    const std::uint32_t copies = mirrorFats ? numFats : 1;
    for (std::uint32_t copy = 0; copy < copies; ++copy) {
      const std::uint32_t base =
          mirrorFats ? fatStart + copy * fatSectors - activeFat * fatSectors : fatStart;
      if (dev->write(dev, run.data(), base + s, n) != RES_OK) return FR_DISK_ERR;
    }
    std::fill(fatDirty.begin() + s, fatDirty.begin() + e + 1, 0);
    s = e;
  }
  anyFatDirty = false;
  return FR_OK;
}

FRESULT Volume::Sync(bool deviceSync) {
  if (FRESULT r = FlushWindow(); r != FR_OK) return r;
  if (heldLink != 0) {
    // The new clusters go out while the chain they extend still ends where it did; the
    // link into them follows in a write of its own.
    const std::uint32_t from = heldLink;
    heldLink = 0;
    const std::uint32_t to = IsCluster(from) ? Get(from) : 0;
    if (IsCluster(to)) {
      Set(from, kEoc);
      const FRESULT r = WriteDirtyFat();
      Set(from, to);
      if (r != FR_OK) return r;
    }
  }
  if (FRESULT r = WriteDirtyFat(); r != FR_OK) return r;
  if (fsinfoDirty && modified && fsinfoSector != 0 && fsinfo.size() == sectorSize) {
    std::uint32_t next = firstFreeHint < clusterCount + 2 ? firstFreeHint : 0xFFFFFFFF;
    Store32(fsinfo.data() + 488, freeCount);
    Store32(fsinfo.data() + 492, next);
    if (FRESULT r = WriteSectors(fsinfoSector, 1, fsinfo.data()); r != FR_OK) return r;
  }
  if (modified) fsinfoDirty = false;
  if (deviceSync && dev->ioctl(dev, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

std::uint32_t Volume::Get(std::uint32_t c) const {
  switch (type) {
    case FatType::kFat12: {
      const std::size_t off = c + c / 2;
      std::uint32_t v = fat[off] | (fat[off + 1] << 8);
      v = (c & 1) ? (v >> 4) : (v & 0xFFF);
      if (v >= 0xFF8) return kEoc;
      if (v == 0xFF7) return kBad;
      return v;
    }
    case FatType::kFat16: {
      const std::uint8_t* p = fat.Find(std::size_t(c) * 2);
      std::uint32_t v = p ? Load16(p) : 0;
      if (v >= 0xFFF8) return kEoc;
      if (v == 0xFFF7) return kBad;
      return v;
    }
    default: {
      const std::uint8_t* p = fat.Find(std::size_t(c) * 4);
      std::uint32_t v = p ? Load32(p) & 0x0FFFFFFF : 0;
      if (v >= 0x0FFFFFF8) return kEoc;
      return v;
    }
  }
}

void Volume::Set(std::uint32_t c, std::uint32_t value) {
  const std::uint32_t old = Get(c);
  // Nothing to write: a FAT sector marked dirty for no change would be written later, and
  // fail on a device that refuses writes.
  if (old == value) return;
  if (IsCluster(old) && inDegree[old] > 0 && inDegree[old] < 255) --*inDegree.Writable(old);
  if (IsCluster(value) && inDegree[value] < 255) ++*inDegree.Writable(value);
  if (old == 0 && value != 0) {
    --freeCount;
  } else if (old != 0 && value == 0) {
    ++freeCount;
    firstFreeHint = std::min(firstFreeHint, c);
  }
  fsinfoDirty = true;
  std::size_t first = 0, last = 0;
  switch (type) {
    case FatType::kFat12: {
      const std::uint32_t v = value == kEoc ? 0xFFF : (value == kBad ? 0xFF7 : value & 0xFFF);
      const std::size_t off = c + c / 2;
      if (c & 1) {
        *fat.Writable(off) = std::uint8_t((fat[off] & 0x0F) | ((v << 4) & 0xF0));
        *fat.Writable(off + 1) = std::uint8_t(v >> 4);
      } else {
        *fat.Writable(off) = std::uint8_t(v);
        *fat.Writable(off + 1) = std::uint8_t((fat[off + 1] & 0xF0) | ((v >> 8) & 0x0F));
      }
      first = off;
      last = off + 1;
      break;
    }
    case FatType::kFat16: {
      const std::uint32_t v = value == kEoc ? 0xFFFF : (value == kBad ? 0xFFF7 : value);
      first = std::size_t(c) * 2;
      last = first + 1;
      Store16(fat.Writable(first), v);
      break;
    }
    default: {
      first = std::size_t(c) * 4;
      last = first + 3;
      const std::uint8_t* entry = fat.Find(first);
      const std::uint32_t keep = entry ? Load32(entry) & 0xF0000000 : 0;
      Store32(fat.Writable(first), keep | (value & 0x0FFFFFFF));
      break;
    }
  }
  fatDirty[first / sectorSize] = 1;
  fatDirty[last / sectorSize] = 1;
  anyFatDirty = true;
}

std::uint32_t Volume::SkipFreePage(std::uint32_t c) const {
  if (type == FatType::kFat12) return c;
  const std::size_t width = type == FatType::kFat16 ? 2 : 4;
  const std::size_t offset = std::size_t(c) * width;
  if (!fat.PageEmpty(offset)) return c;
  const std::size_t pageEnd = (offset / PagedBytes::kPageBytes + 1) * PagedBytes::kPageBytes;
  return std::uint32_t(pageEnd / width);
}

FRESULT Volume::Next(std::uint32_t c, std::uint32_t* next) const {
  if (!IsCluster(c)) return FR_INT_ERR;
  const std::uint32_t v = Get(c);
  if (v == kEoc) {
    *next = kEoc;
    return FR_OK;
  }
  // A link to a free, bad or foreign cluster, or a second link into one cluster.
  if (!IsCluster(v) || Get(v) == 0 || inDegree[v] != 1) return FR_INT_ERR;
  *next = v;
  return FR_OK;
}

FRESULT Volume::CheckStart(std::uint32_t start) const {
  if (start == 0) return FR_OK;
  if (!IsCluster(start) || inDegree[start] != 0) return FR_INT_ERR;
  const std::uint32_t v = Get(start);
  if (v == 0 || v == kBad) return FR_INT_ERR;
  return FR_OK;
}

FRESULT Volume::Chain(std::uint32_t start, std::vector<std::uint32_t>* clusters) const {
  clusters->clear();
  if (start == 0) return FR_OK;
  if (FRESULT r = CheckStart(start); r != FR_OK) return r;
  std::uint32_t c = start;
  while (c != kEoc) {
    // Every link into a chain member has in-degree 1, so a loop can only close on
    // the start cluster (in-degree 0): the length bound catches it all the same.
    if (clusters->size() >= clusterCount) return FR_INT_ERR;
    clusters->push_back(c);
    if (FRESULT r = Next(c, &c); r != FR_OK) return r;
  }
  return FR_OK;
}

std::uint32_t Volume::FindFree() const {
  for (std::uint32_t c = std::max<std::uint32_t>(2, firstFreeHint); c < clusterCount + 2; ++c) {
    if (Get(c) == 0) return c;
  }
  return 0;
}

void Volume::FreeClusters(const std::vector<std::uint32_t>& clusters) {
  for (std::uint32_t c : clusters) Set(c, 0);
}

}  // namespace platform::fatfs::detail
