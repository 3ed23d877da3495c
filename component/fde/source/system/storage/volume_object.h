#pragma once
// One volume of the machine, known by its volume name (a volume GUID path) or another
// device path Windows accepts for a volume. Creating one opens nothing; each operation
// opens and closes its own handle, except the lock that LockAndDismount hands out.

#include <cstdint>
#include <map>
#include <memory>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/io/file.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"
#include "endpoint/common/extent.h"
#include "ft/bitmap.h"

namespace fde::system::storage {

using String = ulo::types::wstring_t;
using ExtentList = ulo_px::vector_t<fde::Extent>;

enum class FileSystemId : std::uint32_t { Unknown = 0, Fat = 1, Ntfs = 2 };

struct VolumeInfo {
  String fileSystemName;
  std::uint32_t clusterSize = 0;
  std::uint64_t totalSize = 0;
  std::uint64_t freeSize = 0;
  std::uint32_t sectorSize = 0;
  // In sectors from the volume's start: where the first allocation unit lies.
  std::uint64_t firstDataSectorOffset = 0;
};

// A drive letter given to a volume; the letter is taken away again when the last holder
// lets go. An empty mount point owns nothing.
class MountGuard {
 public:
  explicit MountGuard(ulo::ITracer* tracer) noexcept;
  virtual ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  const String& GetMountPoint() const noexcept { return mountPoint_; }
  void SetMountPoint(String mountPoint) noexcept { mountPoint_ = std::move(mountPoint); }
  ulo::ResultCode DeleteMountPoint() noexcept;

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  String mountPoint_;
};

// A volume locked (where it allowed it) and dismounted for as long as this lives.
class VolumeFsLock {
 public:
  VolumeFsLock() noexcept = default;
  virtual ~VolumeFsLock() = default;
  VolumeFsLock(const VolumeFsLock&) = delete;
  VolumeFsLock& operator=(const VolumeFsLock&) = delete;
  ulo::File& Handle() noexcept { return handle_; }

 private:
  ulo::File handle_;
};

class VolumeObject {
 public:
  // The only failure is the allocation (0x8000004B).
  static ulo::ResultCode Create(ulo::ITracer* tracer, const String& nameOrPath,
                                std::shared_ptr<VolumeObject>& out) noexcept;
  // Every volume of the system with its disk extents read.
  static ulo::ResultCode Enumerate(ulo::ITracer* tracer, ulo::types::vector_t<std::shared_ptr<VolumeObject>>& out) noexcept;

  VolumeObject(ulo::ITracer* tracer, const String& nameOrPath);
  virtual ~VolumeObject();
  VolumeObject(const VolumeObject&) = delete;
  VolumeObject& operator=(const VolumeObject&) = delete;

  virtual String GetName() const;
  virtual String GetRootPath() const;
  virtual ulo::ResultCode GetMountPoints(ulo::types::vector_t<String>& mountPoints) noexcept;
  virtual bool IsMounted() noexcept;
  virtual ulo::ResultCode MountToFreeDriveLetter(std::shared_ptr<MountGuard>& guard) noexcept;
  virtual ulo::ResultCode LockAndDismount(std::shared_ptr<VolumeFsLock>& lock) noexcept;
  virtual ulo::ResultCode GetInfo(std::uint32_t* bytesPerSector, std::uint32_t* clusterSize) noexcept;
  virtual ulo::ResultCode GetFileSystemName(String& name) noexcept;
  virtual ulo::ResultCode GetFileSystem(FileSystemId& id) noexcept;
  virtual ulo::ResultCode GetVolumeInfo(VolumeInfo& info) noexcept;
  virtual ulo::ResultCode GetUnusedSpaceMap(fde::ft::Bitmap& bitmap) noexcept;
  virtual ulo::ResultCode IsPathBelongsToVolume(const String& path, bool& belongs) noexcept;
  virtual ulo::ResultCode EnumerateDisks() noexcept;
  virtual ulo::types::vector_t<std::uint32_t> GetDiskNumbers() const;
  virtual ulo::ResultCode GetExtents(std::uint32_t diskNumber, ExtentList& extents) const noexcept;
  virtual ulo::ResultCode GetSingleDiskExtent(fde::Extent& extent) const noexcept;
  // 0 when made, 1 when it was there already, 0x8000004B otherwise.
  virtual ulo::ResultCode CreateSystemVolumeInformationFolder() noexcept;
  virtual ulo::ResultCode GetFirstDataSectorOffset(std::uint64_t& offset) noexcept;
  virtual ulo::ResultCode CheckIfVirtual(bool& isVirtual) noexcept;

 private:
  ulo::ResultCode OpenVolume(std::uint32_t access, ulo::File& file) const noexcept;
  void TraceMountPointsAtWarning() noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  String name_;
  std::map<std::uint32_t, ExtentList> diskExtents_;
};

namespace helpers {
// Create; `volume` is replaced only on success.
ulo::ResultCode OpenVolume(ulo::ITracer* tracer, const String& name, std::shared_ptr<VolumeObject>& volume) noexcept;
}  // namespace helpers

}  // namespace fde::system::storage
