#pragma once
// A FAT volume on a sector stream, through the FAT kit, offered as an IVolume.
//
//   FatFsVolume volume;
//   if (Failed(volume.Create(stream))) ...          // format and mount (or Open: mount)
//   volume.CreateDirectoryNode(u"EFI\\BOOT");
//   volume.CreateFileNode(u"EFI\\BOOT\\PBE.CFG", 512);
//   ... OpenFile, release the stream ...
//   volume.Close();                                 // refused while files or enumerations are open
//
// The volume is formatted with a partition table in sector 0, short (8.3) names and
// clusters of 4096 bytes. Every change is on the stream when the call that made it (or, for
// a file's size, the file's close) returns. One thread uses a volume, its file streams and
// its enumerations at a time.

#include <cstdint>
#include <memory>

#include "boot/vfs/volume.h"
#include "boot/vfs/volume_data.h"
#include "component/ulo/result/result_code.h"
#include "streams/sector_stream.h"

namespace fde::boot::vfs {

class FatFsVolume : public IVolume {
 public:
  FatFsVolume() noexcept = default;
  FatFsVolume(const FatFsVolume&) = delete;
  FatFsVolume& operator=(const FatFsVolume&) = delete;
  // Closes the volume; the result is ignored.
  ~FatFsVolume() override;

  // Formats a new FAT volume on the stream and mounts it.
  ulo::ResultCode Create(std::shared_ptr<streams::ISectorStream> stream) noexcept;
  // Mounts the FAT volume on the stream.
  ulo::ResultCode Open(std::shared_ptr<streams::ISectorStream> stream) noexcept;
  // Unmounts and releases the stream: 0 when nothing is held, 0x8000004D (still mounted)
  // while files or enumerations of the volume are open.
  ulo::ResultCode Close() noexcept;

  ulo::ResultCode IsValidPath(const char16_t* path, bool& valid) noexcept override;
  ulo::ResultCode GetObjectInfo(const char16_t* path, ObjectInfo& info) noexcept override;
  ulo::ResultCode OpenFile(const char16_t* path, std::uint32_t mode,
                           std::shared_ptr<streams::IByteStream>& stream) noexcept override;
  ulo::ResultCode OpenFileReadOnly(const char16_t* path, std::shared_ptr<streams::IByteStream>& stream) noexcept override;
  ulo::ResultCode EnumerateDirectory(const char16_t* path, EnumerationHandle& handle) noexcept override;
  ulo::ResultCode NextObject(EnumerationHandle* handle, ObjectInfo& info) noexcept override;
  void CloseDirectory(EnumerationHandle* handle) noexcept override;
  ulo::ResultCode CreateDirectoryNode(const char16_t* path) noexcept override;
  ulo::ResultCode CreateFileNode(const char16_t* path, std::uint32_t size) noexcept override;
  ulo::ResultCode DeleteNode(const char16_t* path) noexcept override;

 private:
  // Formats the block's stream.
  ulo::ResultCode CreateVolume(VolumeData& data) noexcept;
  // Mounts the block and, on success, makes it the volume held.
  ulo::ResultCode MountVolume(std::unique_ptr<VolumeData> data) noexcept;
  // Path walks leave the kit's current directory inside the tree; each path operation
  // starts from the root again.
  ulo::ResultCode ChangeToRoot() noexcept;

  platform::fatfs::FATFS* KitVolume() const noexcept { return &m_volumeData->volume; }

  std::unique_ptr<VolumeData> m_volumeData;
};

// Removes a file or an empty directory of the mounted kit volume.
ulo::ResultCode FatFsUnlink(platform::fatfs::FATFS* volume, const char16_t* path) noexcept;

}  // namespace fde::boot::vfs
