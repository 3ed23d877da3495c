// A volume opened as a device ("\\.\C:", "\\?\Volume{...}"): its raw sectors, locking and
// dismounting, and the volume's I/O and file-system controls.

#include <algorithm>
#include <cstring>

#include "platform/io_counters.h"
#include "platform/file.h"
#include "platform/file_placement.h"
#include "platform/kernel_object.h"
#include "sim/storage/bytes.h"
#include "sim/storage/namespaces.h"
#include "sim/storage/volume_overrides.h"
#include "src/file_handle.h"

namespace platform::sim::storage {
namespace {

// The access bits that move data. Only these count for locking and for the volume-lock checks on
// opening. DELETE and attribute-only opens do not count.
constexpr std::uint32_t kDataAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE;

// The input is a 64-bit starting cluster. The output holds a 64-bit start, a 64-bit bit count and
// then the bitmap bytes, so 17 bytes is the smallest answer that carries any bitmap.
Win32Error VolumeBitmap(Volume& volume, const std::uint8_t* in, std::uint32_t in_size,
                        std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) {
  if (in == nullptr || in_size < 8) return ERROR_INVALID_PARAMETER;
  if (out == nullptr || out_size < 17) return ERROR_INSUFFICIENT_BUFFER;
  if (Win32Error error = volume.Mount(); error != ERROR_SUCCESS) return error;
  fatfs::VolumeInfo info;
  if (fatfs::GetVolumeInfo(volume.fs.get(), &info) != fatfs::FR_OK) return ERROR_NOT_READY;
  const auto requested = static_cast<std::int64_t>(Get64(in));
  if (requested < 0 || static_cast<std::uint64_t>(requested) >= info.clusterCount)
    return ERROR_INVALID_PARAMETER;
  // The start is rounded down to a multiple of 8 so the bitmap begins on a byte. For example, a
  // request for cluster 13 on a 100-cluster volume starts at 8 and covers 92 bits in 12 bytes.
  const std::uint64_t start = static_cast<std::uint64_t>(requested) & ~std::uint64_t{7};
  const std::uint64_t bits = info.clusterCount - start;
  const std::size_t bytes = static_cast<std::size_t>((bits + 7) / 8);
  Put64(out, start);
  Put64(out + 8, bits);
  const std::size_t room = out_size - 16;
  const std::size_t copied = std::min(bytes, room);
  // Straight into the answer: a large volume's whole map is never built.
  if (fatfs::GetAllocationBitmap(volume.fs.get(), static_cast<std::uint32_t>(start), out + 16, copied) !=
      fatfs::FR_OK)
    return ERROR_NOT_READY;
  returned = static_cast<std::uint32_t>(16 + copied);
  // A short buffer gets as many bytes as fit, and ERROR_MORE_DATA. The header still reports the
  // full bit count, while `returned` covers only what was copied.
  return copied < bytes ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

Win32Error MoveFile(Volume& volume, const std::uint8_t* in, std::uint32_t in_size) {
  if (in == nullptr || in_size < 28) return ERROR_INVALID_PARAMETER;
  // The handle field is pointer-sized but takes the first 8 bytes on either width, so the virtual
  // cluster starts at 8, the target cluster at 16 and the count at 24, for 28 bytes in all.
  const auto value = static_cast<std::uintptr_t>(sizeof(std::uintptr_t) == 8 ? Get64(in) : Get32(in));
  // The handle must be a file handle in the object table. The clusters are then moved by
  // MoveOpenFileClusters on its open file.
  auto handle = LookupObjectAs<platform::detail::FileHandle>(reinterpret_cast<HANDLE>(value));
  if (!handle) return ERROR_INVALID_HANDLE;
  const auto vcn = static_cast<std::int64_t>(Get64(in + 8));
  const auto lcn = static_cast<std::int64_t>(Get64(in + 16));
  const std::uint32_t count = Get32(in + 24);
  if (vcn < 0 || lcn < 0) return ERROR_INVALID_PARAMETER;
  return MoveOpenFileClusters(volume, *handle->object, static_cast<std::uint64_t>(vcn),
                              static_cast<std::uint64_t>(lcn), count);
}

}  // namespace

// Mounts the volume when needed and answers the kit's first data sector. This is the value
// FSCTL_GET_RETRIEVAL_POINTER_BASE reports.
Win32Error FileAreaOffset(Volume& volume, std::uint64_t& sectors) {
  if (Win32Error error = volume.Mount(); error != ERROR_SUCCESS) return error;
  fatfs::VolumeInfo info;
  if (fatfs::GetVolumeInfo(volume.fs.get(), &info) != fatfs::FR_OK) return ERROR_NOT_READY;
  sectors = info.firstDataSector;
  return ERROR_SUCCESS;
}

namespace {

// Controls that any handle of a volume answers (the raw volume and its files).
Win32Error VolumeControl(Volume& volume, std::uint32_t code, const std::uint8_t* in,
                         std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_size,
                         std::uint32_t& returned) {
  switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
      return VolumeDiskExtents(volume, out, out_size, returned);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      // The answer is three 32-bit fields: the device type, the disk number and the partition
      // number.
      if (out == nullptr || out_size < 12) return ERROR_INSUFFICIENT_BUFFER;
      Put32(out, volume.overrides.virtual_device ? kFileDeviceVirtualDisk : FILE_DEVICE_DISK);
      Put32(out + 4, volume.disk->number);
      Put32(out + 8, volume.partition.number);
      returned = 12;
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
      if (out == nullptr || out_size < 144) return ERROR_INSUFFICIENT_BUFFER;
      EncodePartitionInformation(volume.disk->table, volume.partition, out);
      returned = 144;
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      if (out == nullptr || out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
      Put64(out, volume.partition.length);
      returned = 8;
      return ERROR_SUCCESS;
    }
    case FSCTL_GET_RETRIEVAL_POINTER_BASE: {
      // This control is answered only when the description enables it for the volume.
      if (!volume.overrides.retrieval_pointer_base) return ERROR_INVALID_FUNCTION;
      if (out == nullptr || out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
      std::uint64_t sectors = 0;
      if (Win32Error error = FileAreaOffset(volume, sectors); error != ERROR_SUCCESS) return error;
      Put64(out, sectors);
      returned = 8;
      return ERROR_SUCCESS;
    }
    case FSCTL_GET_VOLUME_BITMAP:
      return VolumeBitmap(volume, in, in_size, out, out_size, returned);
    case FSCTL_MOVE_FILE:
      // A write-protected disk is refused before the input is read.
      if (!volume.Writable()) return ERROR_WRITE_PROTECT;
      return MoveFile(volume, in, in_size);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
    case IOCTL_DISK_IS_WRITABLE:
    case IOCTL_STORAGE_QUERY_PROPERTY:
      // Passed down to the disk, as the volume stack does.
      return DiskControl(*volume.disk, code, in, in_size, out, out_size, returned);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Holds an iterator to its own entry in the volume's raw_opens. The iterator stays valid while
// other opens are added and removed, because the entries are in a std::list. The destructor
// closes, and `closed_` keeps the entry from being erased twice.
class RawVolumeFile final : public FileObject, public ControlTarget {
 public:
  RawVolumeFile(std::shared_ptr<Volume> volume, std::list<DeviceOpen>::iterator entry,
                std::uint32_t flags)
      : volume_(std::move(volume)), entry_(entry), flags_(flags) {}
  ~RawVolumeFile() override { Close(); }

  Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done) override {
    done = 0;
    StorageLock lock(StorageMutex());
    if (Win32Error error = CheckTransfer(offset, buffer, size); error != ERROR_SUCCESS) return error;
    // Offsets are relative to the partition. A read at or past the partition's end succeeds with 0
    // bytes. A read that crosses the end is cut short: with a 1 MiB partition, 4096 bytes at 1 MiB
    // − 512 read 512.
    if (offset >= volume_->partition.length) return ERROR_SUCCESS;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, volume_->partition.length - offset));
    if (!volume_->disk->ReadBytes(volume_->partition.offset + offset, buffer, count)) return ERROR_READ_FAULT;
    done = count;
    return ERROR_SUCCESS;
  }

  // Sectors of a volume with a mounted file system are written only while it is locked by
  // this handle or dismounted, as Windows allows.
  Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size,
                     std::uint32_t& done) override {
    done = 0;
    StorageLock lock(StorageMutex());
    if (Win32Error error = CheckTransfer(offset, buffer, size); error != ERROR_SUCCESS) return error;
    if (!volume_->Writable()) return ERROR_WRITE_PROTECT;
    if (size == 0) return ERROR_SUCCESS;
    if (volume_->Online()) return ERROR_ACCESS_DENIED;
    if (volume_->locked_by != nullptr && volume_->locked_by != this) return ERROR_ACCESS_DENIED;
    // Unlike a read, a write that starts past the end fails. A write that crosses the end is still
    // cut short.
    if (offset >= volume_->partition.length) return ERROR_SECTOR_NOT_FOUND;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, volume_->partition.length - offset));
    const std::uint64_t disk_offset = volume_->partition.offset + offset;
    if (!volume_->disk->WriteBytes(disk_offset, buffer, count)) return ERROR_WRITE_FAULT;
    // Marks the volume so the next Mount looks again for a file system, since these sectors may
    // have changed it.
    volume_->recheck = true;
    done = count;
    return ERROR_SUCCESS;
  }

  Win32Error GetSize(std::uint64_t& size) override {
    // A raw volume reports a size of 0. Its length is available through
    // IOCTL_DISK_GET_LENGTH_INFO.
    size = 0;
    return ERROR_SUCCESS;
  }
  Win32Error SetSize(std::uint64_t) override { return ERROR_INVALID_PARAMETER; }
  Win32Error Flush() override {
    // Only counts the flush against the disk.
    CountDiskFlush(volume_->disk->number);
    return ERROR_SUCCESS;
  }

  void Close() noexcept override {
    StorageLock lock(StorageMutex());
    if (closed_) return;
    closed_ = true;
    volume_->raw_opens.erase(entry_);
    // Closing the handle that holds the lock also releases the lock.
    if (volume_->locked_by == this) volume_->locked_by = nullptr;
  }

  Win32Error Control(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size,
                     std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) override {
    StorageLock lock(StorageMutex());
    returned = 0;
    if (volume_->detached) return ERROR_NOT_READY;
    switch (code) {
      case FSCTL_LOCK_VOLUME: {
        // Locking again from the same handle succeeds. The lock is refused while another handle
        // holds it, while any file or directory node is open, or while any other raw open has data
        // access.
        if (volume_->locked_by == this) return ERROR_SUCCESS;
        if (volume_->locked_by != nullptr || !volume_->nodes.empty()) return ERROR_ACCESS_DENIED;
        for (auto it = volume_->raw_opens.begin(); it != volume_->raw_opens.end(); ++it)
          if (it != entry_ && (it->access & kDataAccess)) return ERROR_ACCESS_DENIED;
        // The kit mount is dropped under the lock, so raw writes through this handle cannot race
        // the file system's view.
        volume_->Unmount();
        volume_->locked_by = this;
        return ERROR_SUCCESS;
      }
      case FSCTL_UNLOCK_VOLUME:
        if (volume_->locked_by != this) return ERROR_NOT_LOCKED;
        // Unlocking does not remount. Online() again depends on has_fs and offline, and the next
        // Mount mounts the kit when needed.
        volume_->locked_by = nullptr;
        return ERROR_SUCCESS;
      case FSCTL_DISMOUNT_VOLUME:
        volume_->Unmount();
        // Needs no lock. Only a volume with a recognised file system is marked offline, so the
        // write check in WriteAt sees it as dismounted.
        if (volume_->has_fs) volume_->offline = true;
        return ERROR_SUCCESS;
      default:
        return VolumeControl(*volume_, code, in, in_size, out, out_size, returned);
    }
  }

 private:
  // The offset and size must be whole sectors. With FILE_FLAG_NO_BUFFERING, the buffer address
  // must be sector-aligned too. For example, with 512-byte sectors an offset of 1024 passes and an
  // offset of 1000 fails.
  Win32Error CheckTransfer(std::uint64_t offset, const void* buffer, std::uint32_t size) const {
    if (volume_->detached) return ERROR_NOT_READY;
    const std::uint32_t sector = volume_->SectorSize();
    if (offset % sector != 0 || size % sector != 0) return ERROR_INVALID_PARAMETER;
    if ((flags_ & FILE_FLAG_NO_BUFFERING) && reinterpret_cast<std::uintptr_t>(buffer) % sector != 0)
      return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
  }

  // The shared pointer keeps the Volume alive after it is detached. Transfers and controls then
  // answer ERROR_NOT_READY.
  std::shared_ptr<Volume> volume_;
  std::list<DeviceOpen>::iterator entry_;
  std::uint32_t flags_;
  bool closed_ = false;
};

}  // namespace

// Used by the volume namespace for an open of the bare device root.
Win32Error OpenRawVolume(const std::shared_ptr<Volume>& volume, const OpenParameters& parameters,
                         std::shared_ptr<FileObject>& file) {
  // Only OPEN_EXISTING is accepted. The access is cut down to the data bits and DELETE, so only
  // those bits take part in the sharing check.
  if (volume->detached) return ERROR_FILE_NOT_FOUND;
  if (parameters.disposition != OPEN_EXISTING) return ERROR_ACCESS_DENIED;
  const std::uint32_t access = parameters.access & (kDataAccess | DELETE);
  if ((access & FILE_WRITE_DATA) && !volume->Writable()) return ERROR_WRITE_PROTECT;
  // While a volume is locked, only opens without data access are let in.
  if (volume->locked_by != nullptr && (access & kDataAccess)) return ERROR_ACCESS_DENIED;
  for (const DeviceOpen& open : volume->raw_opens)
    if (SharingConflicts(open.access, open.share, access, parameters.share)) return ERROR_SHARING_VIOLATION;
  // The new entry is appended, and the file is given an iterator to it, which Close erases.
  volume->raw_opens.push_back(DeviceOpen{access, parameters.share});
  file = std::make_shared<RawVolumeFile>(volume, std::prev(volume->raw_opens.end()),
                                         parameters.flags_and_attributes);
  return ERROR_SUCCESS;
}

Win32Error FileVolumeControl(Volume& volume, std::uint32_t code, const std::uint8_t* in,
                             std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_size,
                             std::uint32_t& returned) {
  // The entry point for file handles on the volume. It offers the same controls as VolumeControl,
  // without the raw handle's lock, unlock and dismount.
  return VolumeControl(volume, code, in, in_size, out, out_size, returned);
}

}  // namespace platform::sim::storage
