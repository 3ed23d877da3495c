/*
 * Builds the portable FAT32 image in two stages. PrecomposeFat32 plans the boot sector, FSInfo and
 * root directory in a Fat32Context and sizes the volume, then ComposeFat32 writes the boot area,
 * FAT, root directory and file contents into a caller buffer. ComposePortableFs drives both: it
 * reads the reader file from the program's folder when present and prepends an MBR whose single
 * partition starts after the eight-sector MBR area. File runs are laid out back to back from
 * cluster 3, after the one-cluster root directory at cluster 2, and filler entries claim every
 * remaining data cluster. Time and folder lookups go through a process-wide environment that
 * ScopedPortableFsEnvironment can swap.
 */
#include "mbr/portable_fs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "component/ulo/io/file.h"
#include "component/ulo/system/datetime/windows/datetime.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/numeric.h"
#include "mbr/byte_order.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/library.h"

namespace fde::mbr {
namespace {


constexpr std::uint64_t kMaxVolumeBytes = 0x2000000000;  // 128 GiB
constexpr std::uint32_t kImageMbrSectors = 8;
// Largest reader file accepted, in bytes.
constexpr std::uint32_t kMaxReaderSize = 104857600;
constexpr std::uint16_t kReservedSectors = 32;
constexpr std::uint8_t kNumFats = 1;
constexpr std::uint8_t kMedia = 0xF8;
constexpr std::uint32_t kRootCluster = 2;
constexpr std::uint16_t kFsInfoSector = 1;
constexpr std::uint16_t kBackupBootSector = 6;
// FAT32 entry value written at the end of every cluster chain and into reserved entry 1.
constexpr std::uint32_t kEndOfChain = 0x0FFFFFF8;
constexpr char kVolumeLabelText[] = "ENCRYPTED  ";
constexpr char kReaderImageName[] = "FDE_PR.BIN";
// Filler entries are named with this prefix, a four-digit index and the extension FDE.
constexpr char kFillerPrefix[] = "QVEN";

// Boot-sector field offsets, named as in the published FAT on-disk format.
constexpr std::size_t kBytsPerSec = 11, kSecPerClus = 13, kRsvdSecCnt = 14, kNumFATs = 16, kRootEntCnt = 17,
                      kMediaOffset = 21, kFATSz16 = 22, kSecPerTrk = 24, kNumHeads = 26, kHiddSec = 28,
                      kTotSec32 = 32, kFATSz32 = 36, kRootClus = 44, kFSInfo = 48, kBkBootSec = 50, kDrvNum = 64,
                      kBootSig = 66, kVolID = 67, kVolLab = 71, kFilSysType = 82;

// Function-local static, so the overrides exist before first use; Now and GetModuleDirectory
// consult it on every call and fall back to the system when a member is empty.
PortableFsEnvironment& Environment() {
  static PortableFsEnvironment environment;
  return environment;
}

platform::FILETIME Now() {
  if (Environment().now) return Environment().now();
  platform::FILETIME now;
  platform::GetSystemTimeAsFileTime(&now);
  return now;
}

std::uint64_t SecondsSince1970(const platform::FILETIME& time) {
  // FILETIME counts 100-nanosecond ticks since 1601. Dividing by ten million gives seconds, and
  // subtracting the 1601-to-1970 gap gives Unix seconds, clamped to 0 for earlier readings so the
  // unsigned subtraction cannot wrap.
  const std::uint64_t ticks = static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  const std::uint64_t seconds = ticks / 10000000;
  constexpr std::uint64_t kEpochDifference = 11644473600;
  return seconds > kEpochDifference ? seconds - kEpochDifference : 0;
}

// FAT date and time of a clock reading, on the machine's local clock as every FAT driver
// reads them; false when the local time cannot be had or lies outside the years FAT can hold
// (1980-2107).
bool ToFatDateTime(const platform::FILETIME& time, std::uint16_t* date, std::uint16_t* clock) noexcept {
  platform::SYSTEMTIME local{};
  try {
    bool daylight = false;
    const std::uint64_t utc = static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    // The conversion may throw; this noexcept function turns that into false.
    ulo::datetime::UtcToLocalSystemTime(utc, local, daylight);
  } catch (...) {
    return false;
  }
  // After the range check, the year offset from 1980 takes bits 9-15, the month bits 5-8 and the
  // day bits 0-4. The time packs hour, minute and seconds halved, so 59 seconds store as 29.
  if (local.wYear < 1980 || local.wYear > 2107) return false;
  *date = static_cast<std::uint16_t>((local.wYear - 1980) << 9 | local.wMonth << 5 | local.wDay);
  *clock = static_cast<std::uint16_t>(local.wHour << 11 | local.wMinute << 5 | local.wSecond / 2);
  return true;
}

ulo::ResultCode GetModuleDirectory(std::u16string* directory) {
  if (Environment().module_directory) return Environment().module_directory(directory);
  // Starts at 260 characters and doubles whenever the returned length fills the buffer, which is
  // how the API reports a truncated path; a length of 0 is a failure taken from the last error.
  std::u16string path(260, u'\0');
  for (;;) {
    const std::uint32_t length =
        platform::GetModuleFileNameW(nullptr, path.data(), static_cast<std::uint32_t>(path.size()));
    if (length == 0) return ulo::ResultFromWin32Error(platform::GetLastError());
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Drops the file name at the last separator of either kind, leaving an empty directory when the
  // path has none.
  const std::size_t slash = path.find_last_of(u"\\/");
  path.resize(slash == std::u16string::npos ? 0 : slash);
  *directory = std::move(path);
  return 0;
}

// Cluster size in bytes for a volume of `bytes`; 0 refuses the volume.
std::uint64_t ClusterSizeFor(std::uint64_t bytes) noexcept {
  // Volumes at or below the first threshold are refused; larger ones get bigger clusters, e.g.
  // 1073741824 bytes falls in the 4096 band.
  if (bytes <= 34099200) return 0;
  if (bytes <= 157286400) return 512;
  if (bytes <= 293601280) return 2048;
  if (bytes <= 1207959552) return 4096;
  if (bytes <= 4294967296) return 16384;
  return 32768;
}

std::uint64_t DivRoundUp(std::uint64_t a, std::uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

ulo::ResultCode ReadFile(const std::u16string& path, streams::AlignedBuffer& out) noexcept {
  ulo::trace::Operation op("fde::mbr::`anonymous-namespace'::ReadFile");
  ulo::File file;
  const ulo::SecurityAttributes security;
  ULO_RETURN_IF_FAILED(op, file.CreateRaw(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                          security.get(), platform::OPEN_EXISTING, 0))
      << "Failed to create file handle.";
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(op, file.GetSize(&size)) << "Failed to get file size.";
  // The cap makes the 32-bit narrowing below lossless.
  if (size > kMaxReaderSize)
    return op.Fail(ulo::result::kUnexpected) << "Unexpected file size: " << size << ", Max file size: " << kMaxReaderSize;
  const auto size32 = static_cast<std::uint32_t>(size);
  ULO_RETURN_IF_FAILED(op, out.Allocate(0, size32)) << "Failed to allocate " << size32 << " bytes.";
  std::uint32_t read = 0;
  ULO_RETURN_IF_FAILED(op, file.Read(out.data(), size32, &read)) << "Failed to read file.";
  return op.Return(0);
}

ulo::ResultCode ReadLocalFile(const ulo::types::wstring_t& name, streams::AlignedBuffer& out) noexcept {
  ulo::trace::Operation op("fde::mbr::`anonymous-namespace'::ReadLocalFile");
  std::u16string path;
  try {
    ULO_RETURN_IF_FAILED(op, GetModuleDirectory(&path)) << "Failed to get start directory.";
    // The path is the module directory, a backslash and the name; string growth may throw, hence
    // the bad_alloc handler.
    path += u'\\';
    path.append(name.data(), name.size());
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to get start directory.";
  }
  ULO_RETURN_IF_FAILED(op, ReadFile(path, out)) << "failed to read file [" << name << "]";
  return op.Return(0);
}

ulo::ResultCode ComposeFat32Header(std::uint16_t sector_size, Fat32Context& context, std::uint64_t hidden_sectors,
                                   std::uint64_t total_sectors) noexcept {
  std::uint8_t* bs = context.boot_sector.bytes.data();
  // The whole sector is zeroed first, so every field not set below stays 0, including FATSz16 and
  // the root entry count; GetFirstDataSector then uses FATSz32 because FATSz16 is 0.
  std::fill_n(bs, 512, std::uint8_t{0});
  if (sector_size < 512) return ulo::result::kInvalidArgument;
  // Clamps the volume to kMaxVolumeBytes; the clamped count is what TotSec32 and the sizing below
  // use.
  if (total_sectors * sector_size > kMaxVolumeBytes) total_sectors = kMaxVolumeBytes / sector_size;
  const std::uint8_t jump[3] = {0xEB, 0x58, 0x90};
  std::memcpy(bs, jump, 3);
  std::memcpy(bs + 3, "MSWIN4.1", 8);
  le::Write16(bs + kBytsPerSec, sector_size);
  le::Write16(bs + kRsvdSecCnt, kReservedSectors);
  bs[kNumFATs] = kNumFats;
  bs[kMediaOffset] = kMedia;
  le::Write16(bs + kSecPerTrk, 63);
  le::Write16(bs + kNumHeads, 255);
  le::Write32(bs + kHiddSec, static_cast<std::uint32_t>(hidden_sectors));
  le::Write32(bs + kTotSec32, static_cast<std::uint32_t>(total_sectors));
  le::Write32(bs + kRootClus, kRootCluster);
  le::Write16(bs + kFSInfo, kFsInfoSector);
  le::Write16(bs + kBkBootSec, kBackupBootSector);
  // Drive number and extended boot signature as the FAT format defines them; 0x29 says the volume
  // ID, label and type fields are present.
  bs[kDrvNum] = 0x80;
  bs[kBootSig] = 0x29;
  // The volume ID is the current Unix time truncated to 32 bits.
  le::Write32(bs + kVolID, static_cast<std::uint32_t>(SecondsSince1970(Now())));
  std::memcpy(bs + kVolLab, kVolumeLabelText, 11);
  std::memcpy(bs + kFilSysType, "FAT32   ", 8);
  bs[510] = 0x55;
  bs[511] = 0xAA;

  const std::uint64_t cluster_size = ClusterSizeFor(total_sectors * sector_size);
  if (cluster_size == 0) return ulo::result::kNotSupported;
  // Sectors per cluster, at least 1 when a sector is larger than the chosen cluster.
  const std::uint64_t spc = std::max<std::uint64_t>(cluster_size, sector_size) / sector_size;
  bs[kSecPerClus] = static_cast<std::uint8_t>(spc);
  // Estimates the cluster count by charging each cluster its bytes plus 4 bytes per FAT copy.
  // Example: 2097152 sectors of 512 bytes give cluster 4096, spc 8 and (2097152 - 32 + 16) * 512 /
  // 4100 = 261886 clusters. The FAT then takes 261886 * 4 / 512 + 1 = 2046 sectors, the +1
  // covering the part lost to rounding down.
  const std::uint64_t clusters =
      (total_sectors - kReservedSectors + 2 * spc) * sector_size / (spc * sector_size + 4 * kNumFats);
  le::Write32(bs + kFATSz32, static_cast<std::uint32_t>(clusters * 4 / sector_size + 1));

  // Derived from the fields just written. In the example, data starts at 32 + 2046 = 2078, leaving
  // 2095074 sectors and 261884 clusters, and the root directory sits at sector 2078 because
  // cluster 2 is the first data cluster.
  context.first_data_sector = context.boot_sector.GetFirstDataSector();
  context.data_sectors = static_cast<std::uint32_t>(total_sectors - context.first_data_sector);
  context.root_dir_first_sector = context.first_data_sector + static_cast<std::uint32_t>(spc) * (kRootCluster - 2);
  context.data_clusters = context.data_sectors / static_cast<std::uint32_t>(spc);
  return 0;
}

std::uint64_t ComputeRequiredSectors(const Fat32Layout& layout) noexcept {
  const std::uint64_t s = layout.sector_size;
  const std::uint64_t cluster_size = ClusterSizeFor(layout.total_sectors * s);
  // A 0 result passes the size check in PrecomposeFat32; ComposeFat32Header refuses such volumes
  // itself.
  if (cluster_size == 0 || s == 0) return 0;
  // An estimate of the sectors needed. k counts the file clusters, the directory clusters and one
  // more, and a is 28 bytes per counted cluster rounded to whole sectors. Then 34 sectors are
  // added, and the mask rounds the byte total up to a multiple of s, which needs s to be a power
  // of two.
  std::uint64_t k = 0;
  for (const PortableFsFile& file : layout.files) k += DivRoundUp(file.size, cluster_size);
  k += DivRoundUp(28 * layout.files.size(), cluster_size) + 1;
  const std::uint64_t a = DivRoundUp(28 * (k + 2), s) * s;
  return ((a + k * cluster_size + 34 * s - 1) & ~(s - 1)) / s;
}

// Builds an 8.3 name padded with spaces, cutting the base to 8 and the extension to 3 characters;
// no case folding or character checks are done.
std::array<char, 11> ShortName(std::string_view base, std::string_view extension) noexcept {
  std::array<char, 11> name;
  name.fill(' ');
  std::memcpy(name.data(), base.data(), std::min<std::size_t>(base.size(), 8));
  std::memcpy(name.data() + 8, extension.data(), std::min<std::size_t>(extension.size(), 3));
  return name;
}

ulo::ResultCode CreateRootDirEntries(Fat32Context& context, const std::vector<PortableFsFile>& files) noexcept {
  const std::uint8_t* bs = context.boot_sector.bytes.data();
  // The cluster size comes from the composed boot sector, so ComposeFat32Header must have run
  // first.
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(bs[kSecPerClus]) * le::Read16(bs + kBytsPerSec);
  const std::uint32_t root_cluster = le::Read32(bs + kRootClus);
  try {
    context.root_dir.clear();
    // The volume label comes first with no clusters and size 0, so WriteFat32Structure gives it no
    // chain.
    PortableFileEntry label;
    std::memcpy(label.name.data(), bs + kVolLab, 11);
    label.kind = kVolumeLabel;
    context.root_dir.push_back(label);

    // Files occupy consecutive runs starting right after the root directory cluster, in the order
    // given; WriteFilesContent relies on the same order.
    std::uint64_t running = root_cluster + 1;
    std::uint64_t file_clusters = 0;
    for (const PortableFsFile& file : files) {
      const std::string_view name = file.name;
      const std::size_t dot = name.rfind('.');
      PortableFileEntry entry;
      // The split is at the last dot, so a name without one gets a blank extension.
      entry.name = dot == std::string_view::npos ? ShortName(name, {}) : ShortName(name.substr(0, dot), name.substr(dot + 1));
      entry.size = file.size;
      entry.first_cluster = static_cast<std::uint32_t>(running);
      entry.clusters = static_cast<std::uint32_t>(DivRoundUp(file.size, cluster_bytes));
      running += entry.clusters;
      file_clusters += entry.clusters;
      context.root_dir.push_back(entry);
    }
    // Clusters in use counted from cluster 2: the root directory plus all file runs.
    const std::uint64_t used = file_clusters + root_cluster - 1;
    if (used > context.data_clusters) return ulo::result::kOutOfSpace;
    context.used_clusters = static_cast<std::uint32_t>(used);

    // Each filler covers share clusters, 4 GiB of data, which a 32-bit size cannot express, so
    // full fillers store 0xFFFFFFFF. Example: 4096-byte clusters give share 1048576. With 261884
    // data clusters and a 256-cluster reader, used is 257, remaining is 261627, and one filler of
    // 261627 clusters and 1071624192 bytes follows.
    const std::uint64_t share = (std::uint64_t{1} << 32) / cluster_bytes;
    const std::uint64_t remaining = context.data_clusters - used;
    const std::uint64_t count = DivRoundUp(remaining, share);
    // The first filler starts right after the last file cluster, at cluster used + 2; later ones
    // start share clusters apart.
    running = used + root_cluster;
    for (std::uint64_t i = 0; i < count; ++i) {
      char digits[5];
      // Indices are printed as four zero-padded digits.
      std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(i));
      PortableFileEntry entry;
      entry.name = ShortName(std::string(kFillerPrefix) + digits, "FDE");
      entry.first_cluster = static_cast<std::uint32_t>(running);
      entry.kind = kFillerFile;
      const bool last = i + 1 == count;
      // Only the last filler takes the remainder; the others take share clusters each.
      const std::uint64_t clusters = last ? remaining - share * (count - 1) : share;
      entry.clusters = static_cast<std::uint32_t>(clusters);
      entry.size = clusters == share ? 0xFFFFFFFFu : static_cast<std::uint32_t>(clusters * cluster_bytes);
      running += share;
      context.root_dir.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    return ulo::result::kOutOfMemory;
  }
  // The root directory is one cluster.
  if (context.root_dir.size() * 32 > cluster_bytes) return ulo::result::kUnexpected;
  return 0;
}

void WriteFsInfo(Fat32Context& context) noexcept {
  std::uint8_t* p = context.fs_info.data();
  std::fill_n(p, 512, std::uint8_t{0});
  // Signatures at the offsets the FAT32 FSInfo layout fixes. The free count is 0 because the
  // filler files claim every free cluster, and the next-free hint is left unknown.
  le::Write32(p, 0x41615252);
  le::Write32(p + 484, 0x61417272);
  le::Write32(p + 488, 0);
  le::Write32(p + 492, 0xFFFFFFFF);
  le::Write32(p + 508, 0xAA550000);
}

ulo::ResultCode WriteFat32HeaderAndFsInfo(const Fat32Context& context, std::uint8_t* volume, std::uint32_t s) noexcept {
  const std::uint8_t* bs = context.boot_sector.bytes.data();
  const std::uint16_t fs_info = le::Read16(bs + kFSInfo);
  const std::uint16_t backup = le::Read16(bs + kBkBootSec);
  // FSInfo must lie within the first three sectors and the backup at sector 3 or later, so the
  // three-sector copy below includes FSInfo and does not overlap its source.
  if (backup < 3 || fs_info >= 3) return ulo::result::kUnexpected;
  std::memcpy(volume, bs, 512);
  std::memcpy(volume + static_cast<std::size_t>(fs_info) * s, context.fs_info.data(), 512);
  // Sector 2 carries the trailing signature at 510 too; with sectors over 512 bytes, the first
  // three sectors also get it in their last two bytes.
  volume[2 * s + 510] = 0x55;
  volume[2 * s + 511] = 0xAA;
  if (s > 512) {
    for (std::uint32_t sector = 0; sector < 3; ++sector) {
      volume[sector * s + s - 2] = 0x55;
      volume[sector * s + s - 1] = 0xAA;
    }
  }
  // Copies the boot sector, FSInfo and sector 2 to the backup location, so with backup sector 6
  // the sectors 6 to 8 are filled.
  std::memcpy(volume + static_cast<std::size_t>(backup) * s, volume, 3 * static_cast<std::size_t>(s));
  return 0;
}

ulo::ResultCode WriteFat32Structure(const Fat32Context& context, std::uint8_t* volume, std::uint32_t s) noexcept {
  const std::uint8_t* bs = context.boot_sector.bytes.data();
  const std::uint32_t root_cluster = le::Read32(bs + kRootClus);
  if (root_cluster < 2) return ulo::result::kUnexpected;
  // The FAT starts after the reserved sectors and is FATSz32 sectors long; set refuses any cluster
  // whose entry would lie past it.
  const std::uint64_t fat_bytes = static_cast<std::uint64_t>(le::Read32(bs + kFATSz32)) * s;
  std::uint8_t* fat = volume + static_cast<std::size_t>(le::Read16(bs + kRsvdSecCnt)) * s;
  auto set = [&](std::uint64_t cluster, std::uint32_t value) {
    if (cluster * 4 + 4 > fat_bytes) return false;
    le::Write32(fat + cluster * 4, value);
    return true;
  };
  // ChainClusters: each cluster of a run names the next one, the last ends the chain.
  auto chain = [&](std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
      if (!set(first + i, i + 1 == count ? kEndOfChain : static_cast<std::uint32_t>(first + i + 1))) return false;
    return true;
  };
  // Entry 0 holds the media byte under the high bits, entry 1 an end-of-chain mark, and the root
  // directory is a one-cluster chain.
  if (!set(0, 0x0FFFFF00u | bs[kMediaOffset]) || !set(1, kEndOfChain) || !set(root_cluster, kEndOfChain))
    return ulo::result::kUnexpected;
  // Every entry with clusters, files and fillers alike, gets a chain. The whole FAT lies before
  // the data area, so it is written in full even though filler data is not composed.
  for (const PortableFileEntry& entry : context.root_dir)
    if (entry.clusters != 0 && !chain(entry.first_cluster, entry.clusters)) return ulo::result::kUnexpected;
  // With one FAT, as kNumFats sets, nothing is copied.
  for (std::uint8_t copy = 1; copy < bs[kNumFATs]; ++copy) std::memcpy(fat + copy * fat_bytes, fat, fat_bytes);
  return 0;
}

ulo::ResultCode WriteFat32RootDir(const Fat32Context& context, std::uint8_t* volume, std::uint32_t s) noexcept {
  // Entries are written 32 bytes apart from the first root directory sector, in plan order: the
  // label, then files, then fillers.
  std::uint8_t* entry = volume + static_cast<std::size_t>(context.root_dir_first_sector) * s;
  for (const PortableFileEntry& plan : context.root_dir) {
    std::memcpy(entry, plan.name.data(), 11);
    // Attribute byte: 0x08 marks the label, 0x07 makes fillers read-only, hidden and system, and 0
    // leaves a plain file.
    entry[11] = plan.kind == kVolumeLabel ? 0x08 : plan.kind == kFillerFile ? 0x07 : 0x00;
    // SetEntryTimestamps
    std::uint16_t date = 0, clock = 0;
    // Now is read once per entry; a failed conversion fails the whole directory.
    if (!ToFatDateTime(Now(), &date, &clock)) return ulo::result::kUnspecifiedPlatformError;
    // Creation time and date, last access date, high cluster word, write time and date, low
    // cluster word and size, at the offsets of a FAT directory entry.
    le::Write16(entry + 14, clock);
    le::Write16(entry + 16, date);
    le::Write16(entry + 18, date);
    le::Write16(entry + 20, static_cast<std::uint16_t>(plan.first_cluster >> 16));
    le::Write16(entry + 22, clock);
    le::Write16(entry + 24, date);
    le::Write16(entry + 26, static_cast<std::uint16_t>(plan.first_cluster));
    le::Write32(entry + 28, plan.size);
    entry += 32;
  }
  return 0;
}

ulo::ResultCode WriteFilesContent(const Fat32Context& context, const std::vector<std::span<const std::uint8_t>>& contents,
                                  std::uint8_t* volume, std::uint32_t s, std::size_t volume_bytes) noexcept {
  const std::uint8_t* bs = context.boot_sector.bytes.data();
  const std::uint64_t cluster_bytes = static_cast<std::uint64_t>(bs[kSecPerClus]) * s;
  // File data begins one cluster past the root directory start, matching the runs from cluster 3
  // that CreateRootDirEntries assigned.
  std::uint64_t offset = static_cast<std::uint64_t>(context.root_dir_first_sector) * s + cluster_bytes;
  for (const auto& content : contents) {
    // Each content must fit in the composed volume; the offset then advances by whole clusters.
    if (offset + content.size() > volume_bytes) return ulo::result::kUnexpected;
    std::memcpy(volume + offset, content.data(), content.size());
    offset += DivRoundUp(content.size(), cluster_bytes) * cluster_bytes;
  }
  return 0;
}


}  // namespace

std::uint32_t FatBootSector::GetFirstDataSector() const noexcept {
  const std::uint8_t* bs = bytes.data();
  const std::uint16_t bytes_per_sector = le::Read16(bs + kBytsPerSec);
  // A zero sector size would divide by zero below.
  if (bytes_per_sector == 0) return 0;
  const std::uint16_t fat16 = le::Read16(bs + kFATSz16);
  // A nonzero FAT16 size wins; FAT32 boot sectors leave it 0 and carry FATSz32 instead.
  const std::uint32_t fat_size = fat16 != 0 ? fat16 : le::Read32(bs + kFATSz32);
  const std::uint32_t root_bytes = static_cast<std::uint32_t>(le::Read16(bs + kRootEntCnt)) * 32;
  // In the worked example this is 32 + 1 * 2046 + 0 = 2078.
  return le::Read16(bs + kRsvdSecCnt) + bs[kNumFATs] * fat_size +
         (root_bytes + bytes_per_sector - 1) / bytes_per_sector;
}

ulo::ResultCode PrecomposeFat32(const Fat32Layout& layout, std::unique_ptr<Fat32Context>* context,
                                std::uint32_t* bytes) noexcept {
  ulo::trace::Operation op("fde::mbr::PrecomposeFat32");
  // The context is replaced before any check, so a later failure leaves a partly filled context in
  // *context.
  context->reset(new (std::nothrow) Fat32Context());
  if (!*context) return op.Fail(ulo::result::kOutOfMemory) << "";
  Fat32Context& ctx = **context;
  // Computed from the unclamped layout but compared below against the clamped TotSec32.
  const std::uint64_t required = ComputeRequiredSectors(layout);
  ULO_RETURN_IF_FAILED(op, ComposeFat32Header(layout.sector_size, ctx, layout.hidden_sectors, layout.total_sectors))
      << "failed to compose FAT32 header";
  if (required > le::Read32(ctx.boot_sector.bytes.data() + kTotSec32)) return op.Fail(ulo::result::kOutOfSpace) << "";
  ULO_RETURN_IF_FAILED(op, CreateRootDirEntries(ctx, layout.files)) << "failed to create root dir entries";
  WriteFsInfo(ctx);
  const std::uint64_t spc = ctx.boot_sector.bytes[kSecPerClus];
  // The composed volume ends after the last used cluster; filler clusters beyond it are not
  // composed. Example: 2078 + 8 * 257 = 4134 sectors, 2116608 bytes.
  const std::uint64_t end_sector = ctx.root_dir_first_sector + spc * ctx.used_clusters;
  const std::uint64_t volume_bytes = layout.sector_size * end_sector;
  // The size must fit the 32-bit byte count handed back.
  if (volume_bytes > 0xFFFFFFFFu) return op.Fail(ulo::result::kUnexpected) << "";
  ctx.used_end_sector = static_cast<std::uint32_t>(end_sector);
  *bytes = static_cast<std::uint32_t>(volume_bytes);
  return op.Return(0);
}

ulo::ResultCode ComposeFat32(std::unique_ptr<Fat32Context> context,
                             std::vector<std::span<const std::uint8_t>> contents, std::uint8_t* begin,
                             std::uint8_t* end) noexcept {
  const ulo::trace::Function fn("fde::mbr::ComposeFat32");
  fn.Begin();
  if (!context) return fn.Fail(ulo::result::kInvalidArgument) << "ctx is NULL";
  const std::uint32_t s = le::Read16(context->boot_sector.bytes.data() + kBytsPerSec);
  const std::size_t volume_bytes = static_cast<std::size_t>(s) * context->used_end_sector;
  // At least nine sectors are needed because the backup copy writes sectors 6 to 8.
  if (static_cast<std::size_t>(end - begin) < volume_bytes || volume_bytes < 9 * static_cast<std::size_t>(s))
    return fn.Fail(ulo::result::kInvalidArgument) << "";
  // Zeroing first lets each writer set only its nonzero fields.
  std::fill_n(begin, volume_bytes, std::uint8_t{0});
  // The four writers fill separate regions: reserved sectors, FAT, root directory cluster and file
  // clusters.
  ULO_RETURN_IF_FAILED(fn, WriteFat32HeaderAndFsInfo(*context, begin, s)) << "failed to write FAT32 header and FS info";
  ULO_RETURN_IF_FAILED(fn, WriteFat32Structure(*context, begin, s)) << "failed to write FAT32 structure";
  ULO_RETURN_IF_FAILED(fn, WriteFat32RootDir(*context, begin, s)) << "failed to write FAT32 root dir";
  ULO_RETURN_IF_FAILED(fn, WriteFilesContent(*context, contents, begin, s, volume_bytes)) << "failed to write files content";
  return 0;
}

ulo::ResultCode ComposePortableFs(const PortableFsParameters& parameters, const streams::ISectorStream& stream,
                                  const ulo::types::wstring_t& reader_name, streams::AlignedBuffer& out) noexcept {
  ulo::trace::Operation op("fde::mbr::ComposePortableFs");
  const std::uint64_t s = parameters.sector_size;
  // The disk must hold more than the eight-sector MBR area, or no partition is left.
  if (parameters.disk_size <= kImageMbrSectors * s)
    return op.Fail(ulo::result::kInvalidArgument) << "incorrect disk size: " << parameters.disk_size << " bytes";
  const ulo::ResultCode exists = ulo::filesystem::Exists(reader_name);
  // Negative results are failures; 0 means the reader exists, anything else that it is absent.
  if (exists < 0) return op.Fail(exists) << "IsExists failed";

  Fat32Layout layout;
  layout.sector_size = parameters.sector_size;
  layout.hidden_sectors = 0;
  // The partition gets the rest of the disk after the MBR area, capped at kMaxVolumeBytes, in
  // whole sectors.
  layout.total_sectors = s == 0 ? 0 : numeric::Min(parameters.disk_size - kImageMbrSectors * s, kMaxVolumeBytes) / s;
  streams::AlignedBuffer reader;
  std::vector<std::span<const std::uint8_t>> contents;
  try {
    if (exists == 0) {
      op.Note() << "Deploying portable reader from " << reader_name;
      ULO_RETURN_IF_FAILED(op, ReadLocalFile(reader_name, reader)) << "Failed to read portable reader file";
      layout.files.push_back(PortableFsFile{kReaderImageName, reader.size()});
      // The view points into reader, which lives until ComposeFat32 has copied it.
      contents.push_back(streams::MakeBufferView(std::as_const(reader)));
    } else {
      op.Note() << "Skip portable reader deployment";
    }
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to read portable reader file";
  }
  std::unique_ptr<Fat32Context> context;
  std::uint32_t volume_bytes = 0;
  ULO_RETURN_IF_FAILED(op, PrecomposeFat32(layout, &context, &volume_bytes)) << "Failed to precompose FAT32";
  // The image is the MBR area plus the composed volume and must fit the 32-bit allocation.
  const std::uint64_t image_bytes = kImageMbrSectors * s + volume_bytes;
  if (image_bytes > 0xFFFFFFFFu)
    return op.Fail(ulo::result::kInvalidArgument) << "Failed to allocate portable FS buffer, requested size: " << image_bytes;
  // Aligned as the stream reports for its I/O.
  ULO_RETURN_IF_FAILED(op, out.Allocate(stream.GetIoAlignment(), static_cast<std::uint32_t>(image_bytes)))
      << "Failed to allocate portable FS buffer, requested size: " << image_bytes;
  // The volume goes right after the MBR area, at byte 8 * s.
  ULO_RETURN_IF_FAILED(op, ComposeFat32(std::move(context), std::move(contents), out.data() + kImageMbrSectors * s,
                                        out.data() + out.size()))
      << "Failed to compose FAT32";
  std::uint8_t* mbr = out.data();
  // Only the first 512 bytes are cleared before the first partition entry at 446 is filled.
  std::fill_n(mbr, 512, std::uint8_t{0});
  std::uint8_t* entry = mbr + 446;
  const std::uint8_t chs_first[3] = {0x20, 0x21, 0x00};
  const std::uint8_t chs_last[3] = {0xFE, 0x3F, 0x00};
  std::memcpy(entry + 1, chs_first, 3);
  // Partition type 0x0C, FAT32 with LBA addressing; the status byte stays 0, so the partition is
  // not marked active.
  entry[4] = 0x0C;
  std::memcpy(entry + 5, chs_last, 3);
  // The LBA start is the first sector after the MBR area, and the length is the clamped volume
  // size.
  le::Write32(entry + 8, kImageMbrSectors);
  le::Write32(entry + 12, static_cast<std::uint32_t>(layout.total_sectors));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return op.Return(0);
}

// Swaps in the new environment and keeps the old one for the destructor to restore, so nested
// guards unwind in reverse order.
ScopedPortableFsEnvironment::ScopedPortableFsEnvironment(PortableFsEnvironment environment)
    : previous_(std::exchange(Environment(), std::move(environment))) {}

ScopedPortableFsEnvironment::~ScopedPortableFsEnvironment() { Environment() = std::move(previous_); }

}  // namespace fde::mbr
