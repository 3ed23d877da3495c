/*
 * Handles the control requests that change driver state: the maintenance flag, per-disk operation
 * locks and the disk state steps. A disk step first consults the disk's injected failures and
 * checks its input. It then looks up the next state in a table keyed by the current base and
 * runtime state, writes the new state and any areas into the disk's node in the machine tree, and
 * saves the machine. Operation locks live in a process-wide map keyed by runtime id and are held
 * by handle identity. MoveDiskOnItsOwn performs transitions that no request triggers, using the
 * same node writes.
 */
#include "sim/driver/state_requests.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "sim/driver/encryption_driver.h"
#include "sim/storage/bytes.h"
#include "sim/storage/storage.h"
#include "sim/text.h"

namespace platform::sim::driver {
namespace {

using storage::Get32;

// Puts 0x22 in the top bits, the function shifted left by two in the middle and the method in the
// low two bits. For example, Code(0x809) = 0x220000 | 0x2024 = 0x222024, and Code(0x878, 1) =
// 0x2221E1.
constexpr std::uint32_t Code(std::uint32_t function, std::uint32_t method = 0) {
  return (0x22u << 16) | (function << 2) | method;
}

constexpr std::uint32_t kMaintenanceFlagSet = Code(0x809);
constexpr std::uint32_t kMaintenanceFlagClear = Code(0x80B);
constexpr std::uint32_t kOperationLockAcquire = Code(0x860);
constexpr std::uint32_t kOperationLockRelease = Code(0x861);
constexpr std::uint32_t kPrimaryAreasSet = Code(0x864);
constexpr std::uint32_t kSecondaryAreasSet = Code(0x866);
constexpr std::uint32_t kFormatUpdateInitiate = Code(0x868);
constexpr std::uint32_t kFormatUpdateCommit = Code(0x869);
constexpr std::uint32_t kFormatUpdateRollback = Code(0x86A);
constexpr std::uint32_t kRevertToBaseState = Code(0x875);
constexpr std::uint32_t kCleanupDisk = Code(0x878, 1);

constexpr const char* kOwnerKeyField = "maintenance_owner_key";
constexpr const char* kPrimaryAreasField = "primary_areas";
constexpr const char* kSecondaryAreasField = "secondary_areas";

// A disk's position in the state machine. A step applies only when both the base and the runtime
// state match.
struct State {
  std::uint32_t base;
  std::uint32_t runtime;
  friend bool operator==(const State&, const State&) = default;
};

struct Step {
  State from;
  State to;
};

// The driver's state table, for the steps the device takes.
std::optional<State> NextState(std::uint32_t code, const ManagedDisk& disk, bool boot_disk) {
  const State now{disk.base_state, disk.runtime_state};
  // The first step whose from-state equals the disk's current pair wins. No match yields nullopt,
  // which DiskStep reports as kInvalidDeviceState.
  auto pick = [&](std::initializer_list<Step> steps) -> std::optional<State> {
    for (const Step& step : steps)
      if (step.from == now) return step.to;
    return std::nullopt;
  };
  using namespace base;  // NOLINT: the table reads as the driver's own
  switch (code) {
    case kPrimaryAreasSet:
      return pick({{{kNotEncrypted, 0}, {kNotEncrypted, 1}}});
    case kSecondaryAreasSet:
      return pick({{{kEncryptedTotally, 0}, {kEncryptedTotally, 6}}});
    case kRevertToBaseState:
      // Steps that map a state to itself let a revert from an already settled state succeed and
      // rewrite the same values.
      return pick({{{kNotEncrypted, 0}, {kNotEncrypted, 0}},
                   {{kNotEncrypted, 1}, {kNotEncrypted, 0}},
                   {{kNotEncrypted, 10}, {kNotEncrypted, 0}},
                   {{kNotEncrypted, 11}, {kNotEncrypted, 0}},
                   {{kTestBootPassed, 2}, {kTestBootPassed, 2}},
                   {{kTestBootPassed, 10}, {kTestBootPassed, 2}},
                   {{kTestBootPassed, 11}, {kTestBootPassed, 2}},
                   {{kEncryptedTotally, 0}, {kEncryptedTotally, 0}},
                   {{kEncryptedTotally, 6}, {kEncryptedTotally, 0}}});
    case kFormatUpdateInitiate:
      // The target base depends on whether DiskStep judged the disk a boot disk. From (5, 6), a
      // boot disk goes to (9, 7) and any other disk to (8, 7).
      return pick({{{kEncryptedTotally, 6},
                    {boot_disk ? kUpdateInitiatedForBootDisk : kUpdateInitiatedForSecondaryDisk, 7}}});
    case kFormatUpdateCommit:
      return pick({{{kUpdateInitiatedForSecondaryDisk, 7}, {kEncryptedTotally, 0}},
                   {{kUpdateTestBootPassed, 7}, {kEncryptedTotally, 0}}});
    case kFormatUpdateRollback:
      return pick({{{kUpdateInitiatedForSecondaryDisk, 7}, {kEncryptedTotally, 0}},
                   {{kUpdateInitiatedForBootDisk, 7}, {kEncryptedTotally, 0}},
                   {{kUpdateTestBootPassed, 7}, {kEncryptedTotally, 0}},
                   {{kUpdateTestBootFailed, 7}, {kEncryptedTotally, 0}},
                   {{kUpdateRollbackPending, 8}, {kEncryptedTotally, 0}}});
    case kCleanupDisk:
      // Each listed state returns to (0, 0).
      return pick({{{kTestBootDeployed, 2}, {kNotEncrypted, 0}},
                   {{kTestBootPassed, 2}, {kNotEncrypted, 0}},
                   {{kTestBootFailed, 2}, {kNotEncrypted, 0}},
                   {{kDecryptionComplete, 5}, {kNotEncrypted, 0}}});
    default:
      return std::nullopt;
  }
}

// Maps a code to its key in a disk's "failures" object, using the same names as kRequestNames.
// Codes without a key give "".
const char* RequestName(std::uint32_t code) {
  switch (code) {
    case kOperationLockAcquire: return "operation_lock";
    case kPrimaryAreasSet: return "primary_areas";
    case kSecondaryAreasSet: return "secondary_areas";
    case kRevertToBaseState: return "revert_to_base_state";
    case kFormatUpdateInitiate: return "format_update_initiate";
    case kFormatUpdateCommit: return "format_update_commit";
    case kFormatUpdateRollback: return "format_update_rollback";
    case kCleanupDisk: return "cleanup";
    default: return "";
  }
}

// The owner is a handle's identity, which is compared but never dereferenced here. The scenario is
// the word the acquire request carries at offset 8.
struct LockHolder {
  const void* owner;
  std::uint32_t scenario;
};

// Operation locks by runtime id; they live as long as the handle that took them.
std::map<std::uint64_t, LockHolder>& Locks() {
  // Control and Close call in with the storage mutex held, and that mutex serializes access to the
  // map.
  static std::map<std::uint64_t, LockHolder> locks;
  return locks;
}

Tree* Section(Machine& machine) { return Child(machine.Tree(), kEncryptionDriverSection); }

// Returns the index-th child of the section's "disks" node, relying on the tree keeping its
// entries in the order ReadConfig read them. It returns null when the section, the list or the
// entry is missing.
Tree* DiskNode(Machine& machine, std::size_t index) {
  Tree* section = Section(machine);
  Tree* disks = section == nullptr ? nullptr : Child(*section, "disks");
  if (disks == nullptr || index >= disks->size()) return nullptr;
  auto it = disks->begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  return &it->second;
}

// A failed save becomes ERROR_WRITE_FAULT.
Win32Error Save(Machine& machine) { return machine.Save() ? ERROR_SUCCESS : ERROR_WRITE_FAULT; }

void PutNumber(Tree& node, const std::string& key, std::uint64_t value) { PutText(node, key, std::to_string(value)); }

// The owner key of a maintenance-flag request: {u32 size, u32 value, u32 key bytes, key}
// with the key's bytes counting its terminating NUL.
std::optional<std::u16string> OwnerKeyOf(const StateRequest& request) {
  // Example: with in_size 18, size 18 and key_bytes 6, the check 6 <= 18 - 12 holds, so three
  // units are read from offset 12. Reading stops at the first NUL, so "ab" followed by a NUL
  // yields "ab".
  if (request.in == nullptr || request.in_size < 12) return std::nullopt;
  const std::uint32_t size = Get32(request.in);
  const std::uint32_t key_bytes = Get32(request.in + 8);
  // key_bytes must be even, cover at least one unit and fit inside the declared size, and the
  // declared size must itself fit in the buffer.
  if (size > request.in_size || size < 12 || key_bytes < 2 || key_bytes % 2 != 0 || key_bytes > size - 12)
    return std::nullopt;
  std::u16string key;
  for (std::uint32_t unit = 0; unit < key_bytes / 2; ++unit) {
    const auto value = static_cast<char16_t>(storage::Get16(request.in + 12 + 2 * unit));
    if (value == 0) break;
    key.push_back(value);
  }
  return key;
}

Win32Error MaintenanceFlag(const StateContext& context, const StateRequest& request, bool set) {
  auto key = OwnerKeyOf(request);
  if (!key) return ERROR_INVALID_PARAMETER;
  Tree* section = Section(context.machine);
  if (section == nullptr) return ERROR_NOT_READY;
  // The holder comes from the config read at the start of this request, not from the tree being
  // edited.
  const std::optional<std::u16string>& holder = context.config.owner_key;
  // The flag belongs to whoever set it: another owner may neither take nor clear it.
  if (holder && *holder != *key) return ERROR_ACCESS_DENIED;
  if (set) {
    // Setting the flag again with the same key rewrites the same value and saves.
    PutText(*section, kOwnerKeyField, ToUtf8(*key));
  } else {
    // Clearing a flag that nobody holds succeeds without saving.
    if (!holder) return ERROR_SUCCESS;
    section->erase(kOwnerKeyField);
  }
  return Save(context.machine);
}

Win32Error OperationLock(const StateContext& context, const StateRequest& request, const ManagedDisk& disk) {
  auto& locks = Locks();
  auto held = locks.find(disk.runtime_id);
  // Release reads no input. It fails with ERROR_NOT_LOCKED when the lock is absent or belongs to
  // another handle.
  if (request.code == kOperationLockRelease) {
    if (held == locks.end() || held->second.owner != context.owner) return ERROR_NOT_LOCKED;
    locks.erase(held);
    return ERROR_SUCCESS;
  }
  if (request.in == nullptr || request.in_size < 12 || Get32(request.in) != 12) return ERROR_INVALID_PARAMETER;
  // A second acquire by the same handle gets ERROR_BUSY. Another handle gets kLockTimeout at once,
  // without waiting.
  if (held != locks.end()) return held->second.owner == context.owner ? ERROR_BUSY : kLockTimeout;
  locks[disk.runtime_id] = LockHolder{context.owner, Get32(request.in + 8)};
  return ERROR_SUCCESS;
}

// The areas record as sent: {u32 size, the serialized areas}.
std::optional<std::string> AreasOf(const StateRequest& request) {
  if (request.in == nullptr || request.in_size < 4) return std::nullopt;
  const std::uint32_t size = Get32(request.in);
  // The size word counts itself, so a size of 4 gives empty areas and a size of 20 the 16 bytes
  // after the word, stored as hex text.
  if (size < 4 || size > request.in_size) return std::nullopt;
  return HexEncode(request.in + 4, size - 4);
}

// Writes the original MBR the request carries over sector 0 of the machine's disk.
Win32Error RestoreMbr(const StateRequest& request, const ManagedDisk& disk) {
  // Overwrites sector 0 of the storage disk with the managed disk's number from the request's
  // output buffer, which must hold at least one logical sector.
  storage::Storage* current = storage::CurrentStorage();
  std::shared_ptr<storage::Disk> target;
  if (current != nullptr)
    for (auto& candidate : current->disks)
      if (candidate->number == disk.number && !candidate->detached) target = candidate;
  if (!target) return ERROR_NOT_READY;
  const std::uint32_t sector = target->spec.logical_sector_size;
  if (request.out == nullptr || request.out_size < sector) return ERROR_INVALID_PARAMETER;
  if (target->spec.write_protected) return ERROR_WRITE_PROTECT;
  if (!target->WriteBytes(0, request.out, sector)) return ERROR_WRITE_FAULT;
  storage::AfterRawWrite(*target, 0, sector);
  return ERROR_SUCCESS;
}

Win32Error DiskStep(const StateContext& context, const StateRequest& request, const ManagedDisk& disk,
                    std::size_t index) {
  // Injected failures are checked before any input, so a listed request fails with its configured
  // error whatever it carries.
  if (auto failure = disk.failures.find(RequestName(request.code)); failure != disk.failures.end())
    return failure->second;
  std::optional<std::string> areas;
  if (request.code == kPrimaryAreasSet || request.code == kSecondaryAreasSet) {
    areas = AreasOf(request);
    if (!areas) return ERROR_INVALID_PARAMETER;
  }
  if (request.code == kCleanupDisk) {
    // The cleanup input must be 24 bytes and carry this disk's id at offset 8, so a request naming
    // another disk changes nothing.
    if (request.in == nullptr || request.in_size < 24 || Get32(request.in) != 24) return ERROR_INVALID_PARAMETER;
    if (std::memcmp(request.in + 8, disk.disk_id.data(), 16) != 0) return ERROR_INVALID_PARAMETER;
  }
  const bool boot_disk =
      disk.boot_disk || (context.config.boot_disk_id && *context.config.boot_disk_id == disk.disk_id);
  const std::optional<State> next = NextState(request.code, disk, boot_disk);
  if (!next) return kInvalidDeviceState;
  Tree* node = DiskNode(context.machine, index);
  if (node == nullptr) return ERROR_NOT_READY;

  // The sector write happens before any tree edit, so a failed restore leaves the disk's recorded
  // state and areas untouched.
  if (request.code == kCleanupDisk)
    if (const Win32Error error = RestoreMbr(request, disk); error != ERROR_SUCCESS) return error;
  switch (request.code) {
    case kPrimaryAreasSet:
      PutText(*node, kPrimaryAreasField, *areas);
      break;
    case kSecondaryAreasSet:
      PutText(*node, kSecondaryAreasField, *areas);
      break;
    case kFormatUpdateCommit:
      // The new instance becomes the disk's own.
      if (const Tree* fresh = Child(*node, kSecondaryAreasField)) {
        // Copied before the write because fresh points into the same node that PutText changes.
        const std::string moved = fresh->data();
        PutText(*node, kPrimaryAreasField, moved);
      }
      node->erase(kSecondaryAreasField);
      if (disk.update_creator_version) PutNumber(*node, "creator_version", *disk.update_creator_version);
      if (disk.update_creator_text) PutText(*node, "creator_text", *disk.update_creator_text);
      break;
    case kFormatUpdateRollback:
      node->erase(kSecondaryAreasField);
      break;
    case kRevertToBaseState:
      // Only a totally encrypted disk can hold secondary areas here. The revert from (5, 6) to (5,
      // 0) drops what SecondaryAreasSet stored.
      if (disk.base_state == base::kEncryptedTotally) node->erase(kSecondaryAreasField);
      break;
    case kCleanupDisk:
      node->erase(kPrimaryAreasField);
      node->erase(kSecondaryAreasField);
      break;
    default:
      break;
  }
  // The new state is written last, followed by a single save for the whole step.
  PutNumber(*node, "base_state", next->base);
  PutNumber(*node, "runtime_state", next->runtime);
  return Save(context.machine);
}

}  // namespace

// Returns nullopt for codes outside the state requests so that Control can try its queries. The
// maintenance flag needs no bound disk; every other code here fails with ERROR_INVALID_FUNCTION
// without one.
std::optional<Win32Error> HandleStateRequest(const StateContext& context, const StateRequest& request) {
  switch (request.code) {
    case kMaintenanceFlagSet:
    case kMaintenanceFlagClear:
      return MaintenanceFlag(context, request, request.code == kMaintenanceFlagSet);
    case kOperationLockAcquire:
    case kOperationLockRelease:
    case kPrimaryAreasSet:
    case kSecondaryAreasSet:
    case kFormatUpdateInitiate:
    case kFormatUpdateCommit:
    case kFormatUpdateRollback:
    case kRevertToBaseState:
    case kCleanupDisk:
      break;
    default:
      return std::nullopt;
  }
  if (!context.disk_index || *context.disk_index >= context.config.disks.size()) return ERROR_INVALID_FUNCTION;
  const ManagedDisk& disk = context.config.disks[*context.disk_index];
  if (request.code == kOperationLockAcquire || request.code == kOperationLockRelease) {
    if (request.code == kOperationLockAcquire)
      if (auto failure = disk.failures.find("operation_lock"); failure != disk.failures.end()) return failure->second;
    return OperationLock(context, request, disk);
  }
  return DiskStep(context, request, disk, *context.disk_index);
}

void ReleaseOperationLocks(const void* owner) {
  auto& locks = Locks();
  // Removes every lock this owner holds and keeps the locks of other handles.
  for (auto it = locks.begin(); it != locks.end();) it = it->second.owner == owner ? locks.erase(it) : std::next(it);
}

// Succeeds without a change when the disk already sits in to_base. Otherwise the disk must be in
// from_base with that base's default runtime state. The disk's entry is copied into disk either
// way.
std::string MoveDiskOnItsOwn(Machine& machine, std::uint64_t runtime_id, std::uint32_t from_base,
                             std::uint32_t to_base, ManagedDisk& disk) {
  Tree* section = Section(machine);
  Tree* disks = section == nullptr ? nullptr : Child(*section, "disks");
  if (disks == nullptr) return "the machine has no encryption driver";
  const DriverConfig config = ReadConfig(*section);
  std::size_t index = 0;
  while (index < config.disks.size() && config.disks[index].runtime_id != runtime_id) ++index;
  Tree* node = DiskNode(machine, index);
  if (node == nullptr) return "no managed disk has runtime id " + std::to_string(runtime_id);
  disk = config.disks[index];
  if (disk.base_state == to_base) return {};
  // Example: moving from 6 to 7 requires base 6 with DefaultRuntimeState(6), and the disk then
  // gets DefaultRuntimeState(7).
  if (disk.base_state != from_base || disk.runtime_state != DefaultRuntimeState(from_base))
    return "disk " + std::to_string(runtime_id) + " is in base state " + std::to_string(disk.base_state) +
           ", not " + std::to_string(from_base);
  disk.base_state = to_base;
  disk.runtime_state = DefaultRuntimeState(to_base);
  PutNumber(*node, "base_state", disk.base_state);
  PutNumber(*node, "runtime_state", disk.runtime_state);
  std::string error;
  // Unlike Save, this keeps the machine's error text for the message.
  if (!machine.Save(&error)) return "cannot save the machine: " + error;
  return {};
}

}  // namespace platform::sim::driver
