#pragma once
// The FAT kit: FAT12/16/32 volumes on a block device, with FatFs-style calls.
//
// Objects are passed explicitly: a FATFS is one mounted volume, a FIL one open file,
// a DIR one open directory. Paths are UTF-8, separated by '/' or '\'; a leading
// separator starts at the root, anything else at the volume's current directory
// (f_chdir); "." and ".." are understood. No drive prefixes exist.
//
// Names: a mount with longNames = false keeps strict 8.3 names (folded to upper case,
// other characters refused with FR_INVALID_NAME); with longNames = true it reads and
// writes VFAT long names (case preserved, lookup case-insensitive for ASCII and Latin-1)
// and generates the short alias ("LONGNA~1.TXT") itself.
//
// Every entry written carries the fixed time stamp 1980-01-01 00:00:00; a new volume's
// serial number is that stamp as a 32-bit FAT date-time, 0x00210000.
//
// Open objects: every FIL and DIR holds an entry of its Kit's open-object table (8
// entries in the process-wide default). Opening an object when the table is full gives
// FR_TOO_MANY_OPEN_FILES; opening a file for writing that is open, or for reading one
// open for writing, gives FR_LOCKED. Each volume counts its open objects, and
// f_umount refuses with FR_EXIST while that count is not 0.
//
// A FIL is a plain value: it may be copied (the copy is the open file; close exactly
// one of the copies, and use only one of them for writing). A FIL or DIR must be
// closed before its volume is unmounted or destroyed.
//
// Changes are written through: when a call that modifies the volume returns, the FAT
// (every copy), the FSInfo sector and the directory entries it touched are on the
// device, except the size and first cluster of a file open for writing, which reach
// its directory entry at f_sync or f_close. A volume that was only read is unmounted
// without a single write.
//
// Order of writes: clusters are linked in the FAT before an entry names them, and an entry
// lets go of clusters (deleted, cut to 0 bytes, a smaller size) before the FAT frees them, so
// an interruption at any write leaves at most clusters no entry reaches, or a chain longer
// than its file's size. A failed device write fails the call and leaves the volume usable:
// a sector that could not be written is dropped from the window and read again, an
// f_write whose bytes did not all reach the device leaves its file's size as it was and
// releases the clusters it linked, and a file whose entry could not be written at f_close
// keeps the chain its stored entry describes.
//
// Thread safety: each volume has its own mutex; calls on one volume (and its objects)
// are serialised, calls on different volumes run in parallel. The Kit's table has its
// own lock.
//
// Damaged volumes: a bad boot sector gives FR_NO_FILESYSTEM at mount; a chain that
// loops, leaves the volume, runs into a free cluster or joins another chain (cross-link),
// and a directory entry pointing outside the volume give FR_INT_ERR when reached, before
// anything is written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fatfs/block_device.h"
#include "platform/fatfs/result.h"

namespace platform::fatfs {

namespace detail {
struct Volume;
}

// The open-object table shared by every volume mounted with it.
class Kit {
 public:
  explicit Kit(std::size_t maxOpenObjects = 8);
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // The process-wide table of 8 entries used when a mount names no Kit.
  static Kit& Default();
  // Objects (distinct files and directories) held at the moment.
  std::size_t OpenObjects() const;

  // The kit's own bookkeeping, called by the file and directory operations.
  // Takes an entry: FR_OK with its index, FR_LOCKED, or FR_TOO_MANY_OPEN_FILES.
  FRESULT Acquire(const void* volume, std::uint32_t sector, std::uint32_t offset, bool write,
                  int* slot);
  // FR_OK when Acquire would succeed.
  FRESULT CanAcquire(const void* volume, std::uint32_t sector, std::uint32_t offset,
                     bool write) const;
  void Release(int slot, bool write);
  bool IsOpen(const void* volume, std::uint32_t sector, std::uint32_t offset,
              std::uint32_t* openers) const;
  // Drops every entry of a volume that goes away with objects still open.
  void ReleaseVolume(const void* volume);

 private:
  struct Entry {
    const void* volume = nullptr;  // null: free
    std::uint32_t sector = 0;      // where the object's directory entry lies
    std::uint32_t offset = 0;
    std::uint32_t readers = 0;
    bool writer = false;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

enum class FatType : std::uint8_t { kNone = 0, kFat12 = 1, kFat16 = 2, kFat32 = 3 };

struct MountOptions {
  bool longNames = false;  // VFAT long names (see above)
  Kit* kit = nullptr;      // null: Kit::Default()
};

// One volume. Value-initialise it (FATFS fs{}); it is mounted by f_mount and released
// by f_umount or its destructor (which drops the mount and the table entries of objects
// still open; those objects are then dead and must not be used).
struct FATFS {
  FATFS();
  ~FATFS();
  FATFS(const FATFS&) = delete;
  FATFS& operator=(const FATFS&) = delete;
  std::unique_ptr<detail::Volume> volume;  // null while not mounted
};

// f_open mode bits (FatFs values: 1 read, 3 read/write existing, 6 write + create new).
inline constexpr std::uint8_t FA_READ = 0x01;
inline constexpr std::uint8_t FA_WRITE = 0x02;
inline constexpr std::uint8_t FA_OPEN_EXISTING = 0x00;
inline constexpr std::uint8_t FA_CREATE_NEW = 0x04;     // FR_EXIST when the file exists
inline constexpr std::uint8_t FA_CREATE_ALWAYS = 0x08;  // an existing file is cut to 0 bytes
inline constexpr std::uint8_t FA_OPEN_ALWAYS = 0x10;    // opens, or creates when missing

// Attribute bits.
inline constexpr std::uint8_t AM_RDO = 0x01;
inline constexpr std::uint8_t AM_HID = 0x02;
inline constexpr std::uint8_t AM_SYS = 0x04;
inline constexpr std::uint8_t AM_VOL = 0x08;
inline constexpr std::uint8_t AM_DIR = 0x10;
inline constexpr std::uint8_t AM_ARC = 0x20;

// An open file; a plain value (see above). Its fields are the kit's own.
struct FIL {
  FATFS* fs = nullptr;
  std::uint32_t mountId = 0;
  int slot = -1;
  std::uint8_t flags = 0;     // FA_READ | FA_WRITE | internal dirty bit
  std::uint8_t attr = 0;
  std::uint32_t startCluster = 0;
  std::uint32_t size = 0;
  std::uint32_t pos = 0;
  std::uint32_t cachedIndex = 0;    // cluster index within the file of cachedCluster
  std::uint32_t cachedCluster = 0;  // 0: none cached
  std::uint32_t entrySector = 0;    // device sector and offset of the short directory entry
  std::uint32_t entryOffset = 0;
};

// An open directory.
struct DIR {
  FATFS* fs = nullptr;
  std::uint32_t mountId = 0;
  int slot = -1;
  std::uint32_t startCluster = 0;  // 0: the root directory
  std::uint32_t index = 0;         // next entry to read
  std::uint32_t cachedIndex = 0;   // cluster index within the directory of cachedCluster
  std::uint32_t cachedCluster = 0; // 0: none cached
};

// What f_stat and f_readdir report.
struct FILINFO {
  std::uint32_t fsize = 0;  // 0 for a directory
  std::uint16_t fdate = 0;
  std::uint16_t ftime = 0;
  std::uint8_t fattrib = 0;
  char altname[13] = {};    // the short name, "NAME.EXT" (no dot without an extension)
  char fname[768] = {};     // on a long-name mount the long name (UTF-8) when one exists,
                            // else the short name (lower-case flags applied); on an 8.3
                            // mount the short name as stored. Empty after the last entry
                            // of f_readdir. Short names are given byte for byte.
};

// ---- Format -------------------------------------------------------------------
// f_mkfs rule: 0 lays a partition table in sector 0 with one partition from sector 63
// to the device's end and the volume in it; 1 puts the volume at sector 0.
inline constexpr std::uint8_t FM_FDISK = 0;
inline constexpr std::uint8_t FM_SFD = 1;

// Formats the device: one FAT, media 0xF8, OEM "MSDOS5.0", label "NO NAME    ", 512
// root entries on FAT12/16, FAT type by cluster count (FAT12 below 4086, FAT16 below
// 65526, else FAT32 with FSInfo in sector 1 and the backup boot sector in 6), 63
// sectors/track, 255 heads, the data area aligned to the erase-block size. clusterBytes
// is rounded to whole sectors (at least one); 0 means 4096. A device of fewer than 128
// sectors gives FR_DISK_ERR. `work` is accepted for the familiar shape and not used;
// it must not be mounted.
FRESULT f_mkfs(const BlockDeviceTable* device, std::uint8_t rule, std::uint32_t clusterBytes,
               FATFS* work = nullptr);

struct FormatOptions {
  bool partitionTable = false;    // true: as rule FM_FDISK
  std::uint32_t clusterBytes = 4096;
  std::uint32_t hiddenSectors = 0;  // BPB field: sectors before the volume on its disk
                                    // (ignored with partitionTable, where it is 63)
};
FRESULT FormatVolume(const BlockDeviceTable* device, const FormatOptions& options);

// ---- Volume -------------------------------------------------------------------
// Mounts the volume at sector 0 or, failing that, in the first of the four MBR
// partitions that holds one. FR_INVALID_PARAMETER when fs is null or already mounted.
FRESULT f_mount(FATFS* fs, const BlockDeviceTable* device, const MountOptions& options = {});
// What f_mount would find without reading the FAT: FR_OK when the device holds a volume
// it can mount (the mount itself can still fail on a read error), else f_mount's error.
FRESULT ProbeVolume(const BlockDeviceTable* device);
// FR_EXIST while files or directories of the volume are open; the volume stays mounted.
FRESULT f_umount(FATFS* fs);
bool IsMounted(const FATFS* fs);
// Files and directories open on this volume.
std::uint32_t OpenObjectCount(const FATFS* fs);
FRESULT f_getfree(FATFS* fs, std::uint32_t* freeClusters);

struct VolumeInfo {
  FatType type = FatType::kNone;
  std::uint32_t sectorSize = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t clusterBytes = 0;
  std::uint32_t volumeStartSector = 0;  // device sector of the boot sector
  std::uint32_t volumeSectors = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t numberOfFats = 0;
  std::uint32_t fatSectors = 0;         // of one FAT
  std::uint32_t rootDirSectors = 0;     // FAT12/16; 0 on FAT32
  std::uint32_t rootCluster = 0;        // FAT32; 0 on FAT12/16
  std::uint32_t firstDataSector = 0;    // relative to the volume's start: where cluster 2 lies
  std::uint32_t clusterCount = 0;       // data clusters: numbers 2 .. clusterCount + 1
  std::uint32_t freeClusters = 0;
  std::uint32_t serialNumber = 0;
  char label[12] = {};                  // from the boot sector, blanks kept
};
FRESULT GetVolumeInfo(FATFS* fs, VolumeInfo* info);

// ---- Files --------------------------------------------------------------------
FRESULT f_open(FATFS* fs, FIL* fp, const char* path, std::uint8_t mode);
FRESULT f_close(FIL* fp);
// Reads and writes move whole sectors straight between the caller's buffer and the device,
// one transfer per run of contiguous clusters; only a partial first or last sector passes
// through the volume's sector window.
// Reads up to btr bytes; *br < btr only at the end of the file.
FRESULT f_read(FIL* fp, void* buffer, std::uint32_t btr, std::uint32_t* br);
// Writes at the file pointer; *bw < btw (with FR_OK) when the volume is full. When a data
// write fails, the size stays as it was and *bw counts at most the bytes within it; when
// only the FAT or FSInfo write fails, the bytes are in the file and the FAT follows at the
// volume's next write.
FRESULT f_write(FIL* fp, const void* buffer, std::uint32_t btw, std::uint32_t* bw);
// Moves the file pointer. Past the end of a writable file the file grows to the offset
// (the new bytes are not cleared); when the volume cannot hold it, FR_DENIED and the
// file is unchanged. A read-only file's pointer stops at its end.
FRESULT f_lseek(FIL* fp, std::uint32_t offset);
// Cuts the file at the file pointer.
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
inline std::uint32_t f_size(const FIL* fp) { return fp->size; }
inline std::uint32_t f_tell(const FIL* fp) { return fp->pos; }
// Gives an empty file `size` bytes on one contiguous run of clusters, the first run of
// free clusters that is large enough (FR_DENIED when none is; the file must be open
// for writing and hold no cluster). The bytes are not cleared.
FRESULT f_expand(FIL* fp, std::uint32_t size);

// ---- Directories and entries ----------------------------------------------------
FRESULT f_opendir(FATFS* fs, DIR* dp, const char* path);
// Next entry, "." and ".." included as the directory stores them; fname empty at the
// end. A null fno rewinds.
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_closedir(DIR* dp);
FRESULT f_stat(FATFS* fs, const char* path, FILINFO* fno);
FRESULT f_chdir(FATFS* fs, const char* path);
FRESULT f_mkdir(FATFS* fs, const char* path);
// Removes a file or an empty directory: FR_DENIED when read-only, not empty or the
// current directory, FR_LOCKED when open.
FRESULT f_unlink(FATFS* fs, const char* path);
// Renames or moves within the volume; FR_EXIST when the new name exists, FR_LOCKED when
// the object is open, FR_INVALID_NAME when a directory would move below itself. The new
// name is written before the old one goes; when a write fails, the rename is taken back
// and the object keeps its old name only.
FRESULT f_rename(FATFS* fs, const char* oldPath, const char* newPath);
// Sets the attribute bits in mask (AM_RDO, AM_HID, AM_SYS, AM_ARC) to those of attr.
FRESULT f_chmod(FATFS* fs, const char* path, std::uint8_t attr, std::uint8_t mask);

// ---- Clusters (the simulated volumes' extents, bitmap and moves) ---------------
// Cluster numbers are FAT cluster numbers: the first data cluster is 2.
struct ClusterRun {
  std::uint32_t fileClusterIndex;  // index of the run's first cluster within the file
  std::uint32_t volumeCluster;     // its cluster number
  std::uint32_t count;
};
FRESULT GetClusterRuns(FIL* fp, std::vector<ClusterRun>* runs);
FRESULT GetClusterRuns(FATFS* fs, const char* path, std::vector<ClusterRun>* runs);
// One bit per data cluster, bit i (byte i / 8, bit i % 8) for cluster i + 2; set = in use.
FRESULT GetAllocationBitmap(FATFS* fs, std::vector<std::uint8_t>* bitmap);
// The same bits from data cluster index `first` (a multiple of 8) on, into the `bytes` bytes
// at `out` (fewer where the volume ends first; the rest of `out` is left alone).
FRESULT GetAllocationBitmap(FATFS* fs, std::uint32_t first, std::uint8_t* out, std::size_t bytes);
// Moves `count` clusters of the file, from file cluster index `fileClusterIndex`, to the
// clusters targetCluster .. targetCluster + count - 1, which must all be free (else
// FR_DENIED and nothing changes). The data is copied, the chain relinked and the old
// clusters freed. The file must be open (fp) and not open through another FIL.
FRESULT MoveFileClusters(FIL* fp, std::uint32_t fileClusterIndex, std::uint32_t count,
                         std::uint32_t targetCluster);

}  // namespace platform::fatfs
