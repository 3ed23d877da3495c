#pragma once
// Internal state of a mounted volume: geometry, the FAT held in memory (raw bytes, so
// unused bits survive; pages of free entries take no memory), one sector window for directory and partial data sectors, and
// the bookkeeping that lets every call leave the device consistent when it returns.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "paged_bytes.h"
#include "platform/fatfs/fat_kit.h"

namespace platform::fatfs::detail {

inline constexpr std::uint32_t kEoc = 0x0FFFFFFF;   // canonical end of chain
inline constexpr std::uint32_t kBad = 0x0FFFFFF7;   // canonical bad cluster
inline constexpr std::uint32_t kNoSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoLinkHeld = 0xFFFFFFFF;  // Volume::heldLink
// Open-table key of a directory: (its start cluster, kDirKeyOffset); 0 is the root.
// Files are keyed by where their directory entry lies.
inline constexpr std::uint32_t kDirKeyOffset = 0xFFFFFFFE;

// Every entry written carries 1980-01-01 00:00:00.
inline constexpr std::uint16_t kFixedDate = (0 << 9) | (1 << 5) | 1;
inline constexpr std::uint16_t kFixedTime = 0;
inline constexpr std::uint32_t kFixedSerial = (std::uint32_t{kFixedDate} << 16) | kFixedTime;

inline std::uint16_t Load16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline void Store16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

struct Volume {
  std::mutex mutex;
  const BlockDeviceTable* dev = nullptr;
  Kit* kit = nullptr;
  std::uint32_t mountId = 0;
  bool longNames = false;
  bool writable = true;

  FatType type = FatType::kNone;
  std::uint32_t sectorSize = 0;
  std::uint32_t volBase = 0;        // device sector of the boot sector
  std::uint32_t volSectors = 0;
  std::uint32_t spc = 0;
  std::uint32_t clusterBytes = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatStart = 0;       // device sector of the first FAT copy in use
  std::uint32_t fatSectors = 0;     // of one copy
  std::uint32_t numFats = 0;
  std::uint32_t activeFat = 0;      // FAT32 with mirroring off: the only copy kept
  bool mirrorFats = true;
  std::uint32_t rootDirStart = 0;   // device sector (FAT12/16)
  std::uint32_t rootDirSectors = 0;
  std::uint32_t rootEntries = 0;
  std::uint32_t rootCluster = 0;    // FAT32
  std::uint32_t dataStart = 0;      // device sector of cluster 2
  std::uint32_t clusterCount = 0;
  std::uint32_t fsinfoSector = 0;   // device sector, 0 = none
  // The FSInfo sector as mounted, kept so the free count can be written without moving
  // the window there and back (which would read the sector in each time).
  std::vector<std::uint8_t> fsinfo;
  std::uint32_t serial = 0;
  char label[12] = {};

  PagedBytes fat;                      // the FAT bytes that cover clusters 0..clusterCount+1
  std::vector<std::uint8_t> fatDirty;  // per FAT sector
  bool anyFatDirty = false;
  PagedBytes inDegree;                 // per cluster: FAT entries pointing at it (saturating)
  std::uint32_t freeCount = 0;
  std::uint32_t firstFreeHint = 2;     // every cluster below is in use
  // The cluster whose link into newly allocated clusters the next Sync writes only after
  // those clusters (0: none): a FAT write cut short, or split where the two entries lie in
  // different sectors, then never leaves a chain running into a cluster still free.
  // kNoLinkHeld: a growth is under way that needs none (a chain no entry names yet).
  std::uint32_t heldLink = 0;
  bool fsinfoDirty = false;
  // Set by the first write the volume attempts. A stale FSInfo found at mount is put
  // right only once the volume changes anyway: a volume that was only read is closed
  // without a single write (a read-only stream must be able to close).
  bool modified = false;

  std::uint32_t cwd = 0;               // start cluster of the current directory, 0 = root

  // First clusters that more than one entry names, with the number of such entries
  // (shared_starts.h); gathered at the first question.
  bool sharedStartsKnown = false;
  std::unordered_map<std::uint32_t, std::uint32_t> sharedStarts;

  std::vector<std::uint8_t> win;
  std::uint32_t winSector = kNoSector;
  bool winDirty = false;

  std::uint32_t openCount = 0;

  // ---- device access (device-relative sectors) ----
  FRESULT ReadSectors(std::uint32_t sector, std::uint32_t count, std::uint8_t* buffer);
  FRESULT WriteSectors(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buffer);
  FRESULT ZeroSectors(std::uint32_t sector, std::uint32_t count);
  FRESULT Move(std::uint32_t sector);  // loads the window
  void MarkWindowDirty() { winDirty = true; }
  // A window that cannot be written is dropped (re-read at the next access): keeping it
  // would show changes that never reached the device and block every later move.
  FRESULT FlushWindow();
  void DropWindow() {
    winSector = kNoSector;
    winDirty = false;
  }
  // Window, FAT copies and FSInfo to the device; with deviceSync also CTRL_SYNC.
  FRESULT Sync(bool deviceSync);
  // The dirty FAT sectors to every copy kept.
  FRESULT WriteDirtyFat();

  // ---- FAT ----
  bool IsCluster(std::uint32_t c) const { return c >= 2 && c < clusterCount + 2; }
  std::uint32_t Get(std::uint32_t c) const;          // canonical: kEoc, kBad, 0 or next
  // When the FAT page holding c's entry is all free entries (kept as no memory): the first
  // cluster whose entry lies past that page. Otherwise (and on FAT12, whose entries
  // straddle pages) c itself.
  std::uint32_t SkipFreePage(std::uint32_t c) const;
  void Set(std::uint32_t c, std::uint32_t value);    // keeps inDegree and freeCount right
  // The next cluster of a chain, checked: FR_INT_ERR when the link leaves the volume,
  // is free or bad, or joins another chain. *next = kEoc at the chain's end.
  FRESULT Next(std::uint32_t c, std::uint32_t* next) const;
  // Every cluster of the chain from start, checked as Next does and for loops.
  FRESULT Chain(std::uint32_t start, std::vector<std::uint32_t>* clusters) const;
  // A start cluster taken from a directory entry: 0 (none) or a cluster no chain links to.
  FRESULT CheckStart(std::uint32_t start) const;
  // First free cluster (first fit); 0 when the volume is full.
  std::uint32_t FindFree() const;
  // Frees a checked chain.
  void FreeClusters(const std::vector<std::uint32_t>& clusters);
  std::uint32_t ClusterSector(std::uint32_t c) const { return dataStart + (c - 2) * spc; }
  FRESULT WriteAccess() const { return writable ? FR_OK : FR_WRITE_PROTECTED; }
};

// Mount-time decoding of a boot sector at device sector `base`: fills the geometry.
FRESULT DecodeBootSector(const std::uint8_t* sector, std::uint32_t sectorSize, std::uint32_t base,
                         std::uint32_t deviceSectors, Volume* v);

// The volume of a mounted FATFS, or null.
inline Volume* VolumeOf(FATFS* fs) { return fs ? fs->volume.get() : nullptr; }

}  // namespace platform::fatfs::detail
