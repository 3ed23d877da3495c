/*
 * Simulates the encryption driver's control device. ControlNamespace gives each open its own
 * ControlFile. For every request, its Control reads the section afresh into a DriverConfig and
 * rebinds the handle's disk. It then offers the request to the state-request handler; anything
 * left over is answered from the config or by a raw sector transfer on the machine's storage
 * disks. A handle binds to one managed disk through the open-by requests, and disk-scoped requests
 * fail with ERROR_INVALID_FUNCTION until then. ValidateEncryptionDriverSection checks the section
 * before it is read, and AttachEncryptionDriver registers the device only when the section exists.
 */
#include "sim/driver/encryption_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/file.h"
#include "platform/kernel_object.h"
#include "platform/path_resolver.h"
#include "sim/storage/bytes.h"
#include "sim/driver/device_object.h"
#include "sim/driver/driver_config.h"
#include "sim/driver/state_requests.h"
#include "platform/machine.h"
#include "sim/storage/namespaces.h"
#include "sim/text.h"
#include "src/file_handle.h"

namespace platform::sim {
namespace {

using storage::Get32;
using storage::Get64;
using storage::Put16;
using storage::Put32;
using storage::Put64;
using storage::Put8;

// The driver's request codes the simulated device answers.
constexpr std::uint32_t kGetVersion = 0x00222000;
constexpr std::uint32_t kGetEncryptedBootDiskId = 0x0022200C;
constexpr std::uint32_t kGetInt13PerfStats = 0x00222020;
constexpr std::uint32_t kMaintenanceFlagQuery = 0x00222028;
constexpr std::uint32_t kEnumerateDisks = 0x00222030;
constexpr std::uint32_t kGetPolicy = 0x00222038;
constexpr std::uint32_t kFileDefragProtection = 0x0022203C;
constexpr std::uint32_t kReadDisk = 0x00222162;
constexpr std::uint32_t kWriteDisk = 0x00222165;
constexpr std::uint32_t kOpenDiskById = 0x002221B0;
constexpr std::uint32_t kOpenDiskByHandle = 0x002221B4;
constexpr std::uint32_t kOpenDiskByRuntimeId = 0x002221B8;
constexpr std::uint32_t kGetDiskPassport2 = 0x002221D8;
constexpr std::uint32_t kGetDiskBasicInfo = 0x002221E4;

// The driver's own error codes, reported through the last error.
constexpr Win32Error kEncryptedDiskNotFound = 0xE0000000;
constexpr Win32Error kDefragProtectionDisabled = 0xE0009909;

using driver::DriverConfig;
using driver::EncodePassport;
using driver::ManagedDisk;
using driver::ParseId;
using driver::ReadConfig;

// Across requests the handle keeps only which disk it is bound to. The configuration and the disk
// pointer are rebuilt inside each Control call.
class ControlFile final : public ControlOnlyFile {
 public:
  ControlFile() = default;
  ~ControlFile() override { Close(); }

  // Drops every operation lock this handle took, holding the storage mutex that Control also holds
  // while it runs state requests. The destructor calls it, so destroying a handle releases its
  // locks too.
  void Close() noexcept override {
    storage::StorageLock lock(storage::StorageMutex());
    driver::ReleaseOperationLocks(this);
  }

  Win32Error Control(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out,
                     std::uint32_t out_size, std::uint32_t& returned) override {
    returned = 0;
    // The section is the driver's state: read afresh, machine first, then the storage.
    auto machine = AcquireMachine();
    // With no section there is no driver, so every request fails with ERROR_NOT_READY.
    const Tree* section = machine ? Child(machine->Tree(), kEncryptionDriverSection) : nullptr;
    if (section == nullptr) return ERROR_NOT_READY;
    const DriverConfig config = ReadConfig(*section);
    storage::StorageLock lock(storage::StorageMutex());
    config_ = &config;
    bound_ = nullptr;
    // Rebinds only if the remembered index is still in range and still holds the same runtime id.
    // If the section changed so that another disk sits at that index, the handle reads as unbound.
    if (bound_index_ && *bound_index_ < config.disks.size() && config.disks[*bound_index_].runtime_id == bound_id_)
      bound_ = &config.disks[*bound_index_];
    const std::optional<std::size_t> index = bound_ != nullptr ? bound_index_ : std::nullopt;
    // State-changing requests are tried first. A nullopt answer means the code is not one of them,
    // and it falls through to the queries below.
    if (auto answer = driver::HandleStateRequest({*machine, config, index, this}, {code, in, in_size, out, out_size}))
      return *answer;
    switch (code) {
      case kGetVersion:
        if (out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
        Put32(out, 8);
        Put32(out + 4, config_->version);
        returned = 8;
        return ERROR_SUCCESS;
      case kGetEncryptedBootDiskId:
        // The missing-id error is checked before the buffer size, so a section without
        // boot_disk_id fails with kEncryptedDiskNotFound even for a short buffer.
        if (!config_->boot_disk_id) return kEncryptedDiskNotFound;
        if (out_size < 20) return ERROR_INSUFFICIENT_BUFFER;
        Put32(out, 20);
        std::memcpy(out + 4, config_->boot_disk_id->data(), 16);
        returned = 20;
        return ERROR_SUCCESS;
      case kEnumerateDisks: {
        if (out_size < 12) return ERROR_INSUFFICIENT_BUFFER;
        // Example: out_size 40 gives a capacity of (40 - 12) / 8 = 3. With five managed disks the
        // reply holds size 36, total 5, count 3 and three runtime ids, and returned is 40.
        const std::size_t capacity = (out_size - 12) / 8;
        const std::size_t count = std::min(capacity, config_->disks.size());
        std::memset(out, 0, out_size);
        Put32(out, static_cast<std::uint32_t>(12 + 8 * count));
        Put32(out + 4, static_cast<std::uint32_t>(config_->disks.size()));
        Put32(out + 8, static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) Put64(out + 12 + 8 * i, config_->disks[i].runtime_id);
        // The driver fills the caller's whole buffer; the size word says how much is answer.
        returned = out_size;
        return ERROR_SUCCESS;
      }
      case kOpenDiskById:
      case kOpenDiskByHandle:
      case kOpenDiskByRuntimeId:
        return OpenDisk(code, in, in_size);
      case kGetDiskBasicInfo: {
        if (bound_ == nullptr) return ERROR_INVALID_FUNCTION;
        if (out_size < 24) return ERROR_INSUFFICIENT_BUFFER;
        // Needs the storage disk itself for its size, sector size and number. A detached or absent
        // disk gives ERROR_NOT_READY.
        auto disk = MachineDisk();
        if (!disk) return ERROR_NOT_READY;
        std::memset(out, 0, 24);
        // Layout: size 24 at 0, disk size at 8, sector size at 16, alignment byte at 18, disk
        // number at 20. Bytes 4 to 7 and byte 19 stay zero from the memset.
        Put32(out, 24);
        Put64(out + 8, disk->size);
        Put16(out + 16, disk->spec.logical_sector_size);
        Put8(out + 18, bound_->memory_alignment);
        Put32(out + 20, disk->number);
        returned = 24;
        return ERROR_SUCCESS;
      }
      case kGetDiskPassport2:
        if (bound_ == nullptr) return ERROR_INVALID_FUNCTION;
        if (out_size < 384) return ERROR_INSUFFICIENT_BUFFER;
        EncodePassport(*bound_, out);
        returned = 384;
        return ERROR_SUCCESS;
      case kGetPolicy:
        if (out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
        Put32(out, 8);
        Put32(out + 4, config_->policy ? 1 : 0);
        returned = 8;
        return ERROR_SUCCESS;
      case kGetInt13PerfStats:
        // The size word 56 is 8 header bytes plus six 8-byte counters starting at offset 8. Bytes
        // 4 to 7 stay zero.
        if (out_size < 56) return ERROR_INSUFFICIENT_BUFFER;
        std::memset(out, 0, 56);
        Put32(out, 56);
        for (std::size_t i = 0; i < 6; ++i) Put64(out + 8 + 8 * i, config_->statistics[i]);
        returned = 56;
        return ERROR_SUCCESS;
      case kMaintenanceFlagQuery: {
        if (out_size < 8) return ERROR_INSUFFICIENT_BUFFER;
        const std::u16string key = config_->owner_key.value_or(u"");
        // The key goes out as UTF-16 with its NUL. For "ab", key_size is 6, the units sit at 8 and
        // 10, the NUL at 12, and returned is 14. With no owner key, key_size is 0, the loop is
        // skipped and returned is 8.
        const std::uint32_t key_size = config_->owner_key ? static_cast<std::uint32_t>(2 * (key.size() + 1)) : 0;
        if (out_size < 8 + key_size) return ERROR_INSUFFICIENT_BUFFER;
        Put32(out + 4, key_size);
        for (std::size_t i = 0; key_size != 0 && i <= key.size(); ++i)
          Put16(out + 8 + 2 * i, i < key.size() ? key[i] : 0);
        returned = 8 + key_size;
        return ERROR_SUCCESS;
      }
      case kFileDefragProtection:
        // Only the input's size is checked: the buffer must hold 520 bytes and its size word must
        // say 520. Nothing is written out; the answer is the error code alone.
        if (in_size < 520 || Get32(in) != 520) return ERROR_INVALID_PARAMETER;
        return config_->defrag_protection ? ERROR_SUCCESS : kDefragProtectionDisabled;
      case kReadDisk:
      case kWriteDisk:
        // Both directions use out as the data buffer: a read fills it, and a write takes its bytes
        // from it.
        return Transfer(code == kWriteDisk, in, in_size, out, out_size, returned);
      default:
        return ERROR_INVALID_FUNCTION;
    }
  }

 private:
  // Returns the storage disk with the bound disk's number, skipping detached ones. It returns null
  // when the handle is unbound or no storage is current.
  std::shared_ptr<storage::Disk> MachineDisk() const {
    storage::Storage* current = storage::CurrentStorage();
    if (current == nullptr || bound_ == nullptr) return nullptr;
    for (auto& disk : current->disks)
      if (disk->number == bound_->number && !disk->detached) return disk;
    return nullptr;
  }

  // The input holds its size word at 0 and the key at offset 8: a 16-byte disk id for a size of
  // 24, or a u64 runtime id or handle for a size of 16. A failed open returns before touching the
  // binding, so the handle keeps whatever disk it had.
  Win32Error OpenDisk(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size) {
    const std::uint32_t expected = code == kOpenDiskById ? 24 : 16;
    if (in == nullptr || in_size < expected || Get32(in) != expected) return ERROR_INVALID_PARAMETER;
    const ManagedDisk* found = nullptr;
    for (const ManagedDisk& disk : config_->disks) {
      if (code == kOpenDiskById && std::memcmp(disk.disk_id.data(), in + 8, 16) == 0) found = &disk;
      if (code == kOpenDiskByRuntimeId && disk.runtime_id == Get64(in + 8)) found = &disk;
      if (found != nullptr) break;
    }
    // The handle must be one of the process's own file handles. Its path root names a storage
    // disk, and the managed disk with the same number is bound. With no break, if several entries
    // share that number the last one wins.
    if (code == kOpenDiskByHandle) {
      const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(Get64(in + 8)));
      auto file = LookupObjectAs<detail::FileHandle>(handle);
      if (!file) return ERROR_INVALID_HANDLE;
      auto disk = storage::DiskForRoot(file->path.parsed.root);
      if (!disk) return kEncryptedDiskNotFound;
      for (const ManagedDisk& managed : config_->disks)
        if (managed.number == disk->number) found = &managed;
    }
    if (found == nullptr) return kEncryptedDiskNotFound;
    bound_ = found;
    // The index and runtime id outlive the request so the next Control can find the same entry in
    // its fresh config. bound_ itself points only into this request's config.
    bound_index_ = static_cast<std::size_t>(found - config_->disks.data());
    bound_id_ = found->runtime_id;
    return ERROR_SUCCESS;
  }

  Win32Error Transfer(bool write, const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out,
                      std::uint32_t out_size, std::uint32_t& returned) {
    if (bound_ == nullptr) return ERROR_INVALID_FUNCTION;
    // The input is {u32 size 20, u64 offset at 4, u64 length at 12}.
    if (in == nullptr || in_size < 20 || Get32(in) != 20) return ERROR_INVALID_PARAMETER;
    auto disk = MachineDisk();
    if (!disk) return ERROR_NOT_READY;
    const std::uint64_t offset = Get64(in + 4);
    const std::uint64_t length = Get64(in + 12);
    const std::uint32_t sector = disk->spec.logical_sector_size;
    // Offset and length must both be whole sectors, and length must fit in out. For example, with
    // 512-byte sectors, offset 1024 and length 512 pass, while offset 100 fails.
    if (length > out_size || offset % sector != 0 || length % sector != 0) return ERROR_INVALID_PARAMETER;
    // Checking the offset first keeps disk->size - offset from wrapping. A range past the end
    // fails with ERROR_SECTOR_NOT_FOUND.
    if (offset > disk->size || length > disk->size - offset) return ERROR_SECTOR_NOT_FOUND;
    if (write) {
      if (disk->spec.write_protected) return ERROR_WRITE_PROTECT;
      if (!disk->WriteBytes(offset, out, length)) return ERROR_WRITE_FAULT;
      storage::AfterRawWrite(*disk, offset, length);
    } else if (!disk->ReadBytes(offset, out, length)) {
      return ERROR_READ_FAULT;
    }
    returned = static_cast<std::uint32_t>(length);
    return ERROR_SUCCESS;
  }

  // The disk the handle is bound to, by its place in the section and its runtime id.
  std::optional<std::size_t> bound_index_;
  std::uint64_t bound_id_ = 0;
  // Valid during one request.
  const DriverConfig* config_ = nullptr;
  const ManagedDisk* bound_ = nullptr;
};

// Each open gets its own ControlFile, so bindings and operation locks belong to a single handle.
class ControlNamespace final : public SingleDeviceNamespace {
 public:
  ControlNamespace() = default;

 protected:
  Win32Error OpenDevice(std::shared_ptr<FileObject>& file) override {
    file = std::make_shared<ControlFile>();
    return ERROR_SUCCESS;
  }
};

// An absent key passes. A present value must parse as unsigned and not exceed max; otherwise the
// message names the path and the key.
std::string CheckUnsigned(const Tree& node, const std::string& key, const std::string& where, std::uint64_t max) {
  const Tree* child = Child(node, key);
  if (child == nullptr) return {};
  auto value = ParseUnsigned(child->data());
  if (!value || *value > max) return where + "." + key + ": expected a number up to " + std::to_string(max);
  return {};
}

std::string CheckFlag(const Tree& node, const std::string& key, const std::string& where) {
  const Tree* child = Child(node, key);
  if (child == nullptr || ParseBool(child->data())) return {};
  return where + "." + key + ": expected true or false";
}

// As with CheckFlag, an absent key passes, and a present value must satisfy ParseId.
std::string CheckId(const Tree& node, const std::string& key, const std::string& where) {
  const Tree* child = Child(node, key);
  if (child == nullptr || ParseId(child->data())) return {};
  return where + "." + key + ": expected 32 hexadecimal digits";
}

}  // namespace

// Returns the first problem found, as "path.key: message", or empty when the section is absent or
// sound. It checks the top-level scalars first, then the statistics array, then each disk entry in
// order.
std::string ValidateEncryptionDriverSection(const Description& description) {
  const Tree* section = Child(description, kEncryptionDriverSection);
  if (section == nullptr) return {};
  const std::string where = kEncryptionDriverSection;
  for (const std::string& error :
       {CheckUnsigned(*section, "version", where, 0xFFFFFFFFu), CheckId(*section, "boot_disk_id", where),
        CheckFlag(*section, "policy", where), CheckFlag(*section, "sso_available", where),
        CheckFlag(*section, "defrag_protection", where)})
    if (!error.empty()) return error;
  if (const Tree* statistics = Child(*section, "statistics")) {
    std::size_t count = 0;
    for (const auto& [k, v] : *statistics) {
      if (!ParseUnsigned(v.data())) return where + ".statistics[" + std::to_string(count) + "]: expected a number";
      ++count;
    }
    // Exactly six counters are required, matching the fixed array that ReadConfig fills and that
    // GetInt13PerfStats reports.
    if (count != 6) return where + ".statistics: expected six counters";
  }
  std::size_t disk_count = 0;
  // Disk numbers are checked against the machine's own "disks" list. With two machine disks only 0
  // and 1 are accepted, and with none every entry fails.
  if (const Tree* machine_disks = Child(description, "disks")) disk_count = machine_disks->size();
  if (const Tree* disks = Child(*section, "disks")) {
    std::size_t index = 0;
    for (const auto& [k, v] : *disks) {
      const std::string at = where + ".disks[" + std::to_string(index++) + "]";
      const Tree* number = Child(v, "disk");
      auto value = number == nullptr ? std::nullopt : ParseUnsigned(number->data());
      // Unlike the other keys, which pass when absent, "disk" is required.
      if (!value || *value >= disk_count) return at + ".disk: expected the number of a disk of the machine";
      for (const std::string& error :
           {CheckUnsigned(v, "runtime_id", at, ~std::uint64_t{0}), CheckId(v, "disk_id", at),
            CheckUnsigned(v, "base_state", at, 0xFFFFFFFFu), CheckUnsigned(v, "runtime_state", at, 0xFFFFFFFFu),
            CheckUnsigned(v, "fmt_compat", at, 0xFFFFFFFFu), CheckUnsigned(v, "storage_id", at, 0xFFFFFFFFu),
            CheckUnsigned(v, "memory_alignment", at, 31), CheckUnsigned(v, "last_status", at, 0xFFFFFFFFu),
            CheckFlag(v, "boot_disk", at), CheckFlag(v, "removable", at), CheckFlag(v, "unlocked", at),
            CheckFlag(v, "autounlock", at), driver::ValidateDiskStateFields(v, at)})
        if (!error.empty()) return error;
      // The limit counts bytes of the stored text, not characters.
      if (GetText(v, "creator_text").size() > 255) return at + ".creator_text: longer than 255 bytes";
    }
  }
  return {};
}

namespace storage {

void AttachEncryptionDriver(const Description& description, Storage& storage) {
  const Tree* section = Child(description, kEncryptionDriverSection);
  if (section == nullptr) return;
  // The device path is fixed, and each attach registers a fresh ControlNamespace under it.
  const std::u16string root = u"\\\\.\\qvfde";
  RegisterNamespace(root, std::make_shared<ControlNamespace>());
  storage.disk_roots.push_back(root);
}

}  // namespace storage
}  // namespace platform::sim
