// The Win32 volume calls over the attached machine's volumes.

#include "platform/volume.h"

#include <cstring>

#include "platform/error.h"
#include "platform/kernel_object.h"
#include "platform/path_resolver.h"
#include "sim/storage/namespaces.h"
#include "src/text_conversion.h"

namespace platform {
namespace {

using sim::storage::StorageLock;
using sim::storage::StorageMutex;
using sim::storage::Volume;

// Sets the thread's last error and answers false, so the bool calls below can fail in one
// statement with `return Fail(...)`.
bool Fail(Win32Error error) {
  SetLastError(error);
  return false;
}

// The list of volume names is taken once, when FindFirstVolumeW runs, so volumes that appear or
// vanish later are not seen by the search. `next` is the index of the name the next
// FindNextVolumeW hands out.
class VolumeSearch final : public KernelObject {
 public:
  std::vector<std::u16string> names;
  std::size_t next = 0;
};

// Each name gets a trailing backslash because Volume::name is stored without one. The order is
// that of storage->volumes. The list is empty when no storage is attached.
std::vector<std::u16string> VolumeNames() {
  std::vector<std::u16string> names;
  if (auto* storage = sim::storage::CurrentStorage())
    for (const auto& volume : storage->volumes) names.push_back(volume->name + u"\\");
  return names;
}

// Copies a NUL-terminated text; false (ERROR_FILENAME_EXCED_RANGE) when it does not fit.
bool CopyName(const std::u16string& text, char16_t* buffer, std::uint32_t length) {
  // `length` counts the terminator, so a text of n characters needs a length of at least n + 1.
  // For example, "C:\" (3 characters) needs 4. A null buffer fails with the same error.
  if (buffer == nullptr || length <= text.size()) return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return true;
}

// The volume a root path ("C:\", "\\?\Volume{...}\", a folder on a volume) lies on.
Win32Error VolumeOfPath(const char16_t* path, std::shared_ptr<Volume>& volume, ParsedPath* parsed_out = nullptr) {
  ParsedPath parsed;
  const std::u16string text = path == nullptr ? u"." : std::u16string(path);
  if (Win32Error error = ParseWindowsPath(text, parsed); error != ERROR_SUCCESS) return error;
  volume = sim::storage::VolumeForRoot(parsed.root);
  if (!volume) return parsed.root.size() == 2 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (parsed_out != nullptr) *parsed_out = parsed;
  return ERROR_SUCCESS;
}

// Either separator counts. A null or empty path answers false.
bool EndsWithSeparator(const char16_t* path) {
  if (path == nullptr) return false;
  const std::u16string text(path);
  return !text.empty() && (text.back() == u'\\' || text.back() == u'/');
}

}  // namespace

HANDLE FindFirstVolumeW(char16_t* volume_name, std::uint32_t buffer_length) {
  // Loads the machine before taking the storage lock, as EnsureMachineLoaded requires.
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  auto search = std::make_shared<VolumeSearch>();
  search->names = VolumeNames();
  if (search->names.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // The first name is copied before a handle exists, so a buffer that is too small leaves no
  // search handle to close.
  if (!CopyName(search->names[0], volume_name, buffer_length)) return INVALID_HANDLE_VALUE;
  search->next = 1;
  HANDLE handle = InsertObject(search);
  if (handle == nullptr) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool FindNextVolumeW(HANDLE find_volume, char16_t* volume_name, std::uint32_t buffer_length) {
  // Takes no storage lock, because it reads only the search's own snapshot of names.
  auto search = LookupObjectAs<VolumeSearch>(find_volume);
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (search->next >= search->names.size()) return Fail(ERROR_NO_MORE_FILES);
  // A failed copy leaves `next` unchanged, so the caller can retry the same name with a larger
  // buffer.
  if (!CopyName(search->names[search->next], volume_name, buffer_length)) return false;
  ++search->next;
  return true;
}

bool FindVolumeClose(HANDLE find_volume) {
  // Handles of other kinds are refused here rather than closed by CloseHandle.
  if (!LookupObjectAs<VolumeSearch>(find_volume)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(find_volume);
}

bool GetVolumeInformationW(const char16_t* root_path_name, char16_t* volume_name_buffer,
                           std::uint32_t volume_name_size, std::uint32_t* volume_serial_number,
                           std::uint32_t* maximum_component_length,
                           std::uint32_t* file_system_flags, char16_t* file_system_name_buffer,
                           std::uint32_t file_system_name_size) {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  std::shared_ptr<Volume> volume;
  if (Win32Error error = VolumeOfPath(root_path_name, volume); error != ERROR_SUCCESS) return Fail(error);
  // When Mount fails but the description names a file system, the label, serial number and type
  // below come from this default-constructed info.
  fatfs::VolumeInfo info;
  // A file system named by the description answers even where the kit recognises none.
  if (Win32Error error = volume->Mount(); error != ERROR_SUCCESS) {
    if (!volume->overrides.file_system) return Fail(error);
  } else if (fatfs::GetVolumeInfo(volume->fs.get(), &info) != fatfs::FR_OK) {
    return Fail(ERROR_NOT_READY);
  }
  // FAT labels are padded with spaces. "NO NAME" is FAT's placeholder for a volume without a
  // label, so it is reported as an empty name.
  std::string label(info.label);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  if (label == "NO NAME") label.clear();
  const std::u16string name = sim::storage::Widen(label);
  // The description's file system name wins. Otherwise a FAT32 volume reads "FAT32" and any other
  // FAT type reads "FAT".
  const std::u16string file_system = volume->overrides.file_system ? sim::storage::Widen(*volume->overrides.file_system)
                                    : info.type == fatfs::FatType::kFat32 ? u"FAT32"
                                                                           : u"FAT";
  if (volume_name_buffer != nullptr) {
    // Sizes are in characters including the terminator. Unlike CopyName, these buffers fail with
    // ERROR_INSUFFICIENT_BUFFER.
    if (volume_name_size <= name.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(volume_name_buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  }
  if (file_system_name_buffer != nullptr) {
    if (file_system_name_size <= file_system.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(file_system_name_buffer, file_system.c_str(), (file_system.size() + 1) * sizeof(char16_t));
  }
  if (volume_serial_number != nullptr) *volume_serial_number = info.serialNumber;
  if (maximum_component_length != nullptr) *maximum_component_length = 255;
  // The read-only flag follows only the disk's write protection.
  if (file_system_flags != nullptr)
    *file_system_flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                         (volume->Writable() ? 0u : FILE_READ_ONLY_VOLUME);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetDiskFreeSpaceW(const char16_t* root_path_name, std::uint32_t* sectors_per_cluster,
                       std::uint32_t* bytes_per_sector, std::uint32_t* number_of_free_clusters,
                       std::uint32_t* total_number_of_clusters) {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  std::shared_ptr<Volume> volume;
  if (Win32Error error = VolumeOfPath(root_path_name, volume); error != ERROR_SUCCESS) return Fail(error);
  // Unlike GetVolumeInformationW, there is no fallback to the description here: free space needs a
  // mounted FAT file system.
  if (Win32Error error = volume->Mount(); error != ERROR_SUCCESS) return Fail(error);
  fatfs::VolumeInfo info;
  if (fatfs::GetVolumeInfo(volume->fs.get(), &info) != fatfs::FR_OK) return Fail(ERROR_NOT_READY);
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = info.sectorsPerCluster;
  if (bytes_per_sector != nullptr) *bytes_per_sector = info.sectorSize;
  if (number_of_free_clusters != nullptr) *number_of_free_clusters = info.freeClusters;
  if (total_number_of_clusters != nullptr) *total_number_of_clusters = info.clusterCount;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetDiskFreeSpaceExW(const char16_t* directory_name, std::uint64_t* free_bytes_available,
                         std::uint64_t* total_number_of_bytes,
                         std::uint64_t* total_number_of_free_bytes) {
  std::uint32_t sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceW(directory_name, &sectors, &bytes, &free_clusters, &total_clusters)) return false;
  // The cluster size is widened to 64 bits before multiplying, so large volumes do not overflow.
  // For example, 8 sectors × 512 bytes is 4096, and 2,000,000 free clusters give 8,192,000,000
  // bytes. No quota is modelled, so the available bytes equal the total free bytes.
  const std::uint64_t cluster = std::uint64_t(sectors) * bytes;
  if (free_bytes_available != nullptr) *free_bytes_available = cluster * free_clusters;
  if (total_number_of_bytes != nullptr) *total_number_of_bytes = cluster * total_clusters;
  if (total_number_of_free_bytes != nullptr) *total_number_of_free_bytes = cluster * free_clusters;
  return true;
}

std::uint32_t GetLogicalDrives() {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  std::uint32_t mask = 0;
  if (auto* storage = sim::storage::CurrentStorage())
    for (const auto& [letter, volume] : storage->letters) mask |= 1u << (letter - u'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

std::uint32_t GetLogicalDriveStringsW(std::uint32_t buffer_length, char16_t* buffer) {
  // GetLogicalDrives takes the storage lock itself, so none is held here.
  const std::uint32_t mask = GetLogicalDrives();
  std::u16string text;
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    text += static_cast<char16_t>(u'A' + i);
    text += u":\\";
    text += u'\0';
  }
  // Each drive adds "X:\" and a NUL (4 characters), and one more NUL ends the list. A null or
  // short buffer gets back the needed size including that final NUL. Success returns the count
  // without it. For example, C and D give 8 characters: 9 are needed and 8 is returned.
  if (buffer == nullptr || buffer_length < text.size() + 1) return static_cast<std::uint32_t>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return static_cast<std::uint32_t>(text.size());
}

std::uint32_t GetDriveTypeW(const char16_t* root_path_name) {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  ParsedPath parsed;
  const std::u16string text = root_path_name == nullptr ? u"." : std::u16string(root_path_name);
  if (ParseWindowsPath(text, parsed) != ERROR_SUCCESS) return DRIVE_NO_ROOT_DIR;
  // Disk roots are tried before volume roots. Only the bare disk root has a drive type. The
  // description's drive_type overrides the removable/fixed choice.
  if (auto disk = sim::storage::DiskForRoot(parsed.root))
    return parsed.elements.empty() ? disk->spec.drive_type.value_or(disk->spec.removable ? DRIVE_REMOVABLE : DRIVE_FIXED)
                                   : DRIVE_NO_ROOT_DIR;
  auto volume = sim::storage::VolumeForRoot(parsed.root);
  // Only the volume root itself has a type. Any path below it, an unknown root or an unparsable
  // path gives DRIVE_NO_ROOT_DIR.
  if (!volume || !parsed.elements.empty()) return DRIVE_NO_ROOT_DIR;
  return volume->disk->spec.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

bool GetVolumeNameForVolumeMountPointW(const char16_t* volume_mount_point, char16_t* volume_name,
                                       std::uint32_t buffer_length) {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  if (volume_mount_point == nullptr || !EndsWithSeparator(volume_mount_point)) return Fail(ERROR_INVALID_NAME);
  std::shared_ptr<Volume> volume;
  ParsedPath parsed;
  if (Win32Error error = VolumeOfPath(volume_mount_point, volume, &parsed); error != ERROR_SUCCESS)
    return Fail(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error);
  // A folder below a root is never a mount point, because only drive letters can be mount points.
  if (!parsed.elements.empty()) return Fail(ERROR_NOT_A_REPARSE_POINT);
  if (!CopyName(volume->name + u"\\", volume_name, buffer_length)) return false;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetVolumePathNamesForVolumeNameW(const char16_t* volume_name, char16_t* volume_path_names,
                                      std::uint32_t buffer_length, std::uint32_t* return_length) {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  if (volume_name == nullptr || !EndsWithSeparator(volume_name)) return Fail(ERROR_INVALID_NAME);
  const std::u16string text(volume_name);
  std::shared_ptr<Volume> found;
  if (auto* storage = sim::storage::CurrentStorage())
    for (const auto& volume : storage->volumes)
      if (detail::EqualsIgnoreCase(volume->name + u"\\", text)) found = volume;
  // A text that starts like a volume name but names no volume is ERROR_FILE_NOT_FOUND. Any other
  // text is ERROR_INVALID_NAME.
  if (!found) return Fail(text.rfind(u"\\\\?\\Volume{", 0) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
  std::u16string list;
  std::vector<char16_t> letters = found->letters;
  // Letters are listed in alphabetical order. For example, letters E and C give "C:\", NUL, "E:\",
  // NUL, NUL, which is 9 characters.
  std::sort(letters.begin(), letters.end());
  for (char16_t letter : letters) {
    list += letter;
    list += u":\\";
    list += u'\0';
  }
  list += u'\0';
  if (list.size() == 1) list += u'\0';  // an empty list is still two terminators
  const auto needed = static_cast<std::uint32_t>(list.size());
  // The needed length is reported even when the buffer is too small, so the caller can size a
  // second call.
  if (return_length != nullptr) *return_length = needed;
  if (volume_path_names == nullptr || buffer_length < needed) return Fail(ERROR_MORE_DATA);
  std::memcpy(volume_path_names, list.data(), needed * sizeof(char16_t));
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetVolumePathNameW(const char16_t* file_name, char16_t* volume_path_name, std::uint32_t buffer_length) {
  sim::storage::EnsureMachineLoaded();
  StorageLock lock(StorageMutex());
  if (file_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ParsedPath parsed;
  if (Win32Error error = ParseWindowsPath(file_name, parsed); error != ERROR_SUCCESS) return Fail(error);
  // No volume is looked up. The answer is the parsed root plus a backslash, or a lone backslash
  // when the path has no root.
  std::u16string root;
  if (parsed.root.size() == 2 && parsed.root[1] == u':') {
    root = parsed.root + u"\\";
  } else if (parsed.root.empty()) {
    root = u"\\";
  } else {
    root = parsed.root + u"\\";
  }
  return CopyName(root, volume_path_name, buffer_length);
}

bool SetVolumeMountPointW(const char16_t* volume_mount_point, const char16_t* volume_name) {
  if (volume_mount_point == nullptr || volume_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!EndsWithSeparator(volume_mount_point) || !EndsWithSeparator(volume_name)) return Fail(ERROR_INVALID_NAME);
  auto machine = sim::AcquireMachine();  // before the storage lock: the description is saved
  StorageLock lock(StorageMutex());
  auto* storage = sim::storage::CurrentStorage();
  if (!machine || storage == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
  ParsedPath point;
  if (Win32Error error = ParseWindowsPath(volume_mount_point, point); error != ERROR_SUCCESS) return Fail(error);
  // Only a bare drive root such as "D:\" can be a mount point here.
  const bool drive = point.root.size() == 2 && point.root[1] == u':' && point.elements.empty();
  if (!drive) {
    // A mount folder needs a reparse point, which FAT volumes cannot hold.
    return Fail(sim::storage::VolumeForRoot(point.root) ? ERROR_INVALID_FUNCTION : ERROR_PATH_NOT_FOUND);
  }
  const char16_t letter = detail::AsciiUpper(point.root[0]);
  // A and B are refused as mount letters.
  if (letter < u'C' || letter > u'Z') return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Volume> target;
  for (const auto& volume : storage->volumes)
    if (detail::EqualsIgnoreCase(volume->name + u"\\", volume_name)) target = volume;
  if (!target) return Fail(ERROR_FILE_NOT_FOUND);
  // A letter already in use is refused rather than moved to another volume.
  if (storage->letters.count(letter)) return Fail(ERROR_DIR_NOT_EMPTY);
  sim::storage::AddDriveLetter(*storage, target, letter);
  // If saving fails, the letter is removed again so the in-memory letters match the saved
  // description.
  if (std::string error = sim::storage::PersistMountPoints(*machine, *storage); !error.empty()) {
    sim::storage::RemoveDriveLetter(*storage, letter);
    return Fail(ERROR_WRITE_FAULT);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool DeleteVolumeMountPointW(const char16_t* volume_mount_point) {
  if (volume_mount_point == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!EndsWithSeparator(volume_mount_point)) return Fail(ERROR_INVALID_NAME);
  auto machine = sim::AcquireMachine();
  StorageLock lock(StorageMutex());
  auto* storage = sim::storage::CurrentStorage();
  if (!machine || storage == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
  ParsedPath point;
  if (Win32Error error = ParseWindowsPath(volume_mount_point, point); error != ERROR_SUCCESS) return Fail(error);
  if (!(point.root.size() == 2 && point.root[1] == u':')) return Fail(ERROR_INVALID_PARAMETER);
  if (!point.elements.empty()) return Fail(ERROR_NOT_A_REPARSE_POINT);
  const char16_t letter = detail::AsciiUpper(point.root[0]);
  auto it = storage->letters.find(letter);
  if (it == storage->letters.end()) return Fail(ERROR_FILE_NOT_FOUND);
  // The volume is kept before the letter is removed, so the letter can be put back on the same
  // volume if saving fails.
  auto volume = it->second;
  sim::storage::RemoveDriveLetter(*storage, letter);
  if (std::string error = sim::storage::PersistMountPoints(*machine, *storage); !error.empty()) {
    sim::storage::AddDriveLetter(*storage, volume, letter);
    return Fail(ERROR_WRITE_FAULT);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
