#pragma once
// The "encryption_driver" section as the control device reads it: the driver's own settings
// and the disks it manages. The section is the driver's state as well: requests that move a
// disk or the maintenance flag write their outcome back into it (see driver_state.h), so it
// is read afresh for every request.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sim/text.h"

namespace platform::sim::driver {

using Id = std::array<std::uint8_t, 16>;

// The base states of the driver's disk state machine that the device moves disks between.
namespace base {
inline constexpr std::uint32_t kNotEncrypted = 0;
inline constexpr std::uint32_t kTestBootDeployed = 1;
inline constexpr std::uint32_t kTestBootPassed = 2;
inline constexpr std::uint32_t kTestBootFailed = 3;
inline constexpr std::uint32_t kEncryptedTotally = 5;
inline constexpr std::uint32_t kDecryptionInProgress = 6;
inline constexpr std::uint32_t kDecryptionComplete = 7;
inline constexpr std::uint32_t kUpdateInitiatedForSecondaryDisk = 8;
inline constexpr std::uint32_t kUpdateInitiatedForBootDisk = 9;
inline constexpr std::uint32_t kUpdateTestBootPassed = 10;
inline constexpr std::uint32_t kUpdateTestBootFailed = 11;
inline constexpr std::uint32_t kUpdateRollbackPending = 12;
}  // namespace base

// The runtime state a disk stands in when the description gives only its base state: the
// one its state's steps start from (0 for the states that have none).
std::uint32_t DefaultRuntimeState(std::uint32_t base_state);

struct ManagedDisk {
  std::uint32_t number = 0;
  std::uint64_t runtime_id = 0;
  Id disk_id{};
  std::uint32_t base_state = 0;
  std::uint32_t runtime_state = 0;
  std::uint32_t fmt_compat = 0;
  std::uint32_t storage_id = 0;
  bool boot_disk = false;
  bool removable = false;
  bool unlocked = false;
  bool autounlock = false;
  std::uint8_t memory_alignment = 0;
  std::uint64_t creator_version = 0;
  std::string creator_text;
  std::uint64_t enc_offset = 0;
  std::uint64_t enc_length = 0;
  std::uint64_t enc_size = 0;
  std::uint32_t last_status = 0;
  // The creator a committed format update leaves the disk with; none: unchanged.
  std::optional<std::uint64_t> update_creator_version;
  std::optional<std::string> update_creator_text;
  // Requests this disk refuses, by name (see kRequestNames), with the error they fail with.
  std::map<std::string, Win32Error> failures;
};

struct DriverConfig {
  std::uint32_t version = 6;
  std::optional<Id> boot_disk_id;
  bool policy = false;
  bool sso_available = false;
  std::array<std::uint64_t, 6> statistics{};
  std::optional<std::u16string> owner_key;
  bool defrag_protection = true;
  std::vector<ManagedDisk> disks;
};

// The names under a disk's "failures" object.
inline constexpr std::array<const char*, 8> kRequestNames = {
    "operation_lock",         "primary_areas",          "secondary_areas",        "revert_to_base_state",
    "format_update_initiate", "format_update_commit",   "format_update_rollback", "cleanup"};

std::optional<Id> ParseId(const std::string& text);
bool GetFlag(const Tree& node, const std::string& key, bool fallback);
// Reads the section; the validator has checked it.
DriverConfig ReadConfig(const Tree& section);
// The 384-byte passport record of a managed disk.
inline constexpr std::size_t kPassportSize = 384;
void EncodePassport(const ManagedDisk& disk, std::uint8_t* out);

// Validation of a disk entry's fields that the state requests added; empty when sound.
std::string ValidateDiskStateFields(const Tree& disk, const std::string& where);

}  // namespace platform::sim::driver
