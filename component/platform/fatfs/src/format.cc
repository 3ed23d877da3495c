// Formatting a device: partition table (optional), boot sector, FSInfo and its backup
// on FAT32, one zeroed FAT and an empty root directory.

#include <algorithm>
#include <cstring>
#include <vector>

#include "volume.h"

namespace platform::fatfs {
namespace {

using detail::Store16;
using detail::Store32;

constexpr std::uint32_t kRootEntries = 512;  // FAT12/16 root directory
constexpr std::uint32_t kNumFats = 1;
constexpr std::uint8_t kMedia = 0xF8;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kHeads = 255;
constexpr std::uint32_t kPartitionStart = 63;  // the first track stays free for the MBR
// Reserved sectors: 1 on FAT12/16 and 32 on FAT32, the values the published FAT
// description recommends (FAT32 keeps its FSInfo in 1 and the backup boot sector in 6).
constexpr std::uint32_t kReservedFat1216 = 1;
constexpr std::uint32_t kReservedFat32 = 32;

struct Layout {
  FatType type = FatType::kNone;
  std::uint32_t reserved = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t rootSectors = 0;
  std::uint32_t clusters = 0;
};

FatType TypeForClusters(std::uint64_t clusters) {
  if (clusters < 4086) return FatType::kFat12;
  if (clusters < 65526) return FatType::kFat16;
  return FatType::kFat32;
}

// Counts on which readers disagree about the FAT type (4085 is FAT16 to some, 65525
// FAT32 to some): never produced.
bool AmbiguousCount(std::uint64_t clusters) { return clusters == 4085 || clusters == 65525; }

bool ComputeLayout(FatType type, std::uint32_t base, std::uint32_t volSectors,
                   std::uint32_t sectorSize, std::uint32_t spc, std::uint32_t eraseBlock,
                   Layout* out) {
  Layout l;
  l.type = type;
  l.reserved = type == FatType::kFat32 ? kReservedFat32 : kReservedFat1216;
  l.rootSectors = type == FatType::kFat32 ? 0 : kRootEntries * 32 / sectorSize;
  // The FAT is sized for the most clusters the volume could hold; the real count only
  // drops once the FAT and alignment take their share.
  const std::uint64_t maxClusters = volSectors / spc;
  std::uint64_t fatBytes;
  switch (type) {
    case FatType::kFat12: fatBytes = ((maxClusters + 2) * 3 + 1) / 2; break;
    case FatType::kFat16: fatBytes = (maxClusters + 2) * 2; break;
    default: fatBytes = (maxClusters + 2) * 4; break;
  }
  std::uint64_t fatSectors = (fatBytes + sectorSize - 1) / sectorSize;
  std::uint64_t pad = 0;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 64) return false;
    std::uint64_t dataRel = l.reserved + kNumFats * fatSectors + l.rootSectors + pad;
    // The data area starts on an erase-block boundary of the device. The padding goes
    // into the reserved area on FAT32 and into the FAT on FAT12/16 (whose reserved
    // area stays the single boot sector that old readers expect).
    const std::uint64_t abs = base + dataRel;
    const std::uint64_t aligned = (abs + eraseBlock - 1) / eraseBlock * eraseBlock;
    pad += aligned - abs;
    dataRel = aligned - base;
    if (dataRel + spc > volSectors) return false;
    const std::uint64_t clusters = (volSectors - dataRel) / spc;
    if (AmbiguousCount(clusters)) {
      pad += eraseBlock;
      continue;
    }
    if (type == FatType::kFat32) {
      l.reserved += std::uint32_t(pad);
    } else {
      fatSectors += pad;
    }
    if (l.reserved > 0xFFFF || (type != FatType::kFat32 && fatSectors > 0xFFFF)) return false;
    l.fatSectors = std::uint32_t(fatSectors);
    l.clusters = std::uint32_t(clusters);
    *out = l;
    return true;
  }
}

void StoreChs(std::uint8_t* p, std::uint32_t lba) {
  std::uint32_t cyl = lba / (kSectorsPerTrack * kHeads);
  std::uint32_t head = (lba / kSectorsPerTrack) % kHeads;
  std::uint32_t sec = lba % kSectorsPerTrack + 1;
  if (cyl > 1023) {  // beyond CHS reach: the customary "maximum" triple
    cyl = 1023;
    head = 254;
    sec = 63;
  }
  p[0] = std::uint8_t(head);
  p[1] = std::uint8_t(sec | ((cyl >> 2) & 0xC0));
  p[2] = std::uint8_t(cyl);
}

std::uint8_t PartitionType(FatType type, std::uint32_t sectors, std::uint32_t end) {
  // The customary MBR type bytes: 0x01 FAT12, 0x04 small FAT16 (below 65536 sectors),
  // 0x06 FAT16, 0x0C FAT32 addressed by LBA.
  if (type == FatType::kFat12) return 0x01;
  if (type == FatType::kFat16) return sectors < 0x10000 && end < 0x10000 ? 0x04 : 0x06;
  return 0x0C;
}

}  // namespace

FRESULT FormatVolume(const BlockDeviceTable* device, const FormatOptions& options) {
  if (!device) return FR_INVALID_PARAMETER;
  const DSTATUS status = device->initialize(device);
  if (status & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
  if (status & STA_PROTECT) return FR_WRITE_PROTECTED;
  std::uint16_t ss16 = 0;
  std::uint32_t deviceSectors = 0;
  std::uint32_t eraseBlock = 1;
  if (device->ioctl(device, GET_SECTOR_SIZE, &ss16) != RES_OK) return FR_DISK_ERR;
  const std::uint32_t ss = ss16;
  if (ss < 512 || ss > 4096 || (ss & (ss - 1)) != 0) return FR_DISK_ERR;
  if (device->ioctl(device, GET_SECTOR_COUNT, &deviceSectors) != RES_OK || deviceSectors < 128)
    return FR_DISK_ERR;
  if (device->ioctl(device, GET_BLOCK_SIZE, &eraseBlock) != RES_OK || eraseBlock == 0 ||
      eraseBlock > 32768 || (eraseBlock & (eraseBlock - 1)) != 0)
    eraseBlock = 1;

  std::uint32_t clusterBytes = options.clusterBytes ? options.clusterBytes : 4096;
  if ((clusterBytes & (clusterBytes - 1)) != 0) return FR_INVALID_PARAMETER;
  const std::uint32_t spc = std::max<std::uint32_t>(1, clusterBytes / ss);
  if (spc > 128 || std::uint64_t(spc) * ss > 64u * 1024u) return FR_INVALID_PARAMETER;

  const std::uint32_t base = options.partitionTable ? kPartitionStart : 0;
  if (deviceSectors <= base) return FR_MKFS_ABORTED;
  const std::uint32_t volSectors = deviceSectors - base;

  // A volume too small for the device's erase-block alignment gets the largest
  // alignment it can hold, down to none: a small volume is still a usable volume.
  Layout layout;
  FatType type = FatType::kNone;
  for (std::uint32_t align = eraseBlock; align >= 1; align /= 2) {
    type = TypeForClusters(volSectors / spc);
    if (!ComputeLayout(type, base, volSectors, ss, spc, align, &layout)) continue;
    if (TypeForClusters(layout.clusters) != type) {
      type = TypeForClusters(layout.clusters);
      if (!ComputeLayout(type, base, volSectors, ss, spc, align, &layout) ||
          TypeForClusters(layout.clusters) != type)
        continue;
    }
    break;
  }
  if (layout.type == FatType::kNone || layout.type != type) return FR_MKFS_ABORTED;

  detail::Volume v;  // used only for its sector helpers
  v.dev = device;
  v.sectorSize = ss;
  v.win.assign(ss, 0);
  const std::uint32_t hidden = options.partitionTable ? base : options.hiddenSectors;
  const bool fat32 = type == FatType::kFat32;
  const std::uint32_t fatStart = base + layout.reserved;
  const std::uint32_t rootStart = fatStart + kNumFats * layout.fatSectors;
  const std::uint32_t dataStart = rootStart + layout.rootSectors;

  // Boot sector.
  std::vector<std::uint8_t> boot(ss, 0);
  std::uint8_t* b = boot.data();
  b[0] = 0xEB;
  b[1] = fat32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "MSDOS5.0", 8);
  Store16(b + 11, ss);
  b[13] = std::uint8_t(spc);
  Store16(b + 14, layout.reserved);
  b[16] = kNumFats;
  Store16(b + 17, fat32 ? 0 : kRootEntries);
  if (!fat32 && volSectors < 0x10000) {
    Store16(b + 19, volSectors);
  } else {
    Store32(b + 32, volSectors);
  }
  b[21] = kMedia;
  Store16(b + 22, fat32 ? 0 : layout.fatSectors);
  Store16(b + 24, kSectorsPerTrack);
  Store16(b + 26, kHeads);
  Store32(b + 28, hidden);
  std::uint8_t* ext = b + 36;
  if (fat32) {
    Store32(b + 36, layout.fatSectors);
    Store16(b + 40, 0);   // mirrored FATs
    Store16(b + 42, 0);   // version 0.0
    Store32(b + 44, 2);   // root directory in the first cluster
    Store16(b + 48, 1);   // FSInfo
    Store16(b + 50, 6);   // backup boot sector
    ext = b + 64;
  }
  ext[0] = 0x80;          // drive number of a fixed disk
  ext[2] = 0x29;          // extended boot signature: serial, label and type follow
  Store32(ext + 3, detail::kFixedSerial);
  std::memcpy(ext + 7, "NO NAME    ", 11);
  std::memcpy(ext + 18, type == FatType::kFat12 ? "FAT12   " : (fat32 ? "FAT32   " : "FAT16   "), 8);
  b[510] = 0x55;
  b[511] = 0xAA;

  // Clear the reserved area behind the boot sector, the FAT, the root directory and (on
  // FAT32) the root cluster, so nothing of an earlier volume survives in them.
  const std::uint32_t clearEnd = fat32 ? dataStart + spc : dataStart;
  if (FRESULT r = v.ZeroSectors(base + 1, clearEnd - (base + 1)); r != FR_OK) return r;

  // First FAT sector: media descriptor entry, end-of-chain entry, FAT32 root chain.
  std::vector<std::uint8_t> fat(ss, 0);
  switch (type) {
    case FatType::kFat12: Store32(fat.data(), 0x00FFFF00u | kMedia); break;
    case FatType::kFat16: Store32(fat.data(), 0xFFFFFF00u | kMedia); break;
    default:
      Store32(fat.data(), 0x0FFFFF00u | kMedia);
      Store32(fat.data() + 4, 0x0FFFFFFF);
      Store32(fat.data() + 8, 0x0FFFFFFF);
      break;
  }
  if (FRESULT r = v.WriteSectors(fatStart, 1, fat.data()); r != FR_OK) return r;

  if (fat32) {
    std::vector<std::uint8_t> info(ss, 0);
    Store32(info.data(), 0x41615252);
    Store32(info.data() + 484, 0x61417272);
    Store32(info.data() + 488, layout.clusters - 1);
    Store32(info.data() + 492, 3);
    Store32(info.data() + 508, 0xAA550000);
    if (FRESULT r = v.WriteSectors(base + 1, 1, info.data()); r != FR_OK) return r;
    if (FRESULT r = v.WriteSectors(base + 7, 1, info.data()); r != FR_OK) return r;
    if (FRESULT r = v.WriteSectors(base + 6, 1, boot.data()); r != FR_OK) return r;
  }
  if (FRESULT r = v.WriteSectors(base, 1, boot.data()); r != FR_OK) return r;

  if (options.partitionTable) {
    std::vector<std::uint8_t> mbr(ss, 0);
    std::uint8_t* e = mbr.data() + 446;
    const std::uint32_t last = deviceSectors - 1;
    e[0] = 0x00;  // not active
    StoreChs(e + 1, base);
    e[4] = PartitionType(type, volSectors, deviceSectors);
    StoreChs(e + 5, last);
    Store32(e + 8, base);
    Store32(e + 12, volSectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    if (FRESULT r = v.WriteSectors(0, 1, mbr.data()); r != FR_OK) return r;
  }
  if (device->ioctl(device, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

FRESULT f_mkfs(const BlockDeviceTable* device, std::uint8_t rule, std::uint32_t clusterBytes,
               FATFS* work) {
  if (work && work->volume) return FR_INVALID_PARAMETER;
  if (rule != FM_FDISK && rule != FM_SFD) return FR_INVALID_PARAMETER;
  FormatOptions options;
  options.partitionTable = rule == FM_FDISK;
  options.clusterBytes = clusterBytes;
  return FormatVolume(device, options);
}

}  // namespace platform::fatfs
