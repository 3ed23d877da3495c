/*
 * Turns a driver section of the description tree into a `DriverConfig`, packs one managed disk
 * into a fixed-size passport buffer, and checks the per-disk fields that `ReadConfig` would
 * otherwise accept silently. `ReadConfig` falls back to defaults for absent or unparseable values,
 * some derived from other fields of the same disk, so `ValidateDiskStateFields` is the place where
 * bad input gets reported.
 */
#include "sim/driver/driver_config.h"

#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"

namespace platform::sim::driver {

using storage::Put32;
using storage::Put64;
using storage::Put8;

// Runtime state that `ReadConfig` uses when a disk has no `runtime_state`; any base state not
// listed here maps to 0.
std::uint32_t DefaultRuntimeState(std::uint32_t base_state) {
  switch (base_state) {
    case base::kTestBootDeployed:
    case base::kTestBootPassed:
    case base::kTestBootFailed:
      return 2;  // the pre-boot compatibility check deployed
    case base::kDecryptionComplete:
      return 5;  // decryption complete
    case base::kUpdateInitiatedForSecondaryDisk:
    case base::kUpdateInitiatedForBootDisk:
    case base::kUpdateTestBootPassed:
    case base::kUpdateTestBootFailed:
      return 7;  // the update's forward step pending
    case base::kUpdateRollbackPending:
      return 8;  // the update's rollback pending
    default:
      return 0;
  }
}

std::optional<Id> ParseId(const std::string& text) {
  auto bytes = HexDecode(text);
  // Only text that decodes to exactly 16 bytes makes an id.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  Id id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

bool GetFlag(const Tree& node, const std::string& key, bool fallback) {
  const Tree* child = Child(node, key);
  if (child == nullptr) return fallback;
  // An absent key and an unparseable value both give `fallback`.
  return ParseBool(child->data()).value_or(fallback);
}

DriverConfig ReadConfig(const Tree& section) {
  DriverConfig config;
  // The version defaults to 6 when absent.
  config.version = static_cast<std::uint32_t>(GetUnsigned(section, "version", 6));
  if (const Tree* id = Child(section, "boot_disk_id")) config.boot_disk_id = ParseId(id->data());
  config.policy = GetFlag(section, "policy", false);
  config.sso_available = GetFlag(section, "sso_available", false);
  if (const Tree* statistics = Child(section, "statistics")) {
    std::size_t i = 0;
    for (const auto& [k, v] : *statistics)
      if (i < config.statistics.size()) config.statistics[i++] = ParseUnsigned(v.data()).value_or(0);
  }
  if (const Tree* key = Child(section, "maintenance_owner_key")) config.owner_key = ToUtf16(key->data());
  config.defrag_protection = GetFlag(section, "defrag_protection", true);
  if (const Tree* disks = Child(section, "disks")) {
    for (const auto& [k, v] : *disks) {
      ManagedDisk disk;
      disk.number = static_cast<std::uint32_t>(GetUnsigned(v, "disk", 0));
      // Defaults depend on the disk number: disk 0 gets runtime id 1 and storage id 0.
      disk.runtime_id = GetUnsigned(v, "runtime_id", disk.number + 1);
      // A malformed disk id becomes a value-initialised `Id`, while a malformed `boot_disk_id`
      // leaves the optional empty.
      if (const Tree* id = Child(v, "disk_id")) disk.disk_id = ParseId(id->data()).value_or(Id{});
      disk.base_state = static_cast<std::uint32_t>(GetUnsigned(v, "base_state", 0));
      disk.runtime_state =
          static_cast<std::uint32_t>(GetUnsigned(v, "runtime_state", DefaultRuntimeState(disk.base_state)));
      disk.fmt_compat = static_cast<std::uint32_t>(GetUnsigned(v, "fmt_compat", 0));
      disk.storage_id = static_cast<std::uint32_t>(GetUnsigned(v, "storage_id", disk.number));
      disk.boot_disk = GetFlag(v, "boot_disk", false);
      disk.removable = GetFlag(v, "removable", false);
      disk.unlocked = GetFlag(v, "unlocked", false);
      disk.autounlock = GetFlag(v, "autounlock", false);
      disk.memory_alignment = static_cast<std::uint8_t>(GetUnsigned(v, "memory_alignment", 0));
      disk.creator_version = GetUnsigned(v, "creator_version", 0);
      disk.creator_text = GetText(v, "creator_text");
      disk.enc_offset = GetUnsigned(v, "enc_offset", 0);
      disk.enc_length = GetUnsigned(v, "enc_length", 0);
      disk.enc_size = GetUnsigned(v, "enc_size", 0);
      disk.last_status = static_cast<std::uint32_t>(GetUnsigned(v, "last_status", 0));
      if (const Tree* version = Child(v, "update_creator_version"))
        disk.update_creator_version = ParseUnsigned(version->data());
      if (const Tree* text = Child(v, "update_creator_text")) disk.update_creator_text = text->data();
      if (const Tree* failures = Child(v, "failures"))
        for (const auto& [name, error] : *failures)
          disk.failures[name] = static_cast<Win32Error>(ParseUnsigned(error.data()).value_or(ERROR_GEN_FAILURE));
      config.disks.push_back(disk);
    }
  }
  return config;
}

void EncodePassport(const ManagedDisk& disk, std::uint8_t* out) {
  // The buffer is zeroed first, so every byte not written below, including the tail of a short
  // creator text, stays 0.
  std::memset(out, 0, kPassportSize);
  Put32(out + 0, kPassportSize);
  Put64(out + 8, disk.runtime_id);
  Put32(out + 16, disk.storage_id);
  Put32(out + 24, disk.base_state);
  Put32(out + 28, disk.runtime_state);
  Put32(out + 32, disk.fmt_compat);
  Put64(out + 36, disk.creator_version);
  // At most 255 bytes are copied, and no terminator is written: a 10-byte text fills offsets 44 to
  // 53, and the zeroing leaves the rest up to offset 299 empty.
  std::memcpy(out + 44, disk.creator_text.data(), std::min<std::size_t>(disk.creator_text.size(), 255));
  std::memcpy(out + 300, disk.disk_id.data(), 16);
  Put8(out + 316, disk.unlocked ? 1 : 0);
  Put8(out + 317, disk.autounlock ? 1 : 0);
  Put8(out + 318, disk.removable ? 1 : 0);
  Put8(out + 319, disk.boot_disk ? 1 : 0);
  Put64(out + 321, disk.enc_offset);
  Put64(out + 329, disk.enc_length);
  Put64(out + 344, disk.enc_size);
  Put32(out + 356, disk.last_status);
}

// Returns the first problem found, prefixed with `where`, or an empty string when every field is
// acceptable.
std::string ValidateDiskStateFields(const Tree& disk, const std::string& where) {
  if (const Tree* version = Child(disk, "update_creator_version"); version != nullptr && !ParseUnsigned(version->data()))
    return where + ".update_creator_version: expected a number";
  if (GetText(disk, "update_creator_text").size() > 255) return where + ".update_creator_text: longer than 255 bytes";
  if (const Tree* failures = Child(disk, "failures")) {
    for (const auto& [name, error] : *failures) {
      // Each failure name must be one of `kRequestNames`.
      if (std::find_if(kRequestNames.begin(), kRequestNames.end(), [&](const char* known) { return name == known; }) ==
          kRequestNames.end())
        return where + ".failures." + name + ": not a request the driver answers";
      auto value = ParseUnsigned(error.data());
      // Zero would read as `ERROR_SUCCESS`, and anything above 32 bits would not survive the cast
      // to `Win32Error` in `ReadConfig`.
      if (!value || *value == 0 || *value > 0xFFFFFFFFu)
        return where + ".failures." + name + ": expected a non-zero error number";
    }
  }
  return {};
}

}  // namespace platform::sim::driver
