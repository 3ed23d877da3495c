/*
 * Represents one Windows volume by its name, kept without a trailing backslash, and answers
 * questions about it through Win32 calls and volume IOCTLs. Create and Enumerate build the
 * objects. Enumerate also runs EnumerateDisks, which fills diskExtents_. GetDiskNumbers,
 * GetExtents and GetSingleDiskExtent only read that map, so they see nothing until EnumerateDisks
 * has run. Calls that need the root form of the name go through GetRootPath, which adds the
 * backslash back. MountGuard owns a mount point created by MountToFreeDriveLetter and deletes it
 * when destroyed.
 */
#include "system/storage/volume_object.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/volume.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/privileges/privilege_guard.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage {

using ulo::trace::DetailedOperation;

namespace {

// Volume handles allow others to keep reading and writing, so opening a volume does not require
// exclusive access.
constexpr std::uint32_t kShareReadWrite = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
constexpr std::uint32_t kFileDeviceVirtualDisk = 0x24;

// The string up to its terminator inside a fixed buffer.
String FromBuffer(const char16_t* buffer, std::size_t capacity) {
  // The scan stops at capacity when no terminator is present. A full 260-char buffer then yields
  // all 260 chars.
  std::size_t n = 0;
  while (n < capacity && buffer[n] != u'\0') ++n;
  return String(buffer, n);
}

}  // namespace

// ---- MountGuard -------------------------------------------------------------------------

MountGuard::MountGuard(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

// A guard that was never given a mount point does nothing. A delete failure can only be traced
// here, because a destructor cannot return it.
MountGuard::~MountGuard() {
  if (mountPoint_.empty()) return;
  const ulo::trace::Function fn("fde::system::storage::MountGuard::~MountGuard", tracer_);
  if (const ulo::ResultCode rc = DeleteMountPoint(); rc < 0)
    fn.ResultNote(rc) << "DeleteMountPoint(" << mountPoint_ << ") failed.";
}

// The result comes from the thread's last Win32 error when the call fails; mountPoint_ stays set
// either way.
ulo::ResultCode MountGuard::DeleteMountPoint() noexcept {
  const ulo::trace::Function fn("fde::system::storage::MountGuard::DeleteMountPoint", tracer_);
  ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::DeleteVolumeMountPointW(mountPoint_.c_str()))
      << "DeleteVolumeMountPoint(" << mountPoint_ << ") failed";
  return 0;
}

// ---- Creation and enumeration -----------------------------------------------------------

VolumeObject::VolumeObject(ulo::ITracer* tracer, const String& nameOrPath) : tracer_(tracer), name_(nameOrPath) {
  // Exactly one trailing backslash is dropped, so "\\?\Volume{x}\" and "\\?\Volume{x}" give the
  // same name_. GetRootPath restores it.
  if (!name_.empty() && name_[name_.size() - 1] == u'\\') name_.resize(name_.size() - 1, u'\0');
}

VolumeObject::~VolumeObject() = default;

// An allocation failure becomes kUnspecifiedError, and out is left unchanged.
ulo::ResultCode VolumeObject::Create(ulo::ITracer* tracer, const String& nameOrPath,
                                     std::shared_ptr<VolumeObject>& out) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::Create", tracer);
  try {
    out = std::make_shared<VolumeObject>(tracer, nameOrPath);
    return 0;
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create volume with name or path [" << nameOrPath << "]";
  }
}

namespace helpers {
// Only builds the object; nothing is opened. volume is assigned only on success.
ulo::ResultCode OpenVolume(ulo::ITracer* tracer, const String& name, std::shared_ptr<VolumeObject>& volume) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::OpenVolume", tracer);
  std::shared_ptr<VolumeObject> created;
  ULO_RETURN_IF_FAILED(fn, VolumeObject::Create(tracer, name, created)) << "Failed to open volume by name [" << name << "]";
  volume = std::move(created);
  return 0;
}
}  // namespace helpers

// The names of all volumes.
static ulo::ResultCode EnumerateVolumes(ulo::ITracer* tracer, ulo::types::vector_t<String>& names) {
  const ulo::trace::Function fn("fde::system::storage::EnumerateVolumes", tracer);
  names.clear();
  // FindFirstVolumeW and FindNextVolumeW write NUL-terminated names into this 260-char buffer.
  char16_t buffer[260] = {};
  const platform::HANDLE find = platform::FindFirstVolumeW(buffer, 260);
  ULO_FAIL_IF(fn, find == platform::INVALID_HANDLE_VALUE, ulo::trace::Win32(platform::GetLastError()))
      << "Failed to FindFirstVolume";
  ulo::ResultCode result = 0;
  for (;;) {
    // The first name comes from FindFirstVolumeW, so it is stored before any FindNextVolumeW call.
    // The buffer is zeroed before each call so no tail of a longer earlier name survives.
    names.push_back(FromBuffer(buffer, 260));
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    if (platform::FindNextVolumeW(find, buffer, 260)) continue;
    const std::uint32_t error = platform::GetLastError();
    // ERROR_NO_MORE_FILES is the normal end of the list. Any other error keeps the names already
    // collected but makes the result a failure.
    if (error != platform::ERROR_NO_MORE_FILES) {
      fn.ResultNote(ulo::trace::Win32(error)) << "Failed to FindNextVolume";
      result = ulo::ResultFromWin32Error(error);
    }
    break;
  }
  // A failed close is only traced and does not change the result.
  if (!platform::FindVolumeClose(find))
    fn.ResultNote(ulo::trace::Win32(platform::GetLastError())) << "Failed to close volume enumerator handle";
  return result;
}

// Each volume is created and its disk extents read in turn. The first failure returns at once,
// leaving out with the volumes built so far. A volume that cannot be opened still succeeds, with
// no extents.
ulo::ResultCode VolumeObject::Enumerate(ulo::ITracer* tracer,
                                        ulo::types::vector_t<std::shared_ptr<VolumeObject>>& out) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::Enumerate", tracer);
  try {
    out.clear();
    ulo::types::vector_t<String> names;
    ULO_RETURN_IF_FAILED(fn, EnumerateVolumes(tracer, names)) << "failed to enumerate volume names";
    for (const String& name : names) {
      std::shared_ptr<VolumeObject> volume;
      ULO_RETURN_IF_FAILED(fn, Create(tracer, name, volume)) << "Failed to create volume [" << name << "]";
      out.push_back(volume);
      ULO_RETURN_IF_FAILED(fn, volume->EnumerateDisks()) << "Failed to enumerate disks for volume [" << name << "]";
    }
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// ---- Names and mount points -------------------------------------------------------------

String VolumeObject::GetName() const { return name_; }

// Turns "\\?\Volume{x}" into "\\?\Volume{x}\", the root form the path and space APIs take.
String VolumeObject::GetRootPath() const {
  String root = name_;
  root.append(u"\\");
  return root;
}

// access may be 0 for a query-only handle, as EnumerateDisks uses.
ulo::ResultCode VolumeObject::OpenVolume(std::uint32_t access, ulo::File& file) const noexcept {
  return file.CreateRaw(name_.c_str(), access, kShareReadWrite, nullptr, platform::OPEN_EXISTING, 0);
}

// The buffer starts at 261 chars. On ERROR_MORE_DATA it is resized once to the reported length and
// the call is retried; any other failure, or a second failure, is returned. An unmounted volume
// yields an empty list and 0.
ulo::ResultCode VolumeObject::GetMountPoints(ulo::types::vector_t<String>& mountPoints) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::GetMountPoints", tracer_);
  try {
    const String root = GetRootPath();
    std::u16string buffer(261, u'\0');
    std::uint32_t needed = 0;
    bool retried = false;
    while (!platform::GetVolumePathNamesForVolumeNameW(root.c_str(), buffer.data(),
                                                        static_cast<std::uint32_t>(buffer.size()), &needed)) {
      const std::uint32_t error = platform::GetLastError();
      if (error == platform::ERROR_MORE_DATA && !retried) {
        retried = true;
        buffer.assign(needed, u'\0');
        continue;
      }
      return fn.Fail(ulo::trace::Win32(error)) << "Failed to get volume path names";
    }
    mountPoints.clear();
    std::size_t at = 0;
    // The answer is a list of NUL-terminated strings ended by an empty one. "C:\\0D:\mnt\\0\0"
    // gives {"C:\", "D:\mnt\"}. The loop stops at the first empty string or at the buffer's end.
    while (at < buffer.size() && buffer[at] != u'\0') {
      std::size_t end = at;
      while (end < buffer.size() && buffer[end] != u'\0') ++end;
      mountPoints.push_back(String(buffer.data() + at, end - at));
      at = end + 1;
    }
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// A failed query counts as not mounted.
bool VolumeObject::IsMounted() noexcept {
  try {
    ulo::types::vector_t<String> points;
    return GetMountPoints(points) == 0 && !points.empty();
  } catch (...) {
    return false;
  }
}

// Bit n of GetLogicalDrives stands for drive letter 'A'+n. The search starts at bit 2, so A: and
// B: are never used. With drives 0b111 (A, B, C in use), bit 3 is free and the volume is mounted
// at "D:\".
ulo::ResultCode VolumeObject::MountToFreeDriveLetter(std::shared_ptr<MountGuard>& guard) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::MountToFreeDriveLetter", tracer_);
  try {
    const std::uint32_t drives = platform::GetLogicalDrives();
    // GetLogicalDrives returns 0 only on failure, since a running system has at least one drive.
    ULO_FAIL_IF(fn, drives == 0, ulo::trace::Win32(platform::GetLastError())) << "GetLogicalDrives failed";
    int letter = -1;
    for (int bit = 2; bit <= 25; ++bit) {
      if ((drives & (1u << bit)) == 0) {
        letter = bit;
        break;
      }
    }
    ULO_FAIL_IF(fn, letter < 0, ulo::result::kUnspecifiedError)
        << "No free driver letter found. Logical drives: " << drives;
    // letter 3 gives u'A' + 3 = u'D', so rootText is "D:\".
    const char16_t rootText[4] = {static_cast<char16_t>(u'A' + letter), u':', u'\\', u'\0'};
    const String driveRoot(rootText);
    std::shared_ptr<MountGuard> created;
    try {
      created = std::make_shared<MountGuard>(tracer_.get());
    } catch (const std::bad_alloc&) {
      return fn.Fail(ulo::result::kUnspecifiedError) << "failed to construct mount guard";
    }
    const String root = GetRootPath();
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::SetVolumeMountPointW(driveRoot.c_str(), root.c_str()))
        << "SetVolumeMountPointW(" << driveRoot << ", " << root << ") failed";
    // The guard learns the mount point only after SetVolumeMountPointW succeeded. On failure the
    // new guard is dropped without deleting anything, and guard is not assigned.
    created->SetMountPoint(driveRoot);
    guard = std::move(created);
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// As in DismountImpl, the lock is optional and only traced when it fails, while the dismount must
// succeed. lock is assigned only after the dismount, so a failure returns no handle to the caller.
ulo::ResultCode VolumeObject::LockAndDismount(std::shared_ptr<VolumeFsLock>& lock) noexcept {
  DetailedOperation op("fde::system::storage::VolumeObject::LockAndDismount", tracer_);
  op.Begin() << " " << name_;
  std::shared_ptr<VolumeFsLock> created;
  try {
    created = std::make_shared<VolumeFsLock>();
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create volume FS lock";
  }
  ULO_RETURN_IF_FAILED(op, OpenVolume(platform::GENERIC_READ, created->Handle()))
      << "Failed to create volume handle [" << name_ << "]";
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(created->Handle().handle(), platform::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0,
                                 &returned, nullptr))
    op.ResultNote(ulo::trace::Win32(platform::GetLastError())) << "Failed to FSCTL_LOCK_VOLUME, volume: " << name_;
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeviceIoControl(created->Handle().handle(), platform::FSCTL_DISMOUNT_VOLUME,
                                                               nullptr, 0, nullptr, 0, &returned, nullptr))
      << "Failed to FSCTL_DISMOUNT_VOLUME, volume: " << name_;
  lock = std::move(created);
  return op.Return(0);
}

// ---- File system and space ---------------------------------------------------------------

ulo::ResultCode VolumeObject::GetInfo(std::uint32_t* bytesPerSector, std::uint32_t* clusterSize) noexcept {
  // Either pointer may be null to skip that value. clusterSize is bytes per sector times sectors
  // per cluster, for example 512 * 8 = 4096.
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::GetInfo", tracer_);
  try {
    std::uint32_t sectorsPerCluster = 0, sectorBytes = 0, freeClusters = 0, totalClusters = 0;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::GetDiskFreeSpaceW(GetRootPath().c_str(), &sectorsPerCluster,
                                                                   &sectorBytes, &freeClusters, &totalClusters))
        << "::GetDiskFreeSpaceW failed";
    if (bytesPerSector != nullptr) *bytesPerSector = sectorBytes;
    if (clusterSize != nullptr) *clusterSize = sectorBytes * sectorsPerCluster;
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// The file system name fills at most 261 chars, and it also goes on the operation's exit trace
// line.
ulo::ResultCode VolumeObject::GetFileSystemName(String& name) noexcept {
  DetailedOperation op("fde::system::storage::VolumeObject::GetFileSystemName", tracer_);
  try {
    op.Begin();
    char16_t buffer[261] = {};
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::GetVolumeInformationW(GetRootPath().c_str(), nullptr, 0, nullptr,
                                                                       nullptr, nullptr, buffer, 261))
        << "::GetVolumeInformationW failed";
    name = FromBuffer(buffer, 261);
    op.EndSuffix() << " Filesystem: " << name;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Only the exact names "FAT", "FAT32" and "NTFS" are recognised. Any other name, "exFAT" for
// example, succeeds with FileSystemId::Unknown.
ulo::ResultCode VolumeObject::GetFileSystem(FileSystemId& id) noexcept {
  DetailedOperation op("fde::system::storage::VolumeObject::GetFileSystem", tracer_);
  try {
    op.Begin();
    String name;
    ULO_RETURN_IF_FAILED(op, GetFileSystemName(name)) << "Failed to get name of filesystem";
    FileSystemId found = FileSystemId::Unknown;
    if (name == u"FAT" || name == u"FAT32") {
      found = FileSystemId::Fat;
    } else if (name == u"NTFS") {
      found = FileSystemId::Ntfs;
    }
    id = found;
    op.EndSuffix() << " Filesystem id: " << static_cast<std::uint64_t>(found);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Sizes are cluster size times cluster counts, computed in 64 bits. With 4096-byte clusters and
// 1,000,000 free clusters, freeSize is 4,096,000,000. If a later step fails, the fields written
// before it keep their values.
ulo::ResultCode VolumeObject::GetVolumeInfo(VolumeInfo& info) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::GetVolumeInfo", tracer_);
  try {
    ULO_RETURN_IF_FAILED(fn, GetFileSystemName(info.fileSystemName)) << "Failed to get FS name";
    std::uint32_t sectorsPerCluster = 0, sectorBytes = 0, freeClusters = 0, totalClusters = 0;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::GetDiskFreeSpaceW(GetRootPath().c_str(), &sectorsPerCluster,
                                                                   &sectorBytes, &freeClusters, &totalClusters))
        << "::GetDiskFreeSpaceW failed";
    info.clusterSize = sectorBytes * sectorsPerCluster;
    info.totalSize = static_cast<std::uint64_t>(info.clusterSize) * totalClusters;
    info.freeSize = static_cast<std::uint64_t>(info.clusterSize) * freeClusters;
    info.sectorSize = sectorBytes;
    ULO_RETURN_IF_FAILED(fn, GetFirstDataSectorOffset(info.firstDataSectorOffset))
        << "Failed to get first data sector offset";
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// FSCTL_GET_VOLUME_BITMAP answers with an 8-byte starting cluster, an 8-byte bit count and then
// one bit per cluster. The buffer holds one bit per cluster rounded up to bytes, plus 24 bytes:
// the 16-byte header and 8 spare. For 1,000,000 clusters that is 125,000 + 24 = 125,024 bytes.
ulo::ResultCode VolumeObject::GetUnusedSpaceMap(fde::ft::Bitmap& bitmap) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::GetUnusedSpaceMap", tracer_);
  try {
    ulo::File volume;
    ULO_RETURN_IF_FAILED(fn, OpenVolume(platform::GENERIC_READ, volume))
        << "Failed to create volume handle, volume: " << name_;
    std::uint32_t sectorsPerCluster = 0, sectorBytes = 0, freeClusters = 0, totalClusters = 0;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::GetDiskFreeSpaceW(GetRootPath().c_str(), &sectorsPerCluster,
                                                                   &sectorBytes, &freeClusters, &totalClusters))
        << "Failed to get volume fs info, volume: " << name_;
    const std::uint64_t size = (static_cast<std::uint64_t>(totalClusters) + 7) / 8 + 24;
    // The answer's buffer becomes the map itself (its header cut off in place): a large
    // volume's map is megabytes, not worth a second buffer and a copy per request.
    ulo_px::vector_t<std::uint8_t> output;
    if (ulo::Failed(fde::ft::AppendZeroBytes(output, static_cast<std::size_t>(size)))) throw std::bad_alloc();
    // A starting cluster of 0 asks for the map from the volume's first cluster.
    const std::uint8_t startingLcn[8] = {};
    std::uint32_t returned = 0;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::DeviceIoControl(volume.handle(), platform::FSCTL_GET_VOLUME_BITMAP,
                                                                 startingLcn, 8, output.data(),
                                                                 static_cast<std::uint32_t>(size), &returned, nullptr))
        << "Failed to get volume bitmap for volume: " << name_;
    // The bit count sits at offset 8 of the answer, after the starting cluster.
    const std::int64_t bitmapSize = static_cast<std::int64_t>(le::Read64(output.data() + 8));
    const std::uint32_t bits = static_cast<std::uint32_t>(bitmapSize);
    // The bits the answer claims must lie in the bytes it came in.
    ULO_FAIL_IF(fn, (static_cast<std::uint64_t>(bits) + 7) / 8 > size - 16, ulo::result::kInvalidSize)
        << "Could not allocate bitmap of size " << bitmapSize;
    const std::size_t mapBytes = (static_cast<std::size_t>(bits) + 7) / 8;
    // The 16-byte header is removed first, so the map's bytes start at offset 0. The tail beyond
    // the bytes the bits need is then removed: 1,000,000 bits keep 125,000 bytes.
    output.erase(0, 16);
    output.erase(mapBytes, output.size() - mapBytes);
    ULO_RETURN_IF_FAILED(fn, bitmap.Adopt(bits, std::move(output))) << "Could not allocate bitmap of size " << bitmapSize;
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// The path is resolved to its mount point, and the mount point to a volume name in
// "\\?\Volume{x}\" form. That name is compared exactly with GetRootPath, which has the same
// trailing backslash.
ulo::ResultCode VolumeObject::IsPathBelongsToVolume(const String& path, bool& belongs) noexcept {
  DetailedOperation op("fde::system::storage::VolumeObject::IsPathBelongsToVolume", tracer_);
  try {
    const String root = GetRootPath();
    op.Begin() << " Current volume name [" << root << "]";
    char16_t mountPoint[261] = {};
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::GetVolumePathNameW(path.c_str(), mountPoint, 260))
        << "Failed to get volume mount point";
    op.Note() << "Mount point is [" << mountPoint << "] for path [" << path << "]";
    char16_t volumeName[261] = {};
    ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::GetVolumeNameForVolumeMountPointW(mountPoint, volumeName, 260))
        << "Failed to get volume name";
    op.Note() << "Volume name is [" << volumeName << "] for mount point [" << mountPoint << "]";
    belongs = root == FromBuffer(volumeName, 261);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// ---- Disk extents -----------------------------------------------------------------------

void VolumeObject::TraceMountPointsAtWarning() noexcept {
  // Best effort: a failed query or an exception just ends the tracing.
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::EnumerateDisks", tracer_);
  try {
    ulo::types::vector_t<String> points;
    if (GetMountPoints(points) != 0) return;
    for (const String& point : points) fn.Note(ulo::trace_level::kWarning) << "Mount point: " << point;
  } catch (...) {
  }
}

// diskExtents_ is rebuilt on every call. A volume that cannot be opened is traced and skipped with
// success, and its map stays empty.
ulo::ResultCode VolumeObject::EnumerateDisks() noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::EnumerateDisks", tracer_);
  try {
    diskExtents_.clear();
    ulo::File volume;
    if (const ulo::ResultCode rc = OpenVolume(0, volume); rc < 0) {
      fn.ResultNote(rc) << "Failed to create volume handle for volume: " << name_ << ", skipping this volume";
      return 0;
    }
    // 32 bytes hold the 8-byte header and one 24-byte extent, which covers a volume on a single
    // disk in one call.
    ulo::types::vector_t<std::uint8_t> buffer(ulo::types::zero_filled, 32);
    std::uint32_t returned = 0;
    if (!platform::DeviceIoControl(volume.handle(), platform::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                   buffer.data(), 32, &returned, nullptr)) {
      const std::uint32_t error = platform::GetLastError();
      const std::uint32_t count = le::Read32(buffer.data());
      // The count in the first answer says how many extents there are. Only a count above one with
      // ERROR_MORE_DATA gets a larger second request; every other failure is traced as a warning
      // and returns 0 with no extents.
      if (error == platform::ERROR_MORE_DATA && count > 1) {
        // Room for every extent the first answer announced (at most 2^32 - 1 of 24 bytes:
        // the buffer size of the 32-bit call bounds what can be asked for).
        const std::uint64_t size = 8 + 24 * static_cast<std::uint64_t>(count);
        // The buffer size is passed to the call as 32 bits, so a count whose 8 + 24 * count would
        // not fit is refused. A count of 3 gives 80 bytes.
        ULO_FAIL_IF(fn, size > 0xFFFFFFFFu, ulo::result::kInvalidSize)
            << "Failed to IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, volume: " << name_;
        buffer = ulo::types::vector_t<std::uint8_t>(ulo::types::zero_filled, static_cast<std::size_t>(size));
        if (!platform::DeviceIoControl(volume.handle(), platform::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                       buffer.data(), static_cast<std::uint32_t>(size), &returned, nullptr)) {
          const std::uint32_t second = platform::GetLastError();
          fn.ResultNote(ulo::trace::Win32(second), ulo::trace_level::kWarning)
              << "Failed to IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, volume: " << name_;
          TraceMountPointsAtWarning();
          return fn.Fail(ulo::trace::Win32(second)) << "";
        }
      } else {
        fn.ResultNote(ulo::trace::Win32(error), ulo::trace_level::kWarning)
            << "Failed to IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, volume: " << name_;
        TraceMountPointsAtWarning();
        return 0;
      }
    }
    // Only the entries that the buffer holds are read, whatever the count claims.
    const std::uint64_t announced = le::Read32(buffer.data());
    // With 32 bytes there is room for (32 - 8) / 24 = 1 entry, so a larger announced count still
    // reads only 1.
    const std::uint64_t room = (buffer.size() - 8) / 24;
    const std::uint64_t count = std::min(announced, room);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Each 24-byte entry has the disk number at offset 0, the starting byte offset at 8 and the
      // length at 16. Extents are grouped by disk number in diskExtents_.
      const std::uint8_t* entry = buffer.data() + 8 + 24 * i;
      const std::uint32_t disk = le::Read32(entry);
      const fde::Extent extent{le::Read64(entry + 8), le::Read64(entry + 16)};
      ULO_RETURN_IF_FAILED(fn, diskExtents_[disk].append(extent)) << "Failed to add extent";
    }
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// The numbers come out in the map's order, each disk once.
ulo::types::vector_t<std::uint32_t> VolumeObject::GetDiskNumbers() const {
  ulo::types::vector_t<std::uint32_t> numbers;
  for (const auto& [disk, extents] : diskExtents_) numbers.push_back(disk);
  return numbers;
}

// The extents are copied into a local list and moved out only when the copy succeeded, so extents
// is untouched on failure.
ulo::ResultCode VolumeObject::GetExtents(std::uint32_t diskNumber, ExtentList& extents) const noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::GetExtents", tracer_);
  const auto found = diskExtents_.find(diskNumber);
  ULO_FAIL_IF(fn, found == diskExtents_.end(), ulo::result::kNotFound) << "cannot find disk with number: " << diskNumber;
  ExtentList copy;
  ULO_RETURN_IF_FAILED(fn, copy.append(found->second.data(), found->second.data() + found->second.size()))
      << "failed to copy disk extents for disk: " << diskNumber;
  extents = std::move(copy);
  return 0;
}

// Succeeds only for exactly one disk holding exactly one extent. Otherwise extent is unchanged and
// kUnspecifiedError is returned.
ulo::ResultCode VolumeObject::GetSingleDiskExtent(fde::Extent& extent) const noexcept {
  if (diskExtents_.size() != 1 || diskExtents_.begin()->second.size() != 1) return ulo::result::kUnspecifiedError;
  extent = diskExtents_.begin()->second[0];
  return 0;
}

// Returns 0 when the folder was created (the hidden and system attributes are then set, and that
// call's result is ignored). It returns 1 when the folder already existed and kUnspecifiedError
// for any other failure; nothing is traced.
ulo::ResultCode VolumeObject::CreateSystemVolumeInformationFolder() noexcept {
  try {
    String path = GetRootPath();
    if (path.empty() || path[path.size() - 1] != u'\\') path.append(u"\\");
    path.append(u"System Volume Information");
    if (platform::CreateDirectoryW(path.c_str(), nullptr)) {
      platform::SetFileAttributesW(path.c_str(), platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM);
      return 0;
    }
    return platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? 1 : ulo::result::kUnspecifiedError;
  } catch (...) {
    return ulo::result::kUnspecifiedError;
  }
}

// SeManageVolumePrivilege is enabled for FSCTL_GET_RETRIEVAL_POINTER_BASE and reset after it. The
// offset is the little-endian value in the answer's first 8 bytes, and is written only on success.
ulo::ResultCode VolumeObject::GetFirstDataSectorOffset(std::uint64_t& offset) noexcept {
  const ulo::trace::Function fn("fde::system::storage::VolumeObject::GetFirstDataSectorOffset", tracer_);
  privileges::PrivilegeGuard privilege(tracer_.get());
  ULO_RETURN_IF_FAILED(fn, privilege.EnablePrivilege(u"SeManageVolumePrivilege"))
      << "Could not enable SE_MANAGE_VOLUME_NAME privilege";
  ulo::File volume;
  ULO_RETURN_IF_FAILED(fn, OpenVolume(platform::GENERIC_READ, volume)) << "Failed to create volume handle, volume: " << name_;
  std::uint8_t base[8] = {};
  std::uint32_t returned = 0;
  ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::DeviceIoControl(volume.handle(), platform::FSCTL_GET_RETRIEVAL_POINTER_BASE,
                                                               nullptr, 0, base, 8, &returned, nullptr))
      << "FSCTL_GET_RETRIEVAL_POINTER_BASE failed";
  privilege.Reset();
  offset = le::Read64(base);
  return 0;
}

// IOCTL_STORAGE_GET_DEVICE_NUMBER must return exactly 12 bytes, with the device type in the first
// 4. isVirtual is set first, so it stays false on every failure. It becomes true only when the
// type equals kFileDeviceVirtualDisk.
ulo::ResultCode VolumeObject::CheckIfVirtual(bool& isVirtual) noexcept {
  DetailedOperation op("fde::system::storage::VolumeObject::CheckIfVirtual", tracer_);
  isVirtual = false;
  op.Begin() << " " << name_;
  ulo::File volume;
  ULO_RETURN_IF_FAILED(op, OpenVolume(platform::GENERIC_READ, volume)) << "Failed to create volume handle, volume: " << name_;
  std::uint8_t number[12] = {};
  std::uint32_t returned = 0;
  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeviceIoControl(volume.handle(), platform::IOCTL_STORAGE_GET_DEVICE_NUMBER,
                                                               nullptr, 0, number, 12, &returned, nullptr))
      << "IOCTL_STORAGE_GET_DEVICE_NUMBER failed";
  ULO_FAIL_IF(op, returned != 12, ulo::result::kInvalidSize) << "Invalid size: " << returned << ", expected: " << 12;
  const std::uint32_t deviceType = le::Read32(number);
  op.Note() << "Volume " << name_ << " has " << ulo::trace::Code(deviceType) << " device type";
  isVirtual = deviceType == kFileDeviceVirtualDisk;
  return op.Return(0);
}

}  // namespace fde::system::storage
