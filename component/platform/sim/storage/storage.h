#pragma once
// The attached machine's disks and volumes and the one lock that guards them. Every
// object of the storage side (namespaces, open devices and files) works under
// StorageMutex(); the FAT kit's own locks nest inside it.

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/fatfs/fat_kit.h"
#include "platform/fatfs/host_image_device.h"
#include "platform/file_namespace.h"
#include "sim/storage/disk_description.h"
#include "sim/storage/partition_table.h"
#include "sim/storage/power_cut.h"

namespace platform::sim::storage {

std::recursive_mutex& StorageMutex();
using StorageLock = std::lock_guard<std::recursive_mutex>;

// One open of a device, for sharing and lock decisions.
struct DeviceOpen {
  std::uint32_t access = 0;
  std::uint32_t share = 0;
};

struct Disk {
  ~Disk();
  std::uint32_t number = 0;
  DiskSpec spec;
  int fd = -1;
  std::uint64_t size = 0;  // bytes
  PartitionTable table;
  std::u16string interface_path;  // "\\?\scsi#disk&...#{53f56307-...}"
  std::list<DeviceOpen> opens;
  bool detached = false;

  std::uint64_t Sectors() const { return size / spec.logical_sector_size; }
  bool ReadBytes(std::uint64_t offset, void* buffer, std::size_t size) const;
  bool WriteBytes(std::uint64_t offset, const void* buffer, std::size_t size) const;
};

// One open file or directory of a volume: all handles of the file share it (and its one
// FAT kit file object), so sharing rules and delete-pending state live here.
struct FileOpen {
  std::uint32_t access = 0;
  std::uint32_t share = 0;
  bool delete_on_close = false;
};
struct OpenNode {
  PathElements path;
  bool directory = false;
  bool fil_open = false;
  fatfs::FIL fil{};
  std::list<FileOpen> opens;
  bool delete_pending = false;
  bool stale = false;  // the volume was dismounted under it
};

struct Volume {
  ~Volume();
  std::shared_ptr<Disk> disk;
  PartitionRecord partition;
  GUID guid{};
  std::u16string name;  // "\\?\Volume{...}" without the trailing backslash
  std::uint32_t harddisk_volume = 0;
  std::vector<char16_t> letters;
  bool has_fs = false;   // a FAT file system was recognised at the last mount attempt
  bool recheck = false;  // raw writes changed the volume: the next mount looks again
  std::unique_ptr<fatfs::HostImageDevice> device;
  std::unique_ptr<CountingBlockDevice> counted;  // the device as the kit sees it
  std::unique_ptr<fatfs::FATFS> fs;
  std::map<std::u16string, std::shared_ptr<OpenNode>> nodes;  // key: upper-case path
  std::list<DeviceOpen> raw_opens;
  const void* locked_by = nullptr;
  bool offline = false;  // dismounted explicitly and not used since
  bool detached = false;
  std::vector<std::u16string> roots;  // namespace roots registered for it
  VolumeSpec overrides;               // the description's entry for it (Windows' view)

  std::uint32_t SectorSize() const { return disk->spec.logical_sector_size; }
  bool Writable() const { return !disk->spec.write_protected; }
  // Mounts the FAT kit when needed: ERROR_ACCESS_DENIED while locked,
  // ERROR_UNRECOGNIZED_VOLUME without a sound FAT file system.
  Win32Error Mount();
  // Whether the volume holds a FAT file system, found from its boot sector without reading
  // the FAT: the first use mounts it (a large volume's FAT is read only when needed).
  void Recognize();
  // Closes every open file's kit object, marks the nodes stale and drops the kit mount.
  void Unmount();
  bool Online() const { return has_fs && !offline && locked_by == nullptr && !detached; }
};

struct Storage {
  std::filesystem::path folder;
  std::vector<std::shared_ptr<Disk>> disks;
  std::vector<std::shared_ptr<Volume>> volumes;  // disk order, then partition order
  std::map<char16_t, std::shared_ptr<Volume>> letters;
  std::vector<std::u16string> disk_roots;
  std::uint32_t next_harddisk_volume = 1;
};

// The attached storage, or null. Call with StorageMutex() held.
Storage* CurrentStorage();
// Makes sure a machine named by the environment is loaded (and so attached); call without
// StorageMutex() held.
void EnsureMachineLoaded();

fatfs::Kit& SharedKit();

std::string GuidText(const GUID& guid);  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case
std::u16string Widen(const std::string& ascii);

// The volume whose root a parsed path names ("C:", "\\?\Volume{...}", "\\.\C:", ...).
std::shared_ptr<Volume> VolumeForRoot(const std::u16string& root);
std::shared_ptr<Disk> DiskForRoot(const std::u16string& root);

// Raw writes through a disk handle may not touch an online volume unless the description
// turns that protection off. Afterwards the FAT kit re-reads what was written.
Win32Error CheckRawDiskWrite(Disk& disk, std::uint64_t offset, std::uint64_t size);
void AfterRawWrite(Disk& disk, std::uint64_t offset, std::uint64_t size);

// Installs or removes a drive letter (namespaces "X:" and "\\.\X:").
void AddDriveLetter(Storage& storage, const std::shared_ptr<Volume>& volume, char16_t letter);
void RemoveDriveLetter(Storage& storage, char16_t letter);
// Writes the volumes' drive letters back into the description and saves it. Call with the
// machine held (AcquireMachine) before StorageMutex().
std::string PersistMountPoints(Machine& machine, Storage& storage);

// Re-reads a disk's partition table; volumes whose extent is unchanged stay.
void RescanDisk(Storage& storage, const std::shared_ptr<Disk>& disk);

}  // namespace platform::sim::storage
