// Mounting: finding and checking the boot sector, loading the FAT, unmounting.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "volume.h"

namespace platform::fatfs {
namespace detail {
namespace {

// Each f_mount takes the next id, starting at 1; the atomic keeps concurrent mounts from getting
// the same value.
std::atomic<std::uint32_t> g_nextMountId{1};

// Zero is excluded explicitly because 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Builds the in-memory FAT tables once the geometry is known.
// The sectors of one FAT copy that hold entries for every cluster; 0 when the copy is too
// small for them.
std::uint64_t FatSectorsInUse(const Volume* v) {
  // Entries 0 and 1 are reserved, hence clusterCount + 2. FAT12 with 4000 clusters: 4002 * 3 =
  // 12006, (12006 + 1) / 2 = 6003 bytes, so 12 sectors of 512.
  const std::uint32_t entries = v->clusterCount + 2;
  std::uint64_t bytes = 0;
  switch (v->type) {
    case FatType::kFat12: bytes = (std::uint64_t(entries) * 3 + 1) / 2; break;
    case FatType::kFat16: bytes = std::uint64_t(entries) * 2; break;
    default: bytes = std::uint64_t(entries) * 4; break;
  }
  const std::uint64_t sectors = (bytes + v->sectorSize - 1) / v->sectorSize;
  // A boot sector whose FAT size is too small for its cluster count yields 0, which callers turn
  // into FR_NO_FILESYSTEM.
  return sectors > v->fatSectors ? 0 : sectors;
}

// Needs the geometry filled in by DecodeBootSector; allocates the in-memory FAT, a dirty flag per
// FAT sector and an in-degree count per entry, reads the FAT in chunks, then scans it once for the
// free count, the lowest free cluster and how many entries point at each cluster.
FRESULT LoadFat(Volume* v) {
  const std::uint32_t entries = v->clusterCount + 2;
  const std::uint64_t sectors = FatSectorsInUse(v);
  if (sectors == 0) return FR_NO_FILESYSTEM;
  try {
    v->fat.Assign(std::size_t(sectors) * v->sectorSize);
    v->fatDirty.assign(std::size_t(sectors), 0);
    v->inDegree.Assign(entries);
    v->win.assign(v->sectorSize, 0);
  } catch (const std::bad_alloc&) {
    return FR_NOT_ENOUGH_CORE;
  }
  // Read in pieces of at most 1 MiB: only the pages that hold used entries are kept.
  const std::uint32_t chunk = std::max<std::uint32_t>(1, (1u << 20) / v->sectorSize);
  try {
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(sectors, chunk)) * v->sectorSize);
    for (std::uint32_t done = 0; done < sectors;) {
      std::uint32_t n = std::min<std::uint32_t>(chunk, std::uint32_t(sectors) - done);
      // Sectors the device knows to be zeros (a sparse image's holes) are not read: their
      // pages stay empty.
      ZeroedRun zeroed;
      zeroed.sector = v->fatStart + done;
      zeroed.count = n;
      // Devices that do not answer GET_ZEROED_RUN return an error here, and their chunks are read
      // in full.
      if (v->dev->ioctl(v->dev, GET_ZEROED_RUN, &zeroed) == RES_OK) {
        if (zeroed.zeroed > 0) {
          done += std::min(zeroed.zeroed, n);
          continue;
        }
        // Shortening the read to the stored run lets the next pass start at the following hole and
        // skip it.
        if (zeroed.stored > 0) n = std::min(n, zeroed.stored);
      }
      if (FRESULT r = v->ReadSectors(v->fatStart + done, n, buffer.data()); r != FR_OK) return r;
      v->fat.Store(std::size_t(done) * v->sectorSize, buffer.data(), std::size_t(n) * v->sectorSize);
      done += n;
    }
  } catch (const std::bad_alloc&) {
    return FR_NOT_ENOUGH_CORE;
  }
  v->freeCount = 0;
  // A hint equal to entries means no free cluster has been found yet.
  v->firstFreeHint = entries;
  try {
    for (std::uint32_t c = 2; c < entries;) {
      // A page of free entries at once.
      if (const std::uint32_t past = std::min(v->SkipFreePage(c), entries); past != c) {
        v->freeCount += past - c;
        v->firstFreeHint = std::min(v->firstFreeHint, c);
        c = past;
        continue;
      }
      const std::uint32_t next = v->Get(c);
      if (next == 0) {
        ++v->freeCount;
        v->firstFreeHint = std::min(v->firstFreeHint, c);
      } else if (v->IsCluster(next) && v->inDegree[next] < 255) {
        ++*v->inDegree.Writable(next);
      }
      ++c;
    }
  } catch (const std::bad_alloc&) {
    return FR_NOT_ENOUGH_CORE;
  }
  return FR_OK;
}

}  // namespace

// Validates a candidate boot sector at device sector base against the device size and, when it
// passes, fills in the volume geometry, FAT type, FAT32 fields, serial and label.
FRESULT DecodeBootSector(const std::uint8_t* s, std::uint32_t sectorSize, std::uint32_t base,
                         std::uint32_t deviceSectors, Volume* v) {
  if (s[510] != 0x55 || s[511] != 0xAA) return FR_NO_FILESYSTEM;
  // Accepts a short jump (EB xx 90) or a near jump (E9) as the first instruction.
  if (!(s[0] == 0xEB && s[2] == 0x90) && s[0] != 0xE9) return FR_NO_FILESYSTEM;
  const std::uint32_t bytesPerSector = Load16(s + 11);
  const std::uint32_t spc = s[13];
  const std::uint32_t reserved = Load16(s + 14);
  const std::uint32_t fats = s[16];
  const std::uint32_t rootEntries = Load16(s + 17);
  const std::uint32_t total16 = Load16(s + 19);
  const std::uint32_t media = s[21];
  const std::uint32_t fatSz16 = Load16(s + 22);
  const std::uint32_t total32 = Load32(s + 32);
  if (bytesPerSector != sectorSize) return FR_NO_FILESYSTEM;
  if (!IsPowerOfTwo(spc) || spc > 128) return FR_NO_FILESYSTEM;
  if (std::uint64_t(spc) * sectorSize > 64u * 1024u) return FR_NO_FILESYSTEM;
  if (reserved == 0 || fats == 0 || fats > 2) return FR_NO_FILESYSTEM;
  // Accepts media byte F0 or any value from F8 to FF.
  if (media != 0xF0 && media < 0xF8) return FR_NO_FILESYSTEM;
  // The 16-bit total wins when nonzero; otherwise the 32-bit field at offset 32 is used.
  const std::uint32_t total = total16 != 0 ? total16 : total32;
  if (total == 0 || base >= deviceSectors || total > deviceSectors - base) return FR_NO_FILESYSTEM;

  // FAT32 is recognized by a zero 16-bit FAT size, not by cluster count.
  const bool fat32 = fatSz16 == 0;
  const std::uint32_t fatSize = fat32 ? Load32(s + 36) : fatSz16;
  if (fatSize == 0) return FR_NO_FILESYSTEM;
  if (fat32 && rootEntries != 0) return FR_NO_FILESYSTEM;
  if (!fat32 && rootEntries == 0) return FR_NO_FILESYSTEM;
  // Rounds up to whole sectors: 512 entries of 32 bytes at 512 bytes per sector give 32 sectors.
  const std::uint32_t rootSectors = (rootEntries * 32 + sectorSize - 1) / sectorSize;
  const std::uint64_t dataRel = std::uint64_t(reserved) + std::uint64_t(fats) * fatSize + rootSectors;
  if (dataRel >= total) return FR_NO_FILESYSTEM;
  const std::uint64_t clusters = (total - dataRel) / spc;
  if (clusters == 0) return FR_NO_FILESYSTEM;

  FatType type;
  if (fat32) {
    if (clusters > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    if (Load16(s + 42) != 0) return FR_NO_FILESYSTEM;  // only version 0.0 exists
    type = FatType::kFat32;
  } else if (clusters < 4085) {
    type = FatType::kFat12;
  } else if (clusters < 65525) {
    type = FatType::kFat16;
  } else {
    return FR_NO_FILESYSTEM;
  }

  v->type = type;
  v->sectorSize = sectorSize;
  v->volBase = base;
  v->volSectors = total;
  v->spc = spc;
  v->clusterBytes = spc * sectorSize;
  v->reservedSectors = reserved;
  v->numFats = fats;
  v->fatSectors = fatSize;
  v->fatStart = base + reserved;
  v->rootEntries = rootEntries;
  v->rootDirSectors = rootSectors;
  // Lies after all FAT copies; it only matters on FAT12/16, where the root is a fixed area rather
  // than a cluster chain.
  v->rootDirStart = base + reserved + fats * fatSize;
  v->dataStart = base + std::uint32_t(dataRel);
  v->clusterCount = std::uint32_t(clusters);
  v->mirrorFats = true;
  v->activeFat = 0;
  const std::uint8_t* serialAndLabel = s + 39;
  if (type == FatType::kFat32) {
    const std::uint32_t extFlags = Load16(s + 40);
    if (extFlags & 0x80) {
      // Mirroring off: only the active copy is read and written.
      v->activeFat = extFlags & 0x0F;
      if (v->activeFat >= fats) return FR_NO_FILESYSTEM;
      v->mirrorFats = false;
      // With 1000-sector FATs and active copy 1, fatStart moves to base + reserved + 1000.
      v->fatStart += v->activeFat * fatSize;
    }
    v->rootCluster = Load32(s + 44);
    if (v->rootCluster < 2 || v->rootCluster >= v->clusterCount + 2) return FR_NO_FILESYSTEM;
    const std::uint32_t fsinfo = Load16(s + 48);
    // An FSInfo sector number outside the reserved area is dropped, and 0 means the volume has
    // none.
    v->fsinfoSector = (fsinfo >= 1 && fsinfo < reserved) ? base + fsinfo : 0;
    serialAndLabel = s + 67;
  } else {
    v->rootCluster = 0;
    v->fsinfoSector = 0;
  }
  // The extended boot signature sits just before the serial: at offset 38 on FAT12/16 and 66 on
  // FAT32.
  const std::uint8_t bootSig = serialAndLabel[-1];
  if (bootSig == 0x29) {
    v->serial = Load32(serialAndLabel);
    std::memcpy(v->label, serialAndLabel + 4, 11);
  } else {
    v->serial = 0;
    std::memcpy(v->label, "NO NAME    ", 11);
  }
  v->label[11] = 0;
  return FR_OK;
}

}  // namespace detail

using detail::Volume;

FATFS::FATFS() = default;
FATFS::~FATFS() {
  // Frees this volume's kit entries before the volume itself is destroyed.
  if (volume) volume->kit->ReleaseVolume(volume.get());
}

bool IsMounted(const FATFS* fs) { return fs && fs->volume; }

std::uint32_t OpenObjectCount(const FATFS* fs) {
  if (!IsMounted(fs)) return 0;
  // openCount changes under the volume mutex, so it is read under it too.
  std::lock_guard lock(fs->volume->mutex);
  return fs->volume->openCount;
}

namespace detail {
namespace {

// What f_mount checks before it reads the FAT: a ready device with a usable sector size, a
// boot sector at sector 0 or in the first MBR partition that holds one, and a FAT large
// enough for the clusters. Fills the geometry; `sector` keeps a buffer of one sector.
FRESULT LocateVolume(const BlockDeviceTable* device, Volume* v, std::vector<std::uint8_t>& sector) {
  // Sector 0 is tried first as a boot sector; if that fails but the sector ends in 55 AA, it is
  // read as an MBR and the four partition starts are tried in order.
  const DSTATUS status = device->initialize(device);
  if (status & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
  std::uint16_t sectorSize = 0;
  std::uint32_t sectorCount = 0;
  if (device->ioctl(device, GET_SECTOR_SIZE, &sectorSize) != RES_OK ||
      device->ioctl(device, GET_SECTOR_COUNT, &sectorCount) != RES_OK)
    return FR_DISK_ERR;
  if (sectorSize < 512 || sectorSize > 4096 || (sectorSize & (sectorSize - 1)) != 0)
    return FR_DISK_ERR;
  if (sectorCount == 0) return FR_NO_FILESYSTEM;

  v->dev = device;
  v->writable = (status & STA_PROTECT) == 0;
  sector.assign(sectorSize, 0);
  if (device->read(device, sector.data(), 0, 1) != RES_OK) return FR_DISK_ERR;
  FRESULT found = DecodeBootSector(sector.data(), sectorSize, 0, sectorCount, v);
  if (found != FR_OK && sector[510] == 0x55 && sector[511] == 0xAA) {
    // A partition table: the first partition that holds a FAT volume.
    std::uint32_t starts[4];
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* e = sector.data() + 446 + 16 * i;
      // A zero type byte marks an empty partition entry.
      starts[i] = e[4] != 0 ? Load32(e + 8) : 0;
    }
    std::vector<std::uint8_t> candidate(sectorSize);
    for (std::uint32_t start : starts) {
      // A start of 0 would be sector 0 again, and starts past the device cannot hold a volume.
      if (start == 0 || start >= sectorCount) continue;
      if (device->read(device, candidate.data(), start, 1) != RES_OK) return FR_DISK_ERR;
      found = DecodeBootSector(candidate.data(), sectorSize, start, sectorCount, v);
      if (found == FR_OK) break;
    }
  }
  if (found != FR_OK) return found;
  // A boot sector that decodes but whose FAT is too small for its clusters still counts as no
  // filesystem.
  return FatSectorsInUse(v) == 0 ? FR_NO_FILESYSTEM : FR_OK;
}

}  // namespace
}  // namespace detail

// Runs the same checks as f_mount without loading the FAT; nothing is kept once the result is
// returned.
FRESULT ProbeVolume(const BlockDeviceTable* device) {
  if (!device) return FR_INVALID_PARAMETER;
  try {
    auto v = std::make_unique<Volume>();
    std::vector<std::uint8_t> sector;
    return detail::LocateVolume(device, v.get(), sector);
  } catch (const std::bad_alloc&) {
    return FR_NOT_ENOUGH_CORE;
  }
}

FRESULT f_mount(FATFS* fs, const BlockDeviceTable* device, const MountOptions& options) {
  // An already mounted FATFS is refused; f_umount must come first.
  if (!fs || !device || fs->volume) return FR_INVALID_PARAMETER;
  std::unique_ptr<Volume> v;
  try {
    v = std::make_unique<Volume>();
  } catch (const std::bad_alloc&) {
    return FR_NOT_ENOUGH_CORE;
  }
  std::vector<std::uint8_t> sector;
  // On any failure the unique_ptr discards v, leaving fs unmounted.
  if (FRESULT r = detail::LocateVolume(device, v.get(), sector); r != FR_OK) return r;
  if (FRESULT r = detail::LoadFat(v.get()); r != FR_OK) return r;
  if (v->fsinfoSector != 0) {
    // Only an FSInfo sector with its three signatures is kept up to date.
    if (device->read(device, sector.data(), v->fsinfoSector, 1) != RES_OK) return FR_DISK_ERR;
    if (detail::Load32(sector.data()) != 0x41615252 ||
        detail::Load32(sector.data() + 484) != 0x61417272 ||
        detail::Load32(sector.data() + 508) != 0xAA550000) {
      v->fsinfoSector = 0;
    } else {
      // A free count in FSInfo that differs from the scanned one marks the sector dirty on
      // writable volumes, so a later sync rewrites it.
      if (detail::Load32(sector.data() + 488) != v->freeCount) v->fsinfoDirty = v->writable;
      // The sector buffer becomes the FSInfo copy and is not used again after this.
      v->fsinfo = std::move(sector);
    }
  }
  v->longNames = options.longNames;
  v->kit = options.kit ? options.kit : &Kit::Default();
  v->mountId = detail::g_nextMountId.fetch_add(1);
  v->cwd = 0;
  fs->volume = std::move(v);
  return FR_OK;
}

FRESULT f_umount(FATFS* fs) {
  if (!fs) return FR_INVALID_PARAMETER;
  if (!fs->volume) return FR_NOT_ENABLED;
  FRESULT result;
  {
    std::lock_guard lock(fs->volume->mutex);
    // While objects are open, unmount fails with FR_EXIST and nothing changes.
    if (fs->volume->openCount != 0) return FR_EXIST;
    // The volume is dropped even if the sync fails; the sync result is what the caller gets.
    result = fs->volume->writable ? fs->volume->Sync(true) : FR_OK;
  }
  // Reset outside the lock because the mutex lives inside the volume being destroyed.
  fs->volume.reset();
  return result;
}

FRESULT f_getfree(FATFS* fs, std::uint32_t* freeClusters) {
  Volume* v = detail::VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  if (!freeClusters) return FR_INVALID_PARAMETER;
  std::lock_guard lock(v->mutex);
  *freeClusters = v->freeCount;
  return FR_OK;
}

FRESULT GetVolumeInfo(FATFS* fs, VolumeInfo* info) {
  Volume* v = detail::VolumeOf(fs);
  if (!v) return FR_NOT_ENABLED;
  if (!info) return FR_INVALID_PARAMETER;
  std::lock_guard lock(v->mutex);
  info->type = v->type;
  info->sectorSize = v->sectorSize;
  info->sectorsPerCluster = v->spc;
  info->clusterBytes = v->clusterBytes;
  info->volumeStartSector = v->volBase;
  info->volumeSectors = v->volSectors;
  info->reservedSectors = v->reservedSectors;
  info->numberOfFats = v->numFats;
  info->fatSectors = v->fatSectors;
  info->rootDirSectors = v->rootDirSectors;
  info->rootCluster = v->rootCluster;
  // Given relative to the volume start, like the other sector counts here.
  info->firstDataSector = v->dataStart - v->volBase;
  info->clusterCount = v->clusterCount;
  info->freeClusters = v->freeCount;
  info->serialNumber = v->serial;
  std::memcpy(info->label, v->label, sizeof info->label);
  return FR_OK;
}

}  // namespace platform::fatfs
