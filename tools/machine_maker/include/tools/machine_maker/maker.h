#pragma once
// A machine folder for one of two profiles:
//   uefi-gpt  GPT boot disk: EFI system partition (FAT32, 100 MiB, 512-byte clusters),
//             Microsoft reserved partition (16 MiB), C: (FAT32) over the rest;
//   bios-mbr  MBR boot disk: one active partition, C: (FAT32).
// The boot disk is the sparse image disks/disk0.img; machine.json holds the system
// defaults of the profile and the "disks" section (and, when asked, the "encryption_driver"
// section).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tools::machine_maker {

enum class Profile { kUefiGpt, kBiosMbr };

struct MakerOptions {
  Profile profile = Profile::kUefiGpt;
  std::filesystem::path out;
  std::uint64_t disk_size = 8ull << 30;  // bytes; whole MiB
  // Installs the encryption driver's control device reporting this version.
  std::optional<std::uint32_t> encryption_driver_version{};
};

// Parses "8G", "256M", "300000K" or plain bytes; 0 on a bad value.
std::uint64_t ParseSize(const std::string& text);

// Builds the folder (which must not exist or be empty). Returns an empty string or the
// reason.
std::string MakeMachine(const MakerOptions& options);

}  // namespace tools::machine_maker
