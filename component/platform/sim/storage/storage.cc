/*
 * Builds and holds the attached machine's simulated storage: it opens disk images, reads their
 * partition tables, creates a volume for each volume partition, and registers namespace roots for
 * drives, interface paths, volume names and drive letters. AttachStorage decodes the description,
 * detaches the previous storage and installs a fresh one in a single process-wide slot under
 * StorageMutex. DetachLocked unregisters every root and marks disks and volumes detached, so
 * objects still referenced elsewhere refuse further use. Disk writes pass through the power-cut
 * allowance and the I/O counters. Raw writes that overlap a volume drop its mount so the FAT kit
 * rereads it. RescanDisk reconciles volumes after a partition table changes, and
 * PersistMountPoints writes drive letters back to the description.
 */
#include "sim/storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/disk.h"
#include "platform/io_counters.h"
#include "sim/storage/zero_writes.h"
#include "platform/path_resolver.h"
#include "sim/driver/encryption_driver.h"
#include "sim/storage/bytes.h"
#include "sim/storage/namespaces.h"
#include "src/text_conversion.h"

namespace platform::sim::storage {
namespace {

// The one storage of the process. CurrentStorage reads it, AttachStorage replaces it and
// DetachLocked empties it, each shown writer holding StorageMutex.
std::unique_ptr<Storage>& StorageSlot() {
  static auto* slot = new std::unique_ptr<Storage>;  // outlives static destructors
  return *slot;
}

std::u16string DecimalText(std::uint64_t value) { return Widen(std::to_string(value)); }

// Data1 is the disk identity and Data4 holds the offset, low byte first; Data2 and Data3 stay
// zero. Identity 0x12345678 at offset 0x100000 gives {12345678-0000-0000-0000-100000000000}, so
// the same image always yields the same volume name.
GUID DerivedGuid(std::uint32_t identity, std::uint64_t offset) {
  GUID guid{};
  guid.Data1 = identity;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(offset >> (8 * i));
  return guid;
}

std::u16string InterfacePath(const DiskSpec& spec, std::uint32_t number) {
  // Lower-cases letters and digits and turns every other character into '_'. Vendor "Ab Cd"
  // becomes "ab_cd" and product "X-1" becomes "x_1".
  auto token = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      out.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_');
    }
    return out;
  };
  // Without a configured id, one is generated from the disk number padded to six digits: disk 3
  // gives "4&2b3a4c5d&0&000003". Characters not allowed in a path are then replaced by '_'.
  std::string id = spec.interface_id;
  if (id.empty()) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "4&2b3a4c5d&0&%06u", number);
    id = buffer;
  }
  for (char& c : id)
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      c = '_';
  return Widen("\\\\?\\scsi#disk&ven_" + token(spec.vendor) + "&prod_" + token(spec.product) + "#" +
               id + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

// Opens the images and decodes every disk; for validation the images are opened
// read-only and the volumes are not mounted.
std::string Build(const std::vector<DiskSpec>& specs, bool read_only, Storage& storage) {
  // The disk number is the position in the description and also names the field in error messages.
  std::uint32_t number = 0;
  for (const DiskSpec& spec : specs) {
    const std::string field = std::string(kDisksSection) + "[" + std::to_string(number) + "]";
    auto disk = std::make_shared<Disk>();
    disk->number = number;
    disk->spec = spec;
    // When a read-write open fails with EACCES or EROFS, the image is reopened read-only and the
    // disk is marked write-protected, so an unwritable image still attaches.
    disk->fd = ::open(spec.image.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (disk->fd < 0 && !read_only && (errno == EACCES || errno == EROFS)) {
      disk->fd = ::open(spec.image.c_str(), O_RDONLY | O_CLOEXEC);
      disk->spec.write_protected = true;
    }
    if (disk->fd < 0) return field + ".image: cannot open '" + spec.image_field + "'";
    struct stat status {};
    if (::fstat(disk->fd, &status) != 0 || !S_ISREG(status.st_mode))
      return field + ".image: '" + spec.image_field + "' is not a regular file";
    disk->size = static_cast<std::uint64_t>(status.st_size);
    // With 512-byte sectors, a 1048576-byte image passes, while a 1000-byte or empty image is
    // rejected.
    if (disk->size == 0 || disk->size % spec.logical_sector_size != 0)
      return field + ".image: size " + std::to_string(disk->size) +
             " is not a positive multiple of logical_sector_size";
    const std::uint32_t sector = spec.logical_sector_size;
    Disk* raw = disk.get();
    disk->table = ReadPartitionTable(
        [raw, sector](std::uint64_t lba, std::uint32_t count, std::vector<std::uint8_t>& out) {
          // The bound is written as count > Sectors - lba so that lba + count cannot overflow; a
          // read reaching past the image fails instead of returning short.
          if (lba >= raw->Sectors() || count > raw->Sectors() - lba) return false;
          out.resize(std::size_t(count) * sector);
          return raw->ReadBytes(lba * sector, out.data(), out.size());
        },
        sector, disk->Sectors());
    disk->interface_path = InterfacePath(spec, number);

    // Every configured volume must name an existing volume partition, and no partition may be
    // named twice. This is checked before any volume is built.
    std::set<std::uint32_t> named;
    for (std::size_t v = 0; v < spec.volumes.size(); ++v) {
      const VolumeSpec& volume_spec = spec.volumes[v];
      bool found = false;
      for (const PartitionRecord& record : disk->table.UsedPartitions())
        if (record.number == volume_spec.partition && IsVolumePartition(disk->table, record)) found = true;
      const std::string where = field + ".volumes[" + std::to_string(v) + "].partition";
      if (!found)
        return where + ": the image has no volume partition " + std::to_string(volume_spec.partition);
      if (!named.insert(volume_spec.partition).second)
        return where + ": partition " + std::to_string(volume_spec.partition) + " is named twice";
    }

    // A volume is made for every volume partition, named in the description or not; the
    // description only adds letters, overrides and an explicit GUID.
    for (const PartitionRecord& record : disk->table.UsedPartitions()) {
      if (!IsVolumePartition(disk->table, record)) continue;
      auto volume = std::make_shared<Volume>();
      volume->disk = disk;
      volume->partition = record;
      volume->guid = DerivedGuid(disk->table.Identity(), record.offset);
      for (const VolumeSpec& volume_spec : spec.volumes) {
        if (volume_spec.partition != record.number) continue;
        volume->letters = volume_spec.drive_letters;
        volume->overrides = volume_spec;
        if (volume_spec.guid)
          ParseGuidText(*volume_spec.guid, volume->guid.Data1, volume->guid.Data2,
                        volume->guid.Data3, volume->guid.Data4);
      }
      volume->name = u"\\\\?\\Volume" + Widen(GuidText(volume->guid));
      // Shared by all disks of this storage, so HarddiskVolume numbers follow disk order, then
      // table order.
      volume->harddisk_volume = storage.next_harddisk_volume++;
      // A damaged file system is no error: the volume is there, without files.
      volume->recheck = true;
      // Validation only checks the description against the images: whether a volume holds
      // a file system is found when the machine attaches, so the FAT is not read twice.
      if (!read_only) volume->Recognize();
      storage.volumes.push_back(volume);
    }
    storage.disks.push_back(disk);
    ++number;
  }
  // An empty string means success. On error the partly filled `storage` is left to the caller,
  // which unmounts or detaches its volumes.
  return {};
}

// Keeps the root in `roots` so DetachLocked, RemoveDriveLetter and RescanDisk can unregister it
// later.
void Register(std::vector<std::u16string>& roots, const std::u16string& root,
              std::shared_ptr<FileNamespace> owner) {
  RegisterNamespace(root, std::move(owner));
  roots.push_back(root);
}

// Runs with StorageMutex held. Roots are unregistered first, then volumes are unmounted (closing
// open files), then everything is marked detached so Mount on a held volume returns
// ERROR_NOT_READY.
void DetachLocked() {
  std::unique_ptr<Storage>& slot = StorageSlot();
  if (!slot) return;
  for (const std::u16string& root : slot->disk_roots) RegisterNamespace(root, nullptr);
  for (auto& volume : slot->volumes) {
    for (const std::u16string& root : volume->roots) RegisterNamespace(root, nullptr);
    volume->Unmount();
    volume->detached = true;
  }
  for (auto& disk : slot->disks) disk->detached = true;
  slot.reset();
}

// Three device roots share one namespace object. The letters are copied and cleared because
// AddDriveLetter appends each one back, which would otherwise duplicate them.
void RegisterVolume(Storage& storage, const std::shared_ptr<Volume>& volume) {
  auto device = MakeVolumeNamespace(volume, true);
  Register(volume->roots, volume->name, device);
  Register(volume->roots, u"\\\\.\\HarddiskVolume" + DecimalText(volume->harddisk_volume), device);
  Register(volume->roots,
           u"\\\\.\\Harddisk" + DecimalText(volume->disk->number) + u"Partition" +
               DecimalText(volume->partition.number),
           device);
  const std::vector<char16_t> letters = volume->letters;
  volume->letters.clear();
  for (char16_t letter : letters) AddDriveLetter(storage, volume, letter);
}

}  // namespace

// Heap-allocated and never freed, like the slot. Being recursive, it may be locked again by the
// thread that already holds it.
std::recursive_mutex& StorageMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

fatfs::Kit& SharedKit() {
  // One kit shared by every mount, passed to each f_mount call.
  static auto* kit = new fatfs::Kit(4096);
  return *kit;
}

Storage* CurrentStorage() { return StorageSlot().get(); }

// Loading the machine is a side effect of AcquireMachine; its result is not kept.
void EnsureMachineLoaded() { (void)AcquireMachine(); }

std::string GuidText(const GUID& guid) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return buffer;
}

// Maps each char to one UTF-16 unit, which is correct only for ASCII text.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

Disk::~Disk() {
  if (fd >= 0) ::close(fd);
}

// pread may return fewer bytes than asked, so it loops. EINTR is retried, while end of file or an
// error returns false. Reads are counted only after the whole count has arrived.
bool Disk::ReadBytes(std::uint64_t offset, void* buffer, std::size_t count) const {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  CountDiskRead(number, count);
  return true;
}

namespace {
bool WriteAll(int fd, const char* bytes, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

// PowerCutAllowance says how many bytes land and whether the process ends afterwards. Without a
// cut, an all-zero buffer on a writable disk goes through ForStoredParts. If that path fails, a
// plain write of `landed` bytes follows. With a cut the zero path is skipped, so the partial
// length holds. The write is counted before CutPower, so the final write is included.
bool Disk::WriteBytes(std::uint64_t offset, const void* buffer, std::size_t count) const {
  // A simulated power cut may end the process after this write, which then lands in part.
  bool cut = false;
  const std::size_t landed = PowerCutAllowance(count, cut);
  const auto* bytes = static_cast<const char*>(buffer);
  const bool zeros = !cut && !spec.write_protected && AllZero(buffer, count);
  const bool written =
      (zeros && ForStoredParts(fd, offset, count,
                               [&](std::uint64_t at, std::size_t n) { return WriteAll(fd, bytes + (at - offset), n, at); })) ||
      WriteAll(fd, bytes, landed, offset);
  if (written) CountDiskWrite(number, landed);
  if (cut) CutPower();
  return written;
}

Volume::~Volume() { Unmount(); }

namespace {
// The device spans only this partition's bytes of the image, read-only when the disk is
// write-protected.
std::unique_ptr<fatfs::HostImageDevice> OpenVolumeDevice(const Disk& disk, const PartitionRecord& partition) {
  fatfs::HostImageDevice::Options options;
  options.sectorSize = disk.spec.logical_sector_size;
  options.byteOffset = partition.offset;
  options.byteLength = partition.length;
  options.readOnly = disk.spec.write_protected;
  options.syncToHost = false;
  return fatfs::HostImageDevice::Open(disk.spec.image.string(), options);
}
}  // namespace

// The probe goes through a counting device, so its reads show up in the disk's I/O counters.
void Volume::Recognize() {
  auto probe = OpenVolumeDevice(*disk, partition);
  if (probe) {
    CountingBlockDevice counted_probe(probe->table(), disk->number);
    has_fs = fatfs::ProbeVolume(counted_probe.table()) == fatfs::FR_OK;
  } else {
    has_fs = false;
  }
  // As after a mount attempt: a volume without a file system is not looked at again until
  // raw writes change it.
  recheck = has_fs;
}

// Checks run in order: detached, then locked by another holder, then known to have no file system
// with no recheck pending (no image access at all). `offline` is cleared even when already
// mounted.
Win32Error Volume::Mount() {
  if (detached) return ERROR_NOT_READY;
  if (locked_by != nullptr) return ERROR_ACCESS_DENIED;
  if (!has_fs && !recheck) return ERROR_UNRECOGNIZED_VOLUME;
  offline = false;
  if (fs && fatfs::IsMounted(fs.get())) return ERROR_SUCCESS;
  // Both flags are cleared before the attempt, so a failed mount leaves the state that makes the
  // next Mount fail fast until AfterRawWrite sets recheck.
  recheck = false;
  has_fs = false;
  device = OpenVolumeDevice(*disk, partition);
  if (!device) return ERROR_NOT_READY;
  counted = std::make_unique<CountingBlockDevice>(device->table(), disk->number);
  fs = std::make_unique<fatfs::FATFS>();
  if (fatfs::f_mount(fs.get(), counted->table(), {true, &SharedKit()}) != fatfs::FR_OK) {
    // Torn down from the outside in: fs uses `counted`, which wraps `device`.
    fs.reset();
    counted.reset();
    device.reset();
    return ERROR_UNRECOGNIZED_VOLUME;
  }
  has_fs = true;
  return ERROR_SUCCESS;
}

// Open files are closed and every node is marked stale so holders of a node see the loss. The file
// system is unmounted before the devices it reads through are released.
void Volume::Unmount() {
  for (auto& [key, node] : nodes) {
    if (node->fil_open) {
      fatfs::f_close(&node->fil);
      node->fil_open = false;
    }
    node->stale = true;
  }
  nodes.clear();
  if (fs) fatfs::f_umount(fs.get());
  fs.reset();
  counted.reset();
  device.reset();
}

// Accepts "X:" and "\\.\X:" in any case through the letters map; "\\.\d:" becomes "\\.\D:", six
// units long, letter D. Other roots are compared with each volume's registered roots, ignoring
// case.
std::shared_ptr<Volume> VolumeForRoot(const std::u16string& root) {
  Storage* storage = CurrentStorage();
  if (storage == nullptr) return nullptr;
  std::u16string upper = root;
  for (char16_t& c : upper) c = detail::AsciiUpper(c);
  if (upper.size() == 2 && upper[1] == u':') {
    auto it = storage->letters.find(upper[0]);
    return it == storage->letters.end() ? nullptr : it->second;
  }
  if (upper.size() == 6 && upper.rfind(u"\\\\.\\", 0) == 0 && upper[5] == u':') {
    auto it = storage->letters.find(upper[4]);
    return it == storage->letters.end() ? nullptr : it->second;
  }
  for (auto& volume : storage->volumes)
    for (const std::u16string& known : volume->roots)
      if (detail::EqualsIgnoreCase(known, root)) return volume;
  return nullptr;
}

// Matches "\\.\PhysicalDriveN" or the disk's interface path, ignoring case.
std::shared_ptr<Disk> DiskForRoot(const std::u16string& root) {
  Storage* storage = CurrentStorage();
  if (storage == nullptr) return nullptr;
  for (auto& disk : storage->disks) {
    if (detail::EqualsIgnoreCase(root, u"\\\\.\\PhysicalDrive" + DecimalText(disk->number)) ||
        detail::EqualsIgnoreCase(root, disk->interface_path))
      return disk;
  }
  return nullptr;
}

// Applies only when the disk has raw_write_protection, and a zero-size write always passes. The
// overlap test is half-open: for a partition at 1048576 of length 1048576, a 512-byte write at
// 2097152 passes, but 1024 bytes at 2096640 is denied.
Win32Error CheckRawDiskWrite(Disk& disk, std::uint64_t offset, std::uint64_t size) {
  if (!disk.spec.raw_write_protection || size == 0) return ERROR_SUCCESS;
  Storage* storage = CurrentStorage();
  if (storage == nullptr) return ERROR_SUCCESS;
  for (auto& volume : storage->volumes) {
    if (volume->disk.get() != &disk || !volume->Online()) continue;
    const std::uint64_t start = volume->partition.offset;
    const std::uint64_t end = start + volume->partition.length;
    if (offset < end && offset + size > start) return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Unlike the check above, this ignores whether the volume is online. Any overlapping volume
// without open nodes loses its mount.
void AfterRawWrite(Disk& disk, std::uint64_t offset, std::uint64_t size) {
  Storage* storage = CurrentStorage();
  if (storage == nullptr) return;
  for (auto& volume : storage->volumes) {
    if (volume->disk.get() != &disk) continue;
    const std::uint64_t start = volume->partition.offset;
    const std::uint64_t end = start + volume->partition.length;
    // The kit holds the FAT in memory: drop the mount so the next use reads what is on
    // the disk now. Open files keep the old view until they are closed.
    if (offset < end && offset + size > start && volume->nodes.empty()) {
      volume->Unmount();
      // recheck makes the next Mount probe the image again even if no file system was found
      // before.
      volume->recheck = true;
    }
  }
}

// Registers two roots: "X:" and the device form "\\.\X:", the latter made with the same flag as
// the volume's other device roots.
void AddDriveLetter(Storage& storage, const std::shared_ptr<Volume>& volume, char16_t letter) {
  storage.letters[letter] = volume;
  volume->letters.push_back(letter);
  const std::u16string drive{letter, u':'};
  Register(volume->roots, drive, MakeVolumeNamespace(volume, false));
  Register(volume->roots, u"\\\\.\\" + drive, MakeVolumeNamespace(volume, true));
}

// An unassigned letter is a no-op. Otherwise the letter is removed from the map, the volume's
// letter list, the namespace table and the volume's roots.
void RemoveDriveLetter(Storage& storage, char16_t letter) {
  auto it = storage.letters.find(letter);
  if (it == storage.letters.end()) return;
  auto volume = it->second;
  storage.letters.erase(it);
  std::erase(volume->letters, letter);
  const std::u16string drive{letter, u':'};
  for (const std::u16string& root : {drive, u"\\\\.\\" + drive}) {
    RegisterNamespace(root, nullptr);
    std::erase_if(volume->roots, [&](const std::u16string& r) { return detail::EqualsIgnoreCase(r, root); });
  }
}

// The i-th child of the disks section is paired with storage.disks[i]; children beyond the disk
// count are left alone. Only volumes with letters or an explicit GUID get an entry.
std::string PersistMountPoints(Machine& machine, Storage& storage) {
  Description& tree = machine.Tree();
  auto section = tree.get_child_optional(kDisksSection);
  if (!section) return "no disks section";
  std::size_t index = 0;
  for (auto& [key, disk_node] : *section) {
    if (index >= storage.disks.size()) break;
    const auto& disk = storage.disks[index++];
    Description volumes;
    for (const auto& volume : storage.volumes) {
      if (volume->disk != disk) continue;
      const VolumeSpec* old = nullptr;
      for (const VolumeSpec& spec : disk->spec.volumes)
        if (spec.partition == volume->partition.number) old = &spec;
      if (volume->letters.empty() && (old == nullptr || !old->guid)) continue;
      Description entry;
      entry.put("partition", volume->partition.number);
      Description points;
      for (char16_t letter : volume->letters) {
        Description point;
        // Each letter is stored as "X:\".
        point.put_value(std::string(1, static_cast<char>(letter)) + ":\\");
        points.push_back({"", point});
      }
      entry.add_child("mount_points", points);
      if (old != nullptr && old->guid) entry.put("guid", *old->guid);
      volumes.push_back({"", entry});
    }
    // The old volumes array is replaced wholesale, so fields other than partition, mount_points
    // and guid are dropped from it.
    disk_node.erase("volumes");
    disk_node.add_child("volumes", volumes);
  }
  std::string error;
  // Returns the save error text, or an empty string on success.
  return machine.Save(&error) ? std::string() : error;
}

// Rereads the table from the image through the same bounded reader as Build.
void RescanDisk(Storage& storage, const std::shared_ptr<Disk>& disk) {
  const std::uint32_t sector = disk->spec.logical_sector_size;
  Disk* raw = disk.get();
  disk->table = ReadPartitionTable(
      [raw, sector](std::uint64_t lba, std::uint32_t count, std::vector<std::uint8_t>& out) {
        if (lba >= raw->Sectors() || count > raw->Sectors() - lba) return false;
        out.resize(std::size_t(count) * sector);
        return raw->ReadBytes(lba * sector, out.data(), out.size());
      },
      sector, disk->Sectors());
  std::vector<std::shared_ptr<Volume>> kept;
  std::vector<PartitionRecord> fresh;
  for (const PartitionRecord& record : disk->table.UsedPartitions()) {
    if (!IsVolumePartition(disk->table, record)) continue;
    bool matched = false;
    for (auto& volume : storage.volumes) {
      // A volume survives only if its partition's offset and length match exactly; its record is
      // refreshed, so a renumbered partition keeps its volume.
      if (volume->disk == disk && volume->partition.offset == record.offset &&
          volume->partition.length == record.length) {
        volume->partition = record;
        matched = true;
      }
    }
    if (!matched) fresh.push_back(record);
  }
  // Volumes whose partition is gone leave the machine.
  std::vector<std::shared_ptr<Volume>> remaining;
  for (auto& volume : storage.volumes) {
    // Volumes of other disks are always kept.
    bool alive = volume->disk != disk;
    for (const PartitionRecord& record : disk->table.UsedPartitions())
      if (volume->disk == disk && IsVolumePartition(disk->table, record) &&
          volume->partition.offset == record.offset && volume->partition.length == record.length)
        alive = true;
    if (alive) {
      remaining.push_back(volume);
      continue;
    }
    // Iterates over a copy because RemoveDriveLetter erases from volume->letters.
    for (char16_t letter : std::vector<char16_t>(volume->letters)) RemoveDriveLetter(storage, letter);
    for (const std::u16string& root : volume->roots) RegisterNamespace(root, nullptr);
    volume->Unmount();
    volume->detached = true;
  }
  storage.volumes = std::move(remaining);
  for (const PartitionRecord& record : fresh) {
    auto volume = std::make_shared<Volume>();
    volume->disk = disk;
    volume->partition = record;
    volume->guid = DerivedGuid(disk->table.Identity(), record.offset);
    volume->name = u"\\\\?\\Volume" + Widen(GuidText(volume->guid));
    // New volumes get a derived GUID only (no description entry applies) and continue the
    // HarddiskVolume numbering.
    volume->harddisk_volume = storage.next_harddisk_volume++;
    volume->recheck = true;
    // The mount result is ignored: a volume without a file system is still registered.
    volume->Mount();
    storage.volumes.push_back(volume);
    RegisterVolume(storage, volume);
  }
  // Restores the order disk number, then partition offset; stable, so equal keys keep their order.
  std::stable_sort(storage.volumes.begin(), storage.volumes.end(), [](const auto& a, const auto& b) {
    return a->disk->number != b->disk->number ? a->disk->number < b->disk->number
                                              : a->partition.offset < b->partition.offset;
  });
}

}  // namespace platform::sim::storage

namespace platform::sim {

// Validation builds into a scratch storage opened read-only and without file system probing.
// Nothing is registered or installed, and the images close when the scratch storage goes away.
std::string ValidateDisksSection(const Description& description, const std::filesystem::path& folder) {
  std::vector<storage::DiskSpec> specs;
  if (std::string error = storage::DecodeDisks(description, folder, specs); !error.empty()) return error;
  storage::StorageLock lock(storage::StorageMutex());
  storage::Storage scratch;
  std::string error = storage::Build(specs, true, scratch);
  // Marked detached so any volume still referenced refuses to mount.
  for (auto& volume : scratch.volumes) volume->detached = true;
  return error;
}

std::string AttachStorage(Machine& machine) {
  // The power cut is armed first, taking its request out of the description before any disk is
  // opened.
  if (std::string error = storage::ArmPowerCut(machine); !error.empty()) return error;
  std::vector<storage::DiskSpec> specs;
  if (std::string error = storage::DecodeDisks(machine.Tree(), machine.Folder(), specs); !error.empty())
    return error;
  storage::StorageLock lock(storage::StorageMutex());
  // The old storage is gone before the build, so a failed build leaves the machine with no
  // storage.
  storage::DetachLocked();
  auto fresh = std::make_unique<storage::Storage>();
  fresh->folder = machine.Folder();
  if (std::string error = storage::Build(specs, false, *fresh); !error.empty()) {
    for (auto& volume : fresh->volumes) volume->Unmount();
    return error;
  }
  for (auto& disk : fresh->disks) {
    auto owner = storage::MakeDiskNamespace(disk);
    storage::Register(fresh->disk_roots, u"\\\\.\\PhysicalDrive" + storage::DecimalText(disk->number), owner);
    storage::Register(fresh->disk_roots, disk->interface_path, owner);
  }
  // Volume roots and letters are registered only after every disk built successfully.
  for (auto& volume : fresh->volumes) storage::RegisterVolume(*fresh, volume);
  storage::AttachEncryptionDriver(machine.Tree(), *fresh);
  // Installed last, so CurrentStorage never returns a half-registered storage.
  storage::StorageSlot() = std::move(fresh);
  return {};
}

void DetachStorage() {
  storage::StorageLock lock(storage::StorageMutex());
  storage::DetachLocked();
}

// Gives the text of the GUID a volume without an explicit GUID would get.
std::string DeriveVolumeGuid(std::uint32_t disk_identity, std::uint64_t partition_offset) {
  return storage::GuidText(storage::DerivedGuid(disk_identity, partition_offset));
}

}  // namespace platform::sim
