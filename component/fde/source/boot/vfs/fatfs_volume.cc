/*
 * Implements a volume over the FAT kit on top of a sector stream. Create formats and then mounts;
 * Open only mounts. Both build a VolumeData holding the stream, the block device and the kit's
 * volume, and MountVolume takes ownership of it. Every path operation first checks that a volume
 * is mounted, then resets the kit's current directory to the root, because IsValidPath and
 * CreateDirectoryNode leave it inside the last directory they walked into. Wide paths are
 * converted to ASCII before the kit sees them. Files come back as FatFsFileStream objects;
 * directories come back as heap-allocated DIR handles that CloseDirectory frees.
 */
#include "boot/vfs/fatfs_volume.h"

#include <new>

#include "boot/vfs/enumeration_guard.h"
#include "boot/vfs/fatfs_file_stream.h"
#include "boot/vfs/fatfs_result.h"
#include "boot/vfs/path_rules.h"
#include "boot/vfs/text_conversion.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::vfs {

namespace fs = platform::fatfs;

namespace {

// The kit's number as the trace lines print it, in decimal.
int KitCode(fs::FRESULT result) noexcept { return static_cast<int>(result); }

// Cluster size target for formatting, rounded down to whole sectors in CreateVolume.
constexpr std::uint32_t kClusterBytes = 4096;

// Chooses between the read-write open of an existing file and the read-only one.
constexpr std::uint8_t OpenFlags(std::uint32_t mode) noexcept {
  // Only kOpenReadWrite opens with write access; any other mode, such as the 0 from
  // OpenFileReadOnly, is read-only. Neither mode creates a missing file.
  return mode == kOpenReadWrite ? static_cast<std::uint8_t>(fs::FA_READ | fs::FA_WRITE) : fs::FA_READ;
}

}  // namespace

// Close's result is dropped here; m_volumeData is released with the object either way.
FatFsVolume::~FatFsVolume() { static_cast<void>(Close()); }

// ---- Format, mount, close ------------------------------------------------------------------

ulo::ResultCode FatFsVolume::Create(std::shared_ptr<streams::ISectorStream> stream) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::Create");
  // A null stream is refused before anything is allocated.
  ULO_FAIL_IF(fn, !stream, ulo::result::kInvalidArgument) << "disk stream is null";
  std::unique_ptr<VolumeData> data;
  ULO_RETURN_IF_FAILED(fn, CreateVolumeData(std::move(stream), data)) << "Could not allocate volume data";
  // Formats the new data's device before the mount, so a failed format leaves the volume held so
  // far untouched.
  ULO_RETURN_IF_FAILED(fn, CreateVolume(*data)) << "Could not create fs";
  return MountVolume(std::move(data));
}

ulo::ResultCode FatFsVolume::Open(std::shared_ptr<streams::ISectorStream> stream) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::Open");
  ULO_FAIL_IF(fn, !stream, ulo::result::kInvalidArgument) << "disk stream is null";
  std::unique_ptr<VolumeData> data;
  ULO_RETURN_IF_FAILED(fn, CreateVolumeData(std::move(stream), data)) << "Could not allocate volume data";
  return MountVolume(std::move(data));
}

ulo::ResultCode FatFsVolume::CreateVolume(VolumeData& data) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::CreateVolume");
  const std::uint32_t sector_size = data.stream->GetSectorSize();
  // Whole sectors of at most 4096 bytes: 4096 for every sector size the kit accepts.
  const std::uint32_t cluster_size = sector_size == 0 ? 0 : (kClusterBytes / sector_size) * sector_size;
  fn.Note() << "FAT FS cluster size: " << cluster_size << " bytes, sector size: " << sector_size << " bytes";
  if (const fs::FRESULT fr = fs::f_mkfs(&data.device, fs::FM_FDISK, cluster_size, &data.volume); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_mkfs failed " << KitCode(fr);
  }
  return 0;
}

ulo::ResultCode FatFsVolume::MountVolume(std::unique_ptr<VolumeData> data) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::MountVolume");
  // Refuses missing data and data the kit already has mounted.
  if (!data || fs::IsMounted(&data->volume)) {
    return fn.Fail(MapFatFsResult(fs::FR_INVALID_PARAMETER)) << "f_mount failed " << KitCode(fs::FR_INVALID_PARAMETER);
  }
  const fs::MountOptions options{/*longNames=*/false, /*kit=*/nullptr};
  // The new volume is mounted before the old one is touched, so a failed mount leaves the current
  // state as it was.
  if (const fs::FRESULT fr = fs::f_mount(&data->volume, &data->device, options); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_mount failed " << KitCode(fr);
  }
  // With a volume already held, that one must close first. If it cannot, because objects are still
  // open on it, the new mount is undone and the old one stays.
  if (m_volumeData) {
    // A volume still in use keeps its place; the new mount is given up.
    if (const ulo::ResultCode rc = Close(); ulo::Failed(rc)) {
      static_cast<void>(fs::f_umount(&data->volume));
      return fn.Fail(rc) << "Could not close the volume held";
    }
  }
  m_volumeData = std::move(data);
  return 0;
}

ulo::ResultCode FatFsVolume::Close() noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::Close");
  if (!m_volumeData) return 0;
  // Open files or directories block the unmount; this refusal is what keeps a live
  // FatFsFileStream's volume alive. FR_EXIST maps to kFound.
  if (fs::OpenObjectCount(KitVolume()) != 0) {
    return fn.Fail(MapFatFsResult(fs::FR_EXIST)) << "f_umount failed " << KitCode(fs::FR_EXIST);
  }
  const fs::FRESULT fr = fs::f_umount(KitVolume());
  // Unmounted in every case but the one refused above: the block goes with the stream.
  m_volumeData.reset();
  if (fr != fs::FR_OK) return fn.Fail(MapFatFsResult(fr)) << "f_umount failed " << KitCode(fr);
  return 0;
}

// The kit keeps a current directory per volume. Every operation starts here, so that paths resolve
// from the root whatever the previous call left behind.
ulo::ResultCode FatFsVolume::ChangeToRoot() noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::ChangeToRoot");
  if (const fs::FRESULT fr = fs::f_chdir(KitVolume(), "\\"); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "Could not change dir to root: " << KitCode(fr);
  }
  return 0;
}

// ---- Paths and entries ---------------------------------------------------------------------

ulo::ResultCode FatFsVolume::IsValidPath(const char16_t* path, bool& valid) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::IsValidPath");
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "failed to change to root";
  // Walks the path one component at a time, each f_stat relative to the directory entered last.
  // Example: for "EFI\Boot\x.efi", it stats EFI at the root, enters EFI, stats Boot, enters Boot,
  // stats x.efi, and stops with valid set. An empty path is valid without any stat.
  PathTokenizer tokenizer(path);
  if (!tokenizer.IsEmpty()) {
    do {
      char16_t component[kPathBufferCapacity];
      tokenizer.Current(component);
      char ascii[kPathBufferCapacity];
      ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(component, ascii))
          << "Could not convert component name (wide string) to ascii string";
      fs::FILINFO entry;
      const fs::FRESULT stat = fs::f_stat(KitVolume(), ascii, &entry);
      // A missing component is an answer, not a failure. The kit's current directory is left
      // wherever the walk stopped.
      if (stat == fs::FR_NO_FILE || stat == fs::FR_NO_PATH) {
        valid = false;
        return 0;
      }
      if (stat != fs::FR_OK) return fn.Fail(MapFatFsResult(stat)) << "f_stat failed " << KitCode(stat);
      // The last component is only checked, never entered, so a path that ends in a file is still
      // valid.
      if (!tokenizer.Next()) break;
      if (const fs::FRESULT fr = fs::f_chdir(KitVolume(), ascii); fr != fs::FR_OK) {
        return fn.Fail(MapFatFsResult(fr)) << "f_chdir failed " << KitCode(fr);
      }
    } while (true);
  }
  valid = true;
  return 0;
}

ulo::ResultCode FatFsVolume::GetObjectInfo(const char16_t* path, ObjectInfo& info) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::GetObjectInfo");
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "failed to change to root";
  char ascii[kPathBufferCapacity];
  ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(path, ascii))
      << "Could not convert path (wide string) to ascii string";
  fs::FILINFO entry;
  // The whole path is resolved from the root in one call; a missing object comes back as a kit
  // failure code.
  if (const fs::FRESULT fr = fs::f_stat(KitVolume(), ascii, &entry); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_stat failed " << KitCode(fr);
  }
  return CollectObjectInfo(entry, info);
}

// ---- Files ---------------------------------------------------------------------------------

ulo::ResultCode FatFsVolume::OpenFile(const char16_t* path, std::uint32_t mode,
                                      std::shared_ptr<streams::IByteStream>& stream) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::OpenFile");
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  ULO_FAIL_IF(fn, !IsPathConforming(path), ulo::result::kInvalidArgument) << "path is not conforming";
  ULO_FAIL_IF(fn, IsPathEmpty(path), ulo::result::kInvalidArgument) << "path is empty";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "failed to change to root";
  // The FIL is only a scratch copy: the stream copies it by value, and this allocation is freed
  // when the function returns.
  const std::unique_ptr<fs::FIL> file(new (std::nothrow) fs::FIL{});
  ULO_FAIL_IF(fn, !file, ulo::result::kOutOfMemory) << "Failed to allocate FIL";
  char ascii[kPathBufferCapacity];
  ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(path, ascii))
      << "Could not convert path (wide string) to ascii string";

  const char* const label = mode == kOpenReadWrite ? "RW" : "RO";
  const fs::FRESULT fr = fs::f_open(KitVolume(), file.get(), ascii, OpenFlags(mode));
  // A missing file or path gets kNotFound, traced at info level rather than as an error, so
  // callers can probe for files.
  if (fr == fs::FR_NO_FILE || fr == fs::FR_NO_PATH) {
    return fn.Fail(ulo::result::kNotFound, ulo::trace_level::kInfo)
           << "f_open(" << path << ", " << label << "): file not found: " << KitCode(fr);
  }
  if (fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_open(" << path << ", " << label << ") failed: " << KitCode(fr);
  }

  std::shared_ptr<streams::IByteStream> opened;
  // The stream never took over the file, so the kit's open file is closed here; a failed close is
  // traced, and the allocation failure is still what is returned.
  if (ulo::Failed(CreateFatFsFileStream(*file, opened))) {
    if (const fs::FRESULT closed = fs::f_close(file.get()); closed != fs::FR_OK) {
      fn.Failed(MapFatFsResult(closed)) << "Could not close file:" << KitCode(closed);
    }
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to allocate FatFsFileSystem";
  }
  // `stream` is only assigned on success, so a failure leaves the caller's pointer as it was.
  stream = std::move(opened);
  return 0;
}

ulo::ResultCode FatFsVolume::OpenFileReadOnly(const char16_t* path,
                                              std::shared_ptr<streams::IByteStream>& stream) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::OpenFileReadOnly");
  std::shared_ptr<streams::IByteStream> opened;
  ULO_RETURN_IF_FAILED(fn, OpenFile(path, 0, opened)) << "Failed to open file";
  stream = std::move(opened);
  return 0;
}

ulo::ResultCode FatFsVolume::CreateFileNode(const char16_t* path, std::uint32_t size) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::CreateFileNode");
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  ULO_FAIL_IF(fn, !IsPathConforming(path), ulo::result::kInvalidArgument) << "path is not conforming";
  ULO_FAIL_IF(fn, IsPathEmpty(path), ulo::result::kInvalidArgument) << "path is empty";
  char ascii[kPathBufferCapacity];
  ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(path, ascii))
      << "Could not convert path (wide string) to ascii string";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "Failed to change to root";
  const std::unique_ptr<fs::FIL> file(new (std::nothrow) fs::FIL{});
  ULO_FAIL_IF(fn, !file, ulo::result::kOutOfMemory) << "Failed to allocate FIL";

  // FA_CREATE_NEW makes an existing file an error (FR_EXIST, mapped to kFound) instead of
  // overwriting it.
  if (const fs::FRESULT fr = fs::f_open(KitVolume(), file.get(), ascii, fs::FA_WRITE | fs::FA_CREATE_NEW);
      fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_open failed " << KitCode(fr);
  }
  // A seek past the end of a new file gives it its size; the size reaches the file's entry
  // only at the close, so the file is made only when both succeed. Otherwise it goes again
  // rather than stay behind with fewer bytes than asked.
  const fs::FRESULT seek = fs::f_lseek(file.get(), size);
  const fs::FRESULT closed = fs::f_close(file.get());
  if (seek != fs::FR_OK || closed != fs::FR_OK) {
    // The unlink's own result is ignored; the returned failure is the seek's if it failed, else
    // the close's.
    static_cast<void>(fs::f_unlink(KitVolume(), ascii));
    if (seek != fs::FR_OK) return fn.Fail(MapFatFsResult(seek)) << "f_lseek failed " << KitCode(seek);
    return fn.Fail(MapFatFsResult(closed)) << "f_close failed " << KitCode(closed);
  }
  return 0;
}

// ---- Directories ---------------------------------------------------------------------------

ulo::ResultCode FatFsVolume::EnumerateDirectory(const char16_t* path, EnumerationHandle& handle) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::EnumerateDirectory");
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  bool valid = false;
  // A path that does not exist is refused as an invalid argument before any directory is opened.
  ULO_RETURN_IF_FAILED(fn, IsValidPath(path, valid)) << "Failed to check path validity";
  ULO_FAIL_IF(fn, !valid, ulo::result::kInvalidArgument) << "File path is invalid";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "Failed to change to root";
  std::unique_ptr<fs::DIR> directory(new (std::nothrow) fs::DIR{});
  ULO_FAIL_IF(fn, !directory, ulo::result::kOutOfMemory) << "failed to allocate DIR";
  char ascii[kPathBufferCapacity];
  ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(path, ascii))
      << "Could not convert path (wide string) to ascii string";
  const fs::FRESULT fr = fs::f_opendir(KitVolume(), directory.get(), ascii);
  // FR_NO_PATH from f_opendir is reported as an invalid argument, not through the result table.
  ULO_FAIL_IF(fn, fr == fs::FR_NO_PATH, ulo::result::kInvalidArgument) << "Path is not a directory";
  if (fr != fs::FR_OK) return fn.Fail(MapFatFsResult(fr)) << "f_opendir failed " << KitCode(fr);
  // The handle now owns the heap DIR. The caller must give it back through CloseDirectory, which
  // EnumerationGuard does on scope exit.
  handle = directory.release();
  return 0;
}

// Callers loop until kNotFound; entries come back in the order the kit reads them, dot entries
// included.
ulo::ResultCode FatFsVolume::NextObject(EnumerationHandle* handle, ObjectInfo& info) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::NextObject");
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_FAIL_IF(fn, handle == nullptr || *handle == nullptr, ulo::result::kInvalidArgument) << "dirp is null";
  fs::FILINFO entry;
  if (const fs::FRESULT fr = fs::f_readdir(*handle, &entry); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_readdir failed " << KitCode(fr);
  }
  // An exhausted directory is the normal end of a walk, not a failure worth a line.
  if (entry.fname[0] == 0) return ulo::result::kNotFound;
  return CollectObjectInfo(entry, info);
}

void FatFsVolume::CloseDirectory(EnumerationHandle* handle) noexcept {
  // A null handle is a no-op, and the handle is cleared after the delete, so EnumerationGuard's
  // destructor after an explicit Close does nothing.
  if (handle == nullptr || *handle == nullptr) return;
  // Refused by the kit (and then harmless) when the directory does not belong to a live
  // mount any more.
  static_cast<void>(fs::f_closedir(*handle));
  delete *handle;
  *handle = nullptr;
}

ulo::ResultCode FatFsVolume::CreateDirectoryNode(const char16_t* path) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::CreateDirectoryNode");
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  ULO_FAIL_IF(fn, !IsPathConforming(path), ulo::result::kInvalidArgument) << "path is not conforming";
  ULO_FAIL_IF(fn, IsPathEmpty(path), ulo::result::kInvalidArgument) << "path is empty";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "Failed to change to root";
  PathTokenizer tokenizer(path);
  // Creates each missing component and enters it; FR_EXIST is accepted, so existing prefixes pass.
  // Example: "A\B" with A present: mkdir A gives FR_EXIST, chdir A, mkdir B, chdir B. A component
  // that exists as a file fails at f_chdir.
  do {
    char16_t component[kPathBufferCapacity];
    tokenizer.Current(component);
    char ascii[kPathBufferCapacity];
    ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(component, ascii))
        << "Could not convert component name (wide string) to ascii string";
    if (const fs::FRESULT fr = fs::f_mkdir(KitVolume(), ascii); fr != fs::FR_OK && fr != fs::FR_EXIST) {
      return fn.Fail(MapFatFsResult(fr)) << "f_mkdir failed " << KitCode(fr);
    }
    if (const fs::FRESULT fr = fs::f_chdir(KitVolume(), ascii); fr != fs::FR_OK) {
      return fn.Fail(MapFatFsResult(fr)) << "f_chdir" << KitCode(fr);
    }
  } while (tokenizer.Next());
  return 0;
}

ulo::ResultCode FatFsVolume::DeleteNode(const char16_t* path) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsVolume::DeleteNode");
  ULO_FAIL_IF(fn, !m_volumeData, ulo::result::kInvalidState) << "m_volumeData is null";
  ULO_FAIL_IF(fn, path == nullptr, ulo::result::kInvalidArgument) << "path is null";
  ULO_FAIL_IF(fn, !IsPathConforming(path), ulo::result::kInvalidArgument) << "path is not conforming";
  ULO_FAIL_IF(fn, IsPathEmpty(path), ulo::result::kInvalidArgument) << "path is empty";
  ULO_RETURN_IF_FAILED(fn, ChangeToRoot()) << "Failed to change to root";
  ObjectInfo info;
  // Also serves as the existence check: a missing path fails here with the mapped kit code.
  ULO_RETURN_IF_FAILED(fn, GetObjectInfo(path, info)) << "Failed to get object info";
  if (!info.isDirectory) {
    ULO_RETURN_IF_FAILED(fn, FatFsUnlink(KitVolume(), path)) << "Could not remove file";
    return 0;
  }

  EnumerationHandle handle = nullptr;
  // A directory is emptied depth-first: each child other than the dot entries is deleted
  // recursively, and then the directory itself is removed.
  ULO_RETURN_IF_FAILED(fn, EnumerateDirectory(path, handle)) << "Failed to enumerate directory";
  EnumerationGuard enumeration(*this, handle);
  for (;;) {
    ObjectInfo child;
    const ulo::ResultCode next = NextObject(enumeration.handle(), child);
    if (next == ulo::result::kNotFound) {
      // The directory can only go once nothing holds it open.
      enumeration.Close();
      ULO_RETURN_IF_FAILED(fn, FatFsUnlink(KitVolume(), path)) << "Could not remove directory";
      return 0;
    }
    // Any failure other than the end of the directory stops the walk; the guard closes the
    // enumeration on return, and the children already deleted stay deleted.
    if (ulo::Failed(next)) return next;
    if (IsDotOrDotDot(child.name)) continue;
    ulo::types::wstring_t child_path;
    ULO_RETURN_IF_FAILED(fn, AppendPathNode(path, child.name, child_path)) << "Failed to append path node";
    // Each level of nesting adds one level of recursion, with its own path buffers on the stack.
    ULO_RETURN_IF_FAILED(fn, DeleteNode(child_path.c_str())) << "Failed to delete node";
  }
}

// The path reaches the kit as-is, so it resolves from the kit's current directory. DeleteNode
// reaches this call only after GetObjectInfo or EnumerateDirectory has reset that to the root.
ulo::ResultCode FatFsUnlink(fs::FATFS* volume, const char16_t* path) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::FatFsUnlink");
  char ascii[kPathBufferCapacity];
  ULO_RETURN_IF_FAILED(fn, ConvertWideStrToAsciiStr(path, ascii))
      << "Could not convert path (wide string) to ascii string";
  if (const fs::FRESULT fr = fs::f_unlink(volume, ascii); fr != fs::FR_OK) {
    return fn.Fail(MapFatFsResult(fr)) << "f_unlink failed " << KitCode(fr);
  }
  return 0;
}

}  // namespace fde::boot::vfs
