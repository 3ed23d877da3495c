// Files and folders of a FAT volume, with Windows semantics: names compared without case,
// sharing modes, delete-pending files, write-through and unbuffered opens, renames that
// keep the data in place, and the retrieval pointers of a file.

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/file.h"
#include "platform/file_placement.h"
#include "sim/storage/bytes.h"
#include "sim/storage/namespaces.h"
#include "src/text_conversion.h"

namespace platform::sim::storage {
namespace {

using fatfs::FRESULT;

// The attribute bits callers may set on FAT; the directory bit is not included.
constexpr std::uint32_t kFatAttributeMask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// FAT keeps sizes in 32 bits. Larger sizes are refused as disk full in writes and resizes, and as
// invalid offsets in CheckData.
constexpr std::uint64_t kMaxFatFileSize = 0xFFFFFFFFull;

// Maps kit results to Win32 errors; any code not listed becomes ERROR_GEN_FAILURE.
Win32Error FromKit(FRESULT result) {
  switch (result) {
    case fatfs::FR_OK: return ERROR_SUCCESS;
    case fatfs::FR_NO_FILE: return ERROR_FILE_NOT_FOUND;
    case fatfs::FR_NO_PATH: return ERROR_PATH_NOT_FOUND;
    case fatfs::FR_INVALID_NAME: return ERROR_INVALID_NAME;
    case fatfs::FR_DENIED: return ERROR_ACCESS_DENIED;
    case fatfs::FR_EXIST: return ERROR_ALREADY_EXISTS;
    case fatfs::FR_WRITE_PROTECTED: return ERROR_WRITE_PROTECT;
    case fatfs::FR_LOCKED: return ERROR_SHARING_VIOLATION;
    case fatfs::FR_NOT_READY: return ERROR_NOT_READY;
    case fatfs::FR_NO_FILESYSTEM: return ERROR_UNRECOGNIZED_VOLUME;
    case fatfs::FR_INT_ERR: return ERROR_FILE_INVALID;
    case fatfs::FR_TOO_MANY_OPEN_FILES: return ERROR_TOO_MANY_OPEN_FILES;
    case fatfs::FR_NOT_ENOUGH_CORE: return ERROR_NOT_ENOUGH_MEMORY;
    case fatfs::FR_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case fatfs::FR_DISK_ERR: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

// Builds the case-insensitive key for nodes. Each element gets a leading backslash and is
// upper-cased with detail::AsciiUpper, so {"dir","a.txt"} becomes "\DIR\A.TXT" and the root
// becomes the empty string.
std::u16string Key(const PathElements& path) {
  std::u16string key;
  for (const std::u16string& element : path) {
    key += u'\\';
    for (char16_t c : element) key += detail::AsciiUpper(c);
  }
  return key;
}

// Joins the elements with '/' in UTF-8, with "/" for the root. Any element that fails to convert
// gives nullopt, which callers report as ERROR_INVALID_NAME.
std::optional<std::string> KitPath(const PathElements& path) {
  std::string out;
  for (const std::u16string& element : path) {
    auto utf8 = detail::Utf16ToUtf8(element);
    if (!utf8) return std::nullopt;
    out += '/';
    out += *utf8;
  }
  return out.empty() ? std::string("/") : out;
}

std::uint32_t ToWindowsAttributes(std::uint8_t fat) {
  // Masks the FAT attribute byte with the Windows constants, which relies on the five bits sharing
  // their values. Other FAT bits are dropped, and no bits at all becomes FILE_ATTRIBUTE_NORMAL.
  const std::uint32_t attributes = fat & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                          FILE_ATTRIBUTE_ARCHIVE);
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Unpacks FAT's date (7-bit year from 1980, 4-bit month, 5-bit day) and time (hours, minutes,
// two-second units) into 100 ns ticks since 1601. A zero month or day is clamped to 1, so date 0
// is 1980-01-01, which is 138,426 days after 1601-01-01. No time zone is applied.
FILETIME FatTime(std::uint16_t date, std::uint16_t time) {
  const int year = 1980 + (date >> 9);
  const unsigned month = std::clamp<unsigned>((date >> 5) & 15, 1, 12);
  const unsigned day = std::clamp<unsigned>(date & 31, 1, 31);
  // Days from 1601-01-01 (civil-from-days arithmetic on the proleptic Gregorian calendar).
  auto days_from_civil = [](int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
  };
  const std::int64_t days = days_from_civil(year, month, day) - days_from_civil(1601, 1, 1);
  const std::int64_t seconds = days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2;
  const auto ticks = static_cast<std::uint64_t>(seconds) * 10'000'000ull;
  return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// The part of a directory entry that Open and the namespace's checks need.
struct Stat {
  bool exists = false;
  bool directory = false;
  std::uint8_t attributes = 0;
};

// What lies at `path`: FR_OK with exists false when only the last element is missing.
Win32Error StatPath(Volume& volume, const PathElements& path, Stat& stat) {
  stat = Stat{};
  if (path.empty()) {
    // The root has no entry of its own, so it is reported as a directory without asking the kit.
    stat.exists = stat.directory = true;
    stat.attributes = fatfs::AM_DIR;
    return ERROR_SUCCESS;
  }
  auto kit_path = KitPath(path);
  if (!kit_path) return ERROR_INVALID_NAME;
  fatfs::FILINFO info;
  const FRESULT result = fatfs::f_stat(volume.fs.get(), kit_path->c_str(), &info);
  // A missing middle element comes back as FR_NO_PATH and is reported as ERROR_PATH_NOT_FOUND.
  if (result == fatfs::FR_NO_FILE) return ERROR_SUCCESS;
  if (result != fatfs::FR_OK) return FromKit(result);
  stat.exists = true;
  stat.directory = (info.fattrib & fatfs::AM_DIR) != 0;
  stat.attributes = info.fattrib;
  return ERROR_SUCCESS;
}

// Opens the node's one FIL, which every handle to the path shares. Write mode is asked for only on
// a writable volume and a file that is not read-only, so writes through any handle on a read-only
// file fail WriteAt's FA_WRITE check.
Win32Error OpenKitFile(Volume& volume, OpenNode& node, bool read_only) {
  auto kit_path = KitPath(node.path);
  if (!kit_path) return ERROR_INVALID_NAME;
  std::uint8_t mode = fatfs::FA_READ | fatfs::FA_OPEN_EXISTING;
  if (!read_only && volume.Writable()) mode |= fatfs::FA_WRITE;
  node.fil = fatfs::FIL{};
  if (FRESULT r = fatfs::f_open(volume.fs.get(), &node.fil, kit_path->c_str(), mode); r != fatfs::FR_OK)
    return FromKit(r);
  node.fil_open = true;
  return ERROR_SUCCESS;
}

void CloseKitFile(OpenNode& node) {
  // fil_open makes repeated calls harmless.
  if (!node.fil_open) return;
  fatfs::f_close(&node.fil);
  node.fil_open = false;
}

// Writes `count` zero bytes at the file pointer.
Win32Error WriteZeros(fatfs::FIL& fil, std::uint64_t count) {
  // One 64 KiB zero buffer, reused for every chunk.
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  while (count > 0) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, zeros.size()));
    std::uint32_t written = 0;
    if (FRESULT r = fatfs::f_write(&fil, zeros.data(), chunk, &written); r != fatfs::FR_OK) return FromKit(r);
    // A short write means the volume has no clusters left.
    if (written < chunk) return ERROR_DISK_FULL;
    count -= chunk;
  }
  return ERROR_SUCCESS;
}

// Makes the file `size` bytes long; new bytes read as zeros, as on Windows.
Win32Error Resize(fatfs::FIL& fil, std::uint64_t size) {
  // Checked before the cast, so sizes of 4 GiB or more cannot wrap around.
  if (size > kMaxFatFileSize) return ERROR_DISK_FULL;
  const std::uint32_t current = fatfs::f_size(&fil);
  const auto target = static_cast<std::uint32_t>(size);
  if (target < current) {
    if (FRESULT r = fatfs::f_lseek(&fil, target); r != fatfs::FR_OK) return FromKit(r);
    if (FRESULT r = fatfs::f_truncate(&fil); r != fatfs::FR_OK) return FromKit(r);
  } else if (target > current) {
    // Growing allocates the clusters in one step (first fit), then the new bytes are cleared.
    if (FRESULT r = fatfs::f_lseek(&fil, target); r != fatfs::FR_OK)
      return r == fatfs::FR_DENIED ? ERROR_DISK_FULL : FromKit(r);
    // A grown size that stopped short means the allocation ran out of space.
    if (fatfs::f_size(&fil) != target) return ERROR_DISK_FULL;
    // Goes back to the old end and clears the gap: growing from 1000 to 5000 bytes writes 4000
    // zeros starting at 1000.
    if (FRESULT r = fatfs::f_lseek(&fil, current); r != fatfs::FR_OK) return FromKit(r);
    if (Win32Error error = WriteZeros(fil, target - current); error != ERROR_SUCCESS) return error;
  }
  // The sync writes the new size into the directory entry.
  return FromKit(fatfs::f_sync(&fil));
}

// A handle on a file or folder. It shares one OpenNode (FIL, open list, delete-pending and stale
// flags) with every other handle to the same path, and owns the entry entry_ points at.
class FatFile final : public FileObject, public ControlTarget {
 public:
  FatFile(std::shared_ptr<Volume> volume, std::shared_ptr<OpenNode> node,
          std::list<FileOpen>::iterator entry, std::uint32_t flags)
      : volume_(std::move(volume)), node_(std::move(node)), entry_(entry), flags_(flags) {}
  ~FatFile() override { Close(); }

  Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done) override {
    done = 0;
    StorageLock lock(StorageMutex());
    if (Win32Error error = CheckData(offset, buffer, size); error != ERROR_SUCCESS) return error;
    const std::uint32_t file_size = fatfs::f_size(&node_->fil);
    if (offset >= file_size || size == 0) return ERROR_SUCCESS;
    // Clipped at the end of the file: reading 100 bytes at 950 from a 1000-byte file returns 50.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, file_size - offset));
    // The pointer is set on every call because other handles move the shared FIL's pointer.
    if (FRESULT r = fatfs::f_lseek(&node_->fil, static_cast<std::uint32_t>(offset)); r != fatfs::FR_OK)
      return FromKit(r);
    if (FRESULT r = fatfs::f_read(&node_->fil, buffer, count, &done); r != fatfs::FR_OK) return FromKit(r);
    return ERROR_SUCCESS;
  }

  Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size,
                     std::uint32_t& done) override {
    done = 0;
    StorageLock lock(StorageMutex());
    if (Win32Error error = CheckData(offset, buffer, size); error != ERROR_SUCCESS) return error;
    // The FIL must have been opened with write access as well; a read-only file's FIL never is.
    if (!volume_->Writable() || !(node_->fil.flags & fatfs::FA_WRITE)) return ERROR_ACCESS_DENIED;
    if (size == 0) return ERROR_SUCCESS;
    // For example, 8192 bytes at 0xFFFFF000 would end past the 32-bit size and are refused before
    // anything is written.
    if (offset + size > kMaxFatFileSize) return ERROR_DISK_FULL;
    fatfs::FIL& fil = node_->fil;
    const std::uint32_t before = fatfs::f_size(&fil);
    if (offset > before) {
      // A write past the end first fills the gap with zeros, so the skipped bytes read as zeros.
      if (Win32Error error = Resize(fil, offset); error != ERROR_SUCCESS) return error;
    }
    if (FRESULT r = fatfs::f_lseek(&fil, static_cast<std::uint32_t>(offset)); r != fatfs::FR_OK)
      return FromKit(r);
    if (FRESULT r = fatfs::f_write(&fil, buffer, size, &done); r != fatfs::FR_OK) return FromKit(r);
    // The directory entry follows every change of size, so the volume is consistent on
    // disk whenever a call returns.
    if (fatfs::f_size(&fil) != before || (flags_ & FILE_FLAG_WRITE_THROUGH))
      if (FRESULT r = fatfs::f_sync(&fil); r != fatfs::FR_OK) return FromKit(r);
    // A short write keeps the byte count in done and still reports ERROR_DISK_FULL.
    return done < size ? ERROR_DISK_FULL : ERROR_SUCCESS;
  }

  Win32Error GetSize(std::uint64_t& size) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Usable(); error != ERROR_SUCCESS) return error;
    // Directories have no FIL and report size 0.
    size = node_->directory ? 0 : fatfs::f_size(&node_->fil);
    return ERROR_SUCCESS;
  }

  Win32Error SetSize(std::uint64_t size) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Usable(); error != ERROR_SUCCESS) return error;
    if (node_->directory || !(node_->fil.flags & fatfs::FA_WRITE)) return ERROR_ACCESS_DENIED;
    return Resize(node_->fil, size);
  }

  Win32Error Flush() override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Usable(); error != ERROR_SUCCESS) return error;
    // Directories and handles without write access succeed without doing anything.
    if (node_->directory || !(node_->fil.flags & fatfs::FA_WRITE)) return ERROR_SUCCESS;
    return FromKit(fatfs::f_sync(&node_->fil));
  }

  // Releases the node only when its last open closes and it is not stale. The map entry is erased
  // only if it still points at this node. A pending delete happens after the FIL is closed, is
  // skipped when the volume has no file system, and its result is ignored.
  void Close() noexcept override {
    StorageLock lock(StorageMutex());
    if (closed_) return;
    closed_ = true;
    if (entry_->delete_on_close) node_->delete_pending = true;
    node_->opens.erase(entry_);
    if (!node_->opens.empty() || node_->stale) return;
    CloseKitFile(*node_);
    auto it = volume_->nodes.find(Key(node_->path));
    if (it != volume_->nodes.end() && it->second == node_) volume_->nodes.erase(it);
    if (node_->delete_pending && volume_->fs) {
      if (auto kit_path = KitPath(node_->path)) fatfs::f_unlink(volume_->fs.get(), kit_path->c_str());
    }
  }

  Win32Error Control(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size,
                     std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) override {
    StorageLock lock(StorageMutex());
    returned = 0;
    if (Win32Error error = Usable(); error != ERROR_SUCCESS) return error;
    // Retrieval pointers depend on this handle's file; every other code goes to the volume.
    if (code == FSCTL_GET_RETRIEVAL_POINTERS) return RetrievalPointers(in, in_size, out, out_size, returned);
    return FileVolumeControl(*volume_, code, in, in_size, out, out_size, returned);
  }

  // Moves count clusters starting at file cluster vcn to volume cluster lcn. Both ranges must fit:
  // with a 10-cluster file, vcn 8 with count 3 is refused. Adding 2 turns Windows cluster numbers
  // into the kit's, matching the -2 in RetrievalPointers.
  Win32Error MoveClusters(Volume& volume, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) {
    if (&volume != volume_.get()) return ERROR_INVALID_PARAMETER;
    if (Win32Error error = Usable(); error != ERROR_SUCCESS) return error;
    if (node_->directory) return ERROR_ACCESS_DENIED;  // a folder's first cluster cannot move on FAT
    if (count == 0) return ERROR_SUCCESS;
    std::vector<fatfs::ClusterRun> runs;
    if (FRESULT r = fatfs::GetClusterRuns(&node_->fil, &runs); r != fatfs::FR_OK) return FromKit(r);
    std::uint64_t total = 0;
    for (const auto& run : runs) total += run.count;
    fatfs::VolumeInfo info;
    fatfs::GetVolumeInfo(volume_->fs.get(), &info);
    if (vcn >= total || count > total - vcn || lcn >= info.clusterCount || count > info.clusterCount - lcn)
      return ERROR_INVALID_PARAMETER;
    const FRESULT r = fatfs::MoveFileClusters(&node_->fil, static_cast<std::uint32_t>(vcn), count,
                                              static_cast<std::uint32_t>(lcn + 2));
    if (r == fatfs::FR_DENIED) return ERROR_ACCESS_DENIED;  // a target cluster is in use
    if (r != fatfs::FR_OK) return FromKit(r);
    return FromKit(fatfs::f_sync(&node_->fil));
  }

 private:
  // A detached volume or a stale node makes every operation on the handle fail with
  // ERROR_NOT_READY.
  Win32Error Usable() const {
    if (volume_->detached || node_->stale) return ERROR_NOT_READY;
    return ERROR_SUCCESS;
  }

  Win32Error CheckData(std::uint64_t offset, const void* buffer, std::uint32_t size) const {
    if (Win32Error error = Usable(); error != ERROR_SUCCESS) return error;
    if (node_->directory) return ERROR_INVALID_FUNCTION;
    if (flags_ & FILE_FLAG_NO_BUFFERING) {
      // Unbuffered transfers go straight to the device: whole sectors from sector-aligned
      // memory, as Windows demands.
      const std::uint32_t sector = volume_->SectorSize();
      if (offset % sector != 0 || size % sector != 0 ||
          reinterpret_cast<std::uintptr_t>(buffer) % sector != 0)
        return ERROR_INVALID_PARAMETER;
    }
    // Offsets past the FAT limit are an invalid parameter here, whereas writes that would grow
    // past it get ERROR_DISK_FULL.
    if (offset > kMaxFatFileSize) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
  }

  // Takes an 8-byte starting VCN and writes a RETRIEVAL_POINTERS_BUFFER: a count, a start VCN,
  // then a 16-byte (NextVcn, Lcn) pair for each run. The output starts at the run holding the
  // requested VCN. With runs {0,4 at 10} and {4,2 at 30}, asking for 5 gives a start of 4 and one
  // extent (6, 28).
  Win32Error RetrievalPointers(const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out,
                               std::uint32_t out_size, std::uint32_t& returned) {
    if (in == nullptr || in_size < 8) return ERROR_INVALID_PARAMETER;
    // 32 bytes is the header plus one extent.
    if (out == nullptr || out_size < 32) return ERROR_INSUFFICIENT_BUFFER;
    const auto requested = static_cast<std::int64_t>(Get64(in));
    if (requested < 0) return ERROR_INVALID_PARAMETER;
    std::vector<fatfs::ClusterRun> runs;
    FRESULT r = fatfs::FR_OK;
    if (node_->directory) {
      auto kit_path = KitPath(node_->path);
      if (!kit_path) return ERROR_INVALID_NAME;
      if (node_->path.empty()) return ERROR_HANDLE_EOF;  // the root's place is fixed
      // Folders have no FIL, so their runs are looked up by path.
      r = fatfs::GetClusterRuns(volume_->fs.get(), kit_path->c_str(), &runs);
    } else {
      r = fatfs::GetClusterRuns(&node_->fil, &runs);
    }
    if (r != fatfs::FR_OK) return FromKit(r);
    const auto vcn = static_cast<std::uint64_t>(requested);
    std::size_t first = runs.size();
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (vcn >= runs[i].fileClusterIndex && vcn < std::uint64_t(runs[i].fileClusterIndex) + runs[i].count)
        first = i;
    // A VCN past the last run, including any VCN of an empty file, ends with ERROR_HANDLE_EOF.
    if (first == runs.size()) return ERROR_HANDLE_EOF;
    // For example, a 40-byte buffer holds one extent; runs that do not fit are reported with
    // ERROR_MORE_DATA.
    const std::size_t capacity = (out_size - 16) / 16;
    const std::size_t count = std::min(capacity, runs.size() - first);
    std::memset(out, 0, 16);
    Put32(out, static_cast<std::uint32_t>(count));
    Put64(out + 8, runs[first].fileClusterIndex);
    for (std::size_t k = 0; k < count; ++k) {
      const fatfs::ClusterRun& run = runs[first + k];
      Put64(out + 16 + 16 * k, std::uint64_t(run.fileClusterIndex) + run.count);
      Put64(out + 24 + 16 * k, std::uint64_t(run.volumeCluster) - 2);
    }
    returned = static_cast<std::uint32_t>(16 + 16 * count);
    return first + count < runs.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }

  std::shared_ptr<Volume> volume_;
  std::shared_ptr<OpenNode> node_;
  std::list<FileOpen>::iterator entry_;
  std::uint32_t flags_;
  bool closed_ = false;

  // VolumeNamespace reads volume_ and node_ when renaming an open handle.
  friend class VolumeNamespace;
};

// Serves paths on one FAT volume. In device form the empty path opens the raw volume, not the root
// folder.
class VolumeNamespace final : public FileNamespace {
 public:
  VolumeNamespace(std::shared_ptr<Volume> volume, bool device_form)
      : volume_(std::move(volume)), device_form_(device_form) {}

  // Mounts the volume, looks up the path, then either creates the file or checks the disposition,
  // attributes, write protection, delete-pending state and sharing of the existing one. It then
  // reuses or makes the shared node, truncates if the disposition asks, and records the open.
  Win32Error Open(const PathElements& path, const OpenParameters& parameters,
                  std::shared_ptr<FileObject>& file, bool& created) override {
    created = false;
    StorageLock lock(StorageMutex());
    if (device_form_ && path.empty()) return OpenRawVolume(volume_, parameters, file);
    if (Win32Error error = volume_->Mount(); error != ERROR_SUCCESS) return error;
    const std::uint32_t access = parameters.access;
    const std::uint32_t flags = parameters.flags_and_attributes;
    const std::uint32_t disposition = parameters.disposition;
    const bool wants_write = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    auto kit_path = KitPath(path);
    if (!kit_path) return ERROR_INVALID_NAME;

    Stat stat;
    if (Win32Error error = StatPath(*volume_, path, stat); error != ERROR_SUCCESS) return error;
    const std::u16string key = Key(path);
    auto known = volume_->nodes.find(key);
    if (!stat.exists) {
      // When the file is missing, only OPEN_ALWAYS, CREATE_NEW and CREATE_ALWAYS go on to create
      // it.
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return ERROR_FILE_NOT_FOUND;
      if (!volume_->Writable()) return ERROR_WRITE_PROTECT;
      fatfs::FIL fresh{};
      if (FRESULT r = fatfs::f_open(volume_->fs.get(), &fresh, kit_path->c_str(),
                                    fatfs::FA_CREATE_NEW | fatfs::FA_WRITE);
          r != fatfs::FR_OK)
        return r == fatfs::FR_DENIED ? ERROR_DISK_FULL : FromKit(r);
      fatfs::f_close(&fresh);
      // The new file gets the requested read-only, hidden and system bits, always with archive
      // added.
      fatfs::f_chmod(volume_->fs.get(), kit_path->c_str(),
                     static_cast<std::uint8_t>((flags & kFatAttributeMask) | fatfs::AM_ARC),
                     fatfs::AM_RDO | fatfs::AM_HID | fatfs::AM_SYS | fatfs::AM_ARC);
      created = true;
      stat.exists = true;
      stat.attributes = static_cast<std::uint8_t>((flags & kFatAttributeMask) | fatfs::AM_ARC);
    } else {
      if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
      const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      if (stat.directory) {
        // Folders open only with FILE_FLAG_BACKUP_SEMANTICS and never for writing or truncation.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || wants_write || truncates) return ERROR_ACCESS_DENIED;
      } else {
        if ((stat.attributes & fatfs::AM_RDO) && (wants_write || (access & DELETE) || truncates))
          return ERROR_ACCESS_DENIED;
        // Replacing a hidden or system file needs the same attributes asked for.
        if (truncates && (((stat.attributes & fatfs::AM_HID) && !(flags & FILE_ATTRIBUTE_HIDDEN)) ||
                          ((stat.attributes & fatfs::AM_SYS) && !(flags & FILE_ATTRIBUTE_SYSTEM))))
          return ERROR_ACCESS_DENIED;
      }
      if ((wants_write || truncates) && !volume_->Writable()) return ERROR_WRITE_PROTECT;
      if (known != volume_->nodes.end()) {
        // A delete-pending file refuses every new open until its last handle closes.
        if (known->second->delete_pending) return ERROR_ACCESS_DENIED;
        for (const FileOpen& open : known->second->opens)
          if (SharingConflicts(open.access, open.share, access, parameters.share)) return ERROR_SHARING_VIOLATION;
      }
    }

    std::shared_ptr<OpenNode> node;
    if (known != volume_->nodes.end()) {
      node = known->second;
    } else {
      node = std::make_shared<OpenNode>();
      node->path = path;
      node->directory = stat.directory;
      // Only files get a FIL; a read-only file's FIL is opened without write access.
      if (!node->directory) {
        if (Win32Error error = OpenKitFile(*volume_, *node, (stat.attributes & fatfs::AM_RDO) != 0);
            error != ERROR_SUCCESS)
          return error;
      }
      volume_->nodes[key] = node;
    }
    if (!created && !stat.directory && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
      // If truncation fails, a node just made for this open is dropped again.
      if (Win32Error error = Resize(node->fil, 0); error != ERROR_SUCCESS) {
        ReleaseIfUnused(node);
        return error;
      }
      // CREATE_ALWAYS resets hidden, system and archive to the request. The read-only bit is left
      // alone, since a read-only file was refused at the truncation check.
      if (disposition == CREATE_ALWAYS)
        fatfs::f_chmod(volume_->fs.get(), kit_path->c_str(),
                       static_cast<std::uint8_t>((flags & kFatAttributeMask) | fatfs::AM_ARC),
                       fatfs::AM_HID | fatfs::AM_SYS | fatfs::AM_ARC);
    }
    // Delete-on-close is kept per open and only takes effect in Close.
    node->opens.push_back(FileOpen{access, parameters.share, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0});
    file = std::make_shared<FatFile>(volume_, node, std::prev(node->opens.end()), flags);
    return ERROR_SUCCESS;
  }

  Win32Error GetAttributes(const PathElements& path, std::uint32_t& attributes) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = volume_->Mount(); error != ERROR_SUCCESS) return error;
    Stat stat;
    if (Win32Error error = StatPath(*volume_, path, stat); error != ERROR_SUCCESS) return error;
    if (!stat.exists) return ERROR_FILE_NOT_FOUND;
    attributes = ToWindowsAttributes(stat.attributes);
    return ERROR_SUCCESS;
  }

  Win32Error SetAttributes(const PathElements& path, std::uint32_t attributes) override {
    StorageLock lock(StorageMutex());
    // Writable also mounts the volume.
    if (Win32Error error = Writable(); error != ERROR_SUCCESS) return error;
    Stat stat;
    if (Win32Error error = StatPath(*volume_, path, stat); error != ERROR_SUCCESS) return error;
    if (!stat.exists) return ERROR_FILE_NOT_FOUND;
    if (path.empty()) return ERROR_ACCESS_DENIED;
    // A non-empty path that fails to convert already failed in StatPath, so kit_path always holds
    // a value here.
    auto kit_path = KitPath(path);
    return FromKit(fatfs::f_chmod(volume_->fs.get(), kit_path->c_str(),
                                  static_cast<std::uint8_t>(attributes & kFatAttributeMask),
                                  fatfs::AM_RDO | fatfs::AM_HID | fatfs::AM_SYS | fatfs::AM_ARC));
  }

  // Read-only files and folders are refused. An open file is only marked delete-pending, provided
  // no open denies deletion, and goes when its last handle closes. A file with no opens is
  // unlinked at once.
  Win32Error DeleteFile(const PathElements& path) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Writable(); error != ERROR_SUCCESS) return error;
    Stat stat;
    if (Win32Error error = StatPath(*volume_, path, stat); error != ERROR_SUCCESS) return error;
    if (!stat.exists) return ERROR_FILE_NOT_FOUND;
    if (stat.directory || (stat.attributes & fatfs::AM_RDO)) return ERROR_ACCESS_DENIED;
    auto known = volume_->nodes.find(Key(path));
    if (known != volume_->nodes.end()) {
      // An open file goes when its last handle closes, if every opener allowed deletion.
      if (known->second->delete_pending) return ERROR_ACCESS_DENIED;
      for (const FileOpen& open : known->second->opens)
        if (SharingConflicts(open.access, open.share, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
          return ERROR_SHARING_VIOLATION;
      known->second->delete_pending = true;
      return ERROR_SUCCESS;
    }
    return FromKit(fatfs::f_unlink(volume_->fs.get(), KitPath(path)->c_str()));
  }

  // Only MOVEFILE_REPLACE_EXISTING is read from flags. Each open of the source must allow a DELETE
  // request, as Windows requires for a rename.
  Win32Error Move(const PathElements& from, const PathElements& to, std::uint32_t flags) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Writable(); error != ERROR_SUCCESS) return error;
    Stat source;
    if (Win32Error error = StatPath(*volume_, from, source); error != ERROR_SUCCESS) return error;
    if (!source.exists) return ERROR_FILE_NOT_FOUND;
    if (source.directory && HasOpenNodesBelow(from)) return ERROR_ACCESS_DENIED;
    auto known = volume_->nodes.find(Key(from));
    if (known != volume_->nodes.end()) {
      for (const FileOpen& open : known->second->opens)
        if (SharingConflicts(open.access, open.share, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
          return ERROR_SHARING_VIOLATION;
    }
    return Rename(from, to, (flags & MOVEFILE_REPLACE_EXISTING) != 0,
                  known == volume_->nodes.end() ? nullptr : known->second);
  }

  Win32Error RenameOpenFile(FileObject& file, const PathElements& to, bool replace_if_exists) override {
    StorageLock lock(StorageMutex());
    auto* fat = dynamic_cast<FatFile*>(&file);
    // The handle must be a FatFile on this same volume.
    if (fat == nullptr || fat->volume_ != volume_) return ERROR_NOT_SAME_DEVICE;
    if (fat->node_->stale) return ERROR_NOT_READY;
    if (Win32Error error = Writable(); error != ERROR_SUCCESS) return error;
    if (fat->node_->directory && HasOpenNodesBelow(fat->node_->path)) return ERROR_ACCESS_DENIED;
    return Rename(fat->node_->path, to, replace_if_exists, fat->node_);
  }

  Win32Error CreateDirectory(const PathElements& path) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Writable(); error != ERROR_SUCCESS) return error;
    if (path.empty()) return ERROR_ACCESS_DENIED;
    auto kit_path = KitPath(path);
    if (!kit_path) return ERROR_INVALID_NAME;
    const FRESULT r = fatfs::f_mkdir(volume_->fs.get(), kit_path->c_str());
    // FR_DENIED here means no room for the new folder.
    if (r == fatfs::FR_DENIED) return ERROR_DISK_FULL;
    return FromKit(r);
  }

  Win32Error RemoveDirectory(const PathElements& path) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = Writable(); error != ERROR_SUCCESS) return error;
    Stat stat;
    if (Win32Error error = StatPath(*volume_, path, stat); error != ERROR_SUCCESS) return error;
    if (!stat.exists) return ERROR_FILE_NOT_FOUND;
    if (!stat.directory) return ERROR_DIRECTORY;
    if (path.empty() || (stat.attributes & fatfs::AM_RDO)) return ERROR_ACCESS_DENIED;
    std::vector<DirectoryEntry> entries;
    if (Win32Error error = List(path, entries); error != ERROR_SUCCESS) return error;
    // Any entry other than "." and ".." means the folder is not empty.
    for (const DirectoryEntry& entry : entries)
      if (entry.name != u"." && entry.name != u"..") return ERROR_DIR_NOT_EMPTY;
    // A folder that still has an open node, such as one opened with backup semantics, cannot be
    // removed.
    if (volume_->nodes.count(Key(path))) return ERROR_SHARING_VIOLATION;
    return FromKit(fatfs::f_unlink(volume_->fs.get(), KitPath(path)->c_str()));
  }

  Win32Error ListDirectory(const PathElements& path, std::vector<DirectoryEntry>& entries) override {
    StorageLock lock(StorageMutex());
    if (Win32Error error = volume_->Mount(); error != ERROR_SUCCESS) return error;
    Stat stat;
    if (Win32Error error = StatPath(*volume_, path, stat); error != ERROR_SUCCESS) return error;
    if (!stat.exists) return ERROR_PATH_NOT_FOUND;
    if (!stat.directory) return ERROR_DIRECTORY;
    return List(path, entries);
  }

 private:
  // Mounts first, so every operation that changes the volume works on a mounted file system.
  Win32Error Writable() {
    if (Win32Error error = volume_->Mount(); error != ERROR_SUCCESS) return error;
    return volume_->Writable() ? ERROR_SUCCESS : ERROR_WRITE_PROTECT;
  }

  // Names that fail UTF-8 conversion are skipped. All three times come from the entry's modified
  // date and time. The folder is closed on every path once it has been opened.
  Win32Error List(const PathElements& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    auto kit_path = KitPath(path);
    if (!kit_path) return ERROR_INVALID_NAME;
    fatfs::DIR dir{};
    if (FRESULT r = fatfs::f_opendir(volume_->fs.get(), &dir, kit_path->c_str()); r != fatfs::FR_OK)
      return FromKit(r);
    Win32Error result = ERROR_SUCCESS;
    for (;;) {
      fatfs::FILINFO info;
      if (FRESULT r = fatfs::f_readdir(&dir, &info); r != fatfs::FR_OK) {
        result = FromKit(r);
        break;
      }
      if (info.fname[0] == 0) break;
      auto name = detail::Utf8ToUtf16(info.fname);
      if (!name) continue;
      DirectoryEntry entry;
      entry.name = *name;
      entry.attributes = ToWindowsAttributes(info.fattrib);
      entry.size = info.fsize;
      entry.creation_time = entry.last_access_time = entry.last_write_time = FatTime(info.fdate, info.ftime);
      entries.push_back(std::move(entry));
    }
    fatfs::f_closedir(&dir);
    return result;
  }

  // Windows refuses to move a folder while files below it are open.
  bool HasOpenNodesBelow(const PathElements& folder) const {
    // The trailing backslash keeps "\A" from matching "\AB\X". For the root, the prefix "\"
    // matches every open node.
    const std::u16string prefix = Key(folder) + u"\\";
    for (const auto& [key, node] : volume_->nodes)
      if (key.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Drops the node and closes its FIL only when no handle holds it.
  void ReleaseIfUnused(const std::shared_ptr<OpenNode>& node) {
    if (!node->opens.empty()) return;
    CloseKitFile(*node);
    volume_->nodes.erase(Key(node->path));
  }

  // Renames within the volume; the directory entry moves, the clusters stay where they are.
  Win32Error Rename(const PathElements& from, const PathElements& to, bool replace,
                    const std::shared_ptr<OpenNode>& node) {
    // Closes the node's FIL (after a sync) before renaming, and afterwards reopens it at the new
    // path, or at the old one if the rename failed. Replacing needs two files, a target that is
    // not read-only and a target with no open node.
    auto from_path = KitPath(from);
    auto to_path = KitPath(to);
    if (!from_path || !to_path) return ERROR_INVALID_NAME;
    if (from.empty() || to.empty()) return ERROR_ACCESS_DENIED;
    const bool same_name = Key(from) == Key(to);
    Stat target;
    if (Win32Error error = StatPath(*volume_, to, target); error != ERROR_SUCCESS) return error;
    if (target.exists && !same_name) {
      if (!replace) return ERROR_ALREADY_EXISTS;
      Stat source;
      StatPath(*volume_, from, source);
      if (target.directory || source.directory || (target.attributes & fatfs::AM_RDO)) return ERROR_ACCESS_DENIED;
      if (volume_->nodes.count(Key(to))) return ERROR_ACCESS_DENIED;
    }
    if (node) {
      if (node->fil_open) fatfs::f_sync(&node->fil);
      CloseKitFile(*node);
    }
    Win32Error result = ERROR_SUCCESS;
    if (target.exists && !same_name) result = FromKit(fatfs::f_unlink(volume_->fs.get(), to_path->c_str()));
    if (result == ERROR_SUCCESS) {
      if (same_name) {
        // A change of letter case only: go through a temporary name, since the kit sees
        // the new name as taken.
        std::string temporary = *to_path + ".~rn";
        result = FromKit(fatfs::f_rename(volume_->fs.get(), from_path->c_str(), temporary.c_str()));
        if (result == ERROR_SUCCESS)
          result = FromKit(fatfs::f_rename(volume_->fs.get(), temporary.c_str(), to_path->c_str()));
      } else {
        result = FromKit(fatfs::f_rename(volume_->fs.get(), from_path->c_str(), to_path->c_str()));
      }
    }
    if (node) {
      if (result == ERROR_SUCCESS) {
        // The node is rekeyed only when the rename succeeded, so its key always matches its path.
        volume_->nodes.erase(Key(from));
        node->path = to;
        volume_->nodes[Key(to)] = node;
      }
      if (!node->directory) {
        Stat now;
        StatPath(*volume_, node->path, now);
        // A failed reopen is reported only when the rename itself succeeded, so the first error
        // wins.
        if (Win32Error error = OpenKitFile(*volume_, *node, (now.attributes & fatfs::AM_RDO) != 0);
            error != ERROR_SUCCESS && result == ERROR_SUCCESS)
          result = error;
      }
    }
    return result;
  }

  std::shared_ptr<Volume> volume_;
  bool device_form_;
};

}  // namespace

std::shared_ptr<FileNamespace> MakeVolumeNamespace(std::shared_ptr<Volume> volume, bool device_form) {
  return std::make_shared<VolumeNamespace>(std::move(volume), device_form);
}

// Only FatFile handles can move clusters; any other file object is an invalid parameter.
Win32Error MoveOpenFileClusters(Volume& volume, FileObject& file, std::uint64_t vcn,
                                std::uint64_t lcn, std::uint32_t count) {
  auto* fat = dynamic_cast<FatFile*>(&file);
  if (fat == nullptr) return ERROR_INVALID_PARAMETER;
  return fat->MoveClusters(volume, vcn, lcn, count);
}

}  // namespace platform::sim::storage
