// "\\.\PhysicalDriveN": raw sectors of a disk image and the disk's I/O controls.

#include <algorithm>
#include <cstring>

#include "platform/io_counters.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "sim/storage/bytes.h"
#include "sim/storage/namespaces.h"
#include "sim/storage/volume_overrides.h"

namespace platform::sim::storage {
namespace {

// Open records only these bits and DELETE from each caller's access mask, so later opens run their
// sharing checks against an open's data and delete rights alone.
constexpr std::uint32_t kDataAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE;

// Fills the 24-byte DISK_GEOMETRY layout with a fixed 255 heads and 63 sectors per track, and
// derives the cylinder count from the image size. For example, 512-byte sectors give 8,225,280
// bytes per cylinder, so a 1,073,741,824-byte disk reports 130 cylinders and the remainder is
// dropped.
void EncodeGeometry(const Disk& disk, std::uint8_t* out) {
  const std::uint32_t bytes_per_sector = disk.spec.logical_sector_size;
  const std::uint64_t per_cylinder = 255ull * 63 * bytes_per_sector;
  Put64(out + 0, disk.size / per_cylinder);
  Put32(out + 8, disk.spec.removable ? RemovableMedia : FixedMedia);
  Put32(out + 12, 255);
  Put32(out + 16, 63);
  Put32(out + 20, bytes_per_sector);
}

// Builds a STORAGE_DEVICE_DESCRIPTOR: a 40-byte header, then the strings, each ending in a zero
// byte, with their start offsets stored in the header. With the default strings, vendor "SIM"
// starts at 40, product at 44, revision at 57, and the total size is 61.
std::vector<std::uint8_t> DeviceDescriptor(const Disk& disk) {
  const DiskSpec& spec = disk.spec;
  std::vector<std::uint8_t> answer(40, 0);
  // Returns the offset where the text starts. Each call grows the vector, so the header is written
  // only after the last append.
  auto append = [&](const std::string& text) -> std::uint32_t {
    const auto at = static_cast<std::uint32_t>(answer.size());
    answer.insert(answer.end(), text.begin(), text.end());
    answer.push_back(0);
    return at;
  };
  const std::uint32_t vendor = append(spec.vendor);
  const std::uint32_t product = append(spec.product);
  const std::uint32_t revision = append(spec.revision);
  // An empty serial is left out and its offset stays 0, which the descriptor layout reads as no
  // serial number.
  const std::uint32_t serial = spec.serial.empty() ? 0 : append(spec.serial);
  Put32(&answer[0], 40);
  // The Size field is the whole descriptor including the strings, so it is written after every
  // string has been appended.
  Put32(&answer[4], static_cast<std::uint32_t>(answer.size()));
  Put8(&answer[8], 0);  // direct-access device
  Put8(&answer[10], spec.removable ? 1 : 0);
  // Byte 11 is CommandQueueing in the Windows layout.
  Put8(&answer[11], 1);
  Put32(&answer[12], vendor);
  Put32(&answer[16], product);
  Put32(&answer[20], revision);
  Put32(&answer[24], serial);
  Put32(&answer[28], spec.bus_type);
  Put32(&answer[32], 0);
  return answer;
}

// Reads PropertyId and QueryType from the first 8 bytes of a STORAGE_PROPERTY_QUERY. It builds the
// whole descriptor, then either only confirms the property exists or copies as much as fits. The
// 8-byte minimum output always holds Version and Size, so a caller with a short buffer still
// learns the full length.
Win32Error QueryProperty(const Disk& disk, const std::uint8_t* in, std::uint32_t in_size,
                         std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) {
  if (in == nullptr || in_size < 8) return ERROR_INVALID_PARAMETER;
  const std::uint32_t property = Get32(in);
  const std::uint32_t query = Get32(in + 4);
  std::vector<std::uint8_t> answer;
  switch (property) {
    case StorageDeviceProperty:
      answer = DeviceDescriptor(disk);
      break;
    case StorageDeviceTrimProperty:
      // kUnsupported makes the property absent, while kDisabled still answers with TrimEnabled set
      // to 0.
      if (disk.spec.trim == TrimSupport::kUnsupported) return ERROR_NOT_SUPPORTED;
      answer.assign(12, 0);
      Put32(&answer[0], 12);
      Put32(&answer[4], 12);
      Put8(&answer[8], disk.spec.trim == TrimSupport::kEnabled ? 1 : 0);
      break;
    case StorageAccessAlignmentProperty:
      // STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR: a cache line of 64 bytes and a cache offset of 0,
      // then the logical and physical sector sizes and the alignment offset from the spec.
      answer.assign(28, 0);
      Put32(&answer[0], 28);
      Put32(&answer[4], 28);
      Put32(&answer[8], 64);
      Put32(&answer[12], 0);
      Put32(&answer[16], disk.spec.logical_sector_size);
      Put32(&answer[20], disk.spec.physical_sector_size);
      Put32(&answer[24], disk.spec.alignment_offset);
      break;
    default:
      return ERROR_NOT_SUPPORTED;
  }
  // An exists query writes nothing and succeeds for any property that got past the switch.
  if (query == PropertyExistsQuery) return ERROR_SUCCESS;
  if (query != PropertyStandardQuery) return ERROR_INVALID_PARAMETER;
  if (out == nullptr || out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
  CopyOut(answer, out, out_size, returned);
  return ERROR_SUCCESS;
}

// A handle on the whole disk. Its entry in disk->opens stays until Close, and later opens check
// their sharing against it.
class DiskFile final : public FileObject, public ControlTarget {
 public:
  DiskFile(std::shared_ptr<Disk> disk, std::list<DeviceOpen>::iterator entry, std::uint32_t flags)
      : disk_(std::move(disk)), entry_(entry), flags_(flags) {}
  ~DiskFile() override { Close(); }

  // Reads are clipped at the end of the image, and a read starting at or past the end succeeds
  // with nothing read. For example, on a 1,048,576-byte disk, 4096 bytes at 1,046,528 returns
  // 2048.
  Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done) override {
    done = 0;
    StorageLock lock(StorageMutex());
    if (Win32Error error = CheckTransfer(offset, buffer, size); error != ERROR_SUCCESS) return error;
    if (offset >= disk_->size) return ERROR_SUCCESS;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, disk_->size - offset));
    if (!disk_->ReadBytes(offset, buffer, count)) return ERROR_READ_FAULT;
    done = count;
    return ERROR_SUCCESS;
  }

  // Unlike reads, a write starting past the end fails unless it is empty. CheckRawDiskWrite runs
  // before any byte is written, and AfterRawWrite runs only once the bytes are on the image.
  Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size,
                     std::uint32_t& done) override {
    done = 0;
    StorageLock lock(StorageMutex());
    if (Win32Error error = CheckTransfer(offset, buffer, size); error != ERROR_SUCCESS) return error;
    if (disk_->spec.write_protected) return ERROR_WRITE_PROTECT;
    if (offset >= disk_->size) return size == 0 ? ERROR_SUCCESS : ERROR_SECTOR_NOT_FOUND;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, disk_->size - offset));
    if (Win32Error error = CheckRawDiskWrite(*disk_, offset, count); error != ERROR_SUCCESS) return error;
    if (!disk_->WriteBytes(offset, buffer, count)) return ERROR_WRITE_FAULT;
    AfterRawWrite(*disk_, offset, count);
    done = count;
    return ERROR_SUCCESS;
  }

  Win32Error GetSize(std::uint64_t& size) override {
    // Callers get a disk's length from IOCTL_DISK_GET_LENGTH_INFO instead.
    size = 0;  // a device has no file size
    return ERROR_SUCCESS;
  }
  Win32Error SetSize(std::uint64_t) override { return ERROR_INVALID_PARAMETER; }
  Win32Error Flush() override {
    // Only counted; nothing is written back here.
    CountDiskFlush(disk_->number);
    return ERROR_SUCCESS;
  }

  // The destructor also calls Close, so closed_ makes sure the list entry is erased exactly once.
  void Close() noexcept override {
    StorageLock lock(StorageMutex());
    if (closed_) return;
    closed_ = true;
    disk_->opens.erase(entry_);
  }

  // The detached check and the control run under the same lock, so a detach cannot slip in between
  // them.
  Win32Error Control(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size,
                     std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) override {
    StorageLock lock(StorageMutex());
    if (disk_->detached) return ERROR_NOT_READY;
    return DiskControl(*disk_, code, in, in_size, out, out_size, returned);
  }

 private:
  // Raw devices transfer whole sectors only, and without buffering the memory must be
  // sector-aligned too.
  Win32Error CheckTransfer(std::uint64_t offset, const void* buffer, std::uint32_t size) const {
    if (disk_->detached) return ERROR_NOT_READY;
    const std::uint32_t sector = disk_->spec.logical_sector_size;
    if (offset % sector != 0 || size % sector != 0) return ERROR_INVALID_PARAMETER;
    if ((flags_ & FILE_FLAG_NO_BUFFERING) && reinterpret_cast<std::uintptr_t>(buffer) % sector != 0)
      return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
  }

  std::shared_ptr<Disk> disk_;
  // Points at this open's record in disk_->opens; std::list iterators stay valid while other opens
  // are added or removed.
  std::list<DeviceOpen>::iterator entry_;
  // The CreateFile flags; only FILE_FLAG_NO_BUFFERING is read here.
  std::uint32_t flags_;
  bool closed_ = false;
};

// Serves only the empty path, which is the disk itself; it refuses every file and folder
// operation.
class DiskNamespace final : public FileNamespace {
 public:
  explicit DiskNamespace(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}

  // Checks in order: detached, path, disposition (only OPEN_EXISTING is allowed), write protection
  // for write access, then sharing against every existing open. Only after all of them pass is the
  // open recorded.
  Win32Error Open(const PathElements& path, const OpenParameters& parameters,
                  std::shared_ptr<FileObject>& file, bool& created) override {
    created = false;
    StorageLock lock(StorageMutex());
    if (disk_->detached) return ERROR_FILE_NOT_FOUND;
    if (!path.empty()) return ERROR_FILE_NOT_FOUND;
    if (parameters.disposition != OPEN_EXISTING) return ERROR_ACCESS_DENIED;
    if ((parameters.access & FILE_WRITE_DATA) && disk_->spec.write_protected)
      return ERROR_WRITE_PROTECT;
    for (const DeviceOpen& open : disk_->opens)
      if (SharingConflicts(open.access, open.share, parameters.access, parameters.share))
        return ERROR_SHARING_VIOLATION;
    disk_->opens.push_back(DeviceOpen{parameters.access & (kDataAccess | DELETE), parameters.share});
    // The handle gets an iterator to the record just pushed, which it erases on Close.
    file = std::make_shared<DiskFile>(disk_, std::prev(disk_->opens.end()), parameters.flags_and_attributes);
    return ERROR_SUCCESS;
  }
  Win32Error GetAttributes(const PathElements&, std::uint32_t&) override { return ERROR_INVALID_PARAMETER; }
  Win32Error SetAttributes(const PathElements&, std::uint32_t) override { return ERROR_INVALID_PARAMETER; }
  Win32Error DeleteFile(const PathElements&) override { return ERROR_ACCESS_DENIED; }
  Win32Error Move(const PathElements&, const PathElements&, std::uint32_t) override { return ERROR_ACCESS_DENIED; }
  Win32Error CreateDirectory(const PathElements&) override { return ERROR_ACCESS_DENIED; }
  Win32Error RemoveDirectory(const PathElements&) override { return ERROR_ACCESS_DENIED; }
  Win32Error ListDirectory(const PathElements&, std::vector<DirectoryEntry>&) override {
    return ERROR_INVALID_FUNCTION;
  }

 private:
  std::shared_ptr<Disk> disk_;
};

}  // namespace

// Copies the smaller of the answer and the buffer, silently cutting the answer short. For example,
// the 64-byte GEOMETRY_EX answer into a 32-byte buffer returns 32.
void CopyOut(const std::vector<std::uint8_t>& answer, std::uint8_t* out, std::uint32_t out_size,
             std::uint32_t& returned) {
  returned = static_cast<std::uint32_t>(std::min<std::size_t>(answer.size(), out_size));
  if (returned != 0) std::memcpy(out, answer.data(), returned);
}

// Writes a 144-byte PARTITION_INFORMATION_EX. GPT names are cut at 36 UTF-16 characters, and
// shorter names keep the zeros from the memset. A style that is neither GPT nor MBR gets only the
// common fields.
void EncodePartitionInformation(const PartitionTable& table, const PartitionRecord& record,
                                std::uint8_t* out) {
  std::memset(out, 0, 144);
  Put32(out + 0, static_cast<std::uint32_t>(table.style));
  Put64(out + 8, record.offset);
  Put64(out + 16, record.length);
  Put32(out + 24, record.number);
  Put8(out + 28, 0);
  if (table.style == TableStyle::kGpt) {
    std::memcpy(out + 32, record.gpt_type.data(), 16);
    std::memcpy(out + 48, record.gpt_id.data(), 16);
    Put64(out + 64, record.gpt_attributes);
    for (std::size_t i = 0; i < record.gpt_name.size() && i < 36; ++i)
      Put16(out + 72 + 2 * i, record.gpt_name[i]);
  } else if (table.style == TableStyle::kMbr) {
    Put8(out + 32, record.mbr_type);
    Put8(out + 33, record.active ? 1 : 0);
    // The MBR RecognizedPartition flag comes from IsVolumePartition.
    Put8(out + 34, IsVolumePartition(table, record) ? 1 : 0);
    Put32(out + 36, record.hidden_sectors);
  }
}

Win32Error DiskControl(Disk& disk, std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size,
                       std::uint8_t* out, std::uint32_t out_size, std::uint32_t& returned) {
  // Reset first, so every error path reports 0 bytes.
  returned = 0;
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
      if (out == nullptr || out_size < 24) return ERROR_INSUFFICIENT_BUFFER;
      EncodeGeometry(disk, out);
      returned = 24;
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      // The 32-byte minimum covers the geometry and the disk size, so a caller that wants only
      // those may pass a short buffer. The partition and detection info at offsets 32 to 63 are
      // then cut off by CopyOut.
      if (out == nullptr || out_size < 32) return ERROR_INSUFFICIENT_BUFFER;
      std::vector<std::uint8_t> answer(64, 0);
      EncodeGeometry(disk, answer.data());
      Put64(&answer[24], disk.size);
      Put32(&answer[32], 24);  // DISK_PARTITION_INFO
      Put32(&answer[36], static_cast<std::uint32_t>(disk.table.style));
      if (disk.table.style == TableStyle::kGpt) {
        std::memcpy(&answer[40], disk.table.disk_guid.data(), 16);
      } else if (disk.table.style == TableStyle::kMbr) {
        Put32(&answer[40], disk.table.mbr_signature);
      }
      Put32(&answer[56], 8);  // DISK_DETECTION_INFO without detection data
      CopyOut(answer, out, out_size, returned);
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      if (out == nullptr || out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
      Put64(out, disk.size);
      returned = 8;
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
      if (out == nullptr || out_size < 144) return ERROR_INSUFFICIENT_BUFFER;
      // Describes the whole disk as one record. Only the length is set here; the other fields keep
      // PartitionRecord's defaults.
      PartitionRecord whole;
      whole.length = disk.size;
      EncodePartitionInformation(disk.table, whole, out);
      returned = 144;
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
      const auto slots = WindowsLayoutSlots(disk);
      // A 48-byte header plus 144 bytes per slot: 4 slots need 624 bytes. A shorter buffer gets
      // nothing rather than a partial layout.
      const std::size_t needed = 48 + 144 * slots.size();
      if (out == nullptr || out_size < needed) return ERROR_INSUFFICIENT_BUFFER;
      std::memset(out, 0, needed);
      Put32(out + 0, static_cast<std::uint32_t>(disk.table.style));
      Put32(out + 4, static_cast<std::uint32_t>(slots.size()));
      if (disk.table.style == TableStyle::kGpt) {
        std::memcpy(out + 8, disk.table.disk_guid.data(), 16);
        Put64(out + 24, disk.table.first_usable);
        Put64(out + 32, disk.table.usable_length);
        Put32(out + 40, disk.table.max_partitions);
      } else if (disk.table.style == TableStyle::kMbr) {
        Put32(out + 8, disk.table.mbr_signature);
      }
      for (std::size_t i = 0; i < slots.size(); ++i)
        EncodePartitionInformation(disk.table, slots[i], out + 48 + 144 * i);
      returned = static_cast<std::uint32_t>(needed);
      return ERROR_SUCCESS;
    }
    case IOCTL_DISK_IS_WRITABLE:
      return disk.spec.write_protected ? ERROR_WRITE_PROTECT : ERROR_SUCCESS;
    case IOCTL_DISK_UPDATE_PROPERTIES: {
      // Finds the disk by pointer identity among the current storage's disks. With no current
      // storage nothing is rescanned, but the call still succeeds.
      if (Storage* storage = CurrentStorage()) {
        for (auto& candidate : storage->disks)
          if (candidate.get() == &disk) RescanDisk(*storage, candidate);
      }
      return ERROR_SUCCESS;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY:
      return QueryProperty(disk, in, in_size, out, out_size, returned);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
      if (out == nullptr || out_size < 12) return ERROR_INSUFFICIENT_BUFFER;
      Put32(out + 0, FILE_DEVICE_DISK);
      Put32(out + 4, disk.number);
      // Partition number 0 stands for the whole disk.
      Put32(out + 8, 0);
      returned = 12;
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

std::shared_ptr<FileNamespace> MakeDiskNamespace(std::shared_ptr<Disk> disk) {
  return std::make_shared<DiskNamespace>(std::move(disk));
}

}  // namespace platform::sim::storage
