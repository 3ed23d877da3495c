#pragma once
// What an administrator's disk tools say about a machine's boot disk image: the partition
// layout (sfdisk), the bytes outside the FAT volumes, the volumes' trees with a digest per
// file (mtools), and the verdicts of sgdisk -v, sfdisk and fsck.fat -n. A snapshot taken
// before the pre-check is what every run that cleans up must give back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/machine_maker/run_tool.h"

namespace compat_probe::e2e {

struct SectorRange {
  std::uint64_t first = 0;  // 512-byte sectors
  std::uint64_t count = 0;
};

// The boot disk as the maker lays it out: the FAT volumes (the EFI system partition first
// on UEFI, then C:) and the disk's size.
struct DiskLayout {
  bool gpt = false;
  std::uint64_t sectors = 0;
  std::vector<SectorRange> volumes;
  SectorRange esp() const { return gpt ? volumes.front() : SectorRange{}; }
  SectorRange system() const { return volumes.back(); }
};

// Empty on success, else the tool's complaint.
std::string ReadLayout(const std::filesystem::path& image, DiskLayout& layout);

// sfdisk --dump, with the image's own path left out so that two machines' dumps compare.
std::string PartitionDump(const std::filesystem::path& image);

std::string ReadImageBytes(const std::filesystem::path& image, std::uint64_t offset, std::size_t length);
std::string Sha1Hex(const std::string& bytes);

// Every folder ("<dir>") and file (its SHA-1) of the FAT volume at `first` sector, by path,
// copied out with mcopy into `scratch` (which is emptied first).
std::map<std::string, std::string> VolumeTree(const std::filesystem::path& image, std::uint64_t first,
                                              const std::filesystem::path& scratch);
// One file of the volume, by mcopy; empty when it is not there.
std::string VolumeFile(const std::filesystem::path& image, std::uint64_t first, const std::string& path,
                       const std::filesystem::path& scratch);

// fsck.fat -n over a sparse copy of the volume.
tools::machine_maker::ToolResult CheckVolume(const std::filesystem::path& image, const SectorRange& volume,
                                             const std::filesystem::path& scratch);
// sgdisk -v for GPT, sfdisk --verify for MBR; the tool's output, "" when it found nothing wrong.
std::string PartitionTableProblems(const std::filesystem::path& image, bool gpt);

struct DiskSnapshot {
  std::string sector0;
  std::string gptPrimary;  // LBA 1-33
  std::string gptBackup;   // the last 33 sectors
  std::string partitionDump;  // sfdisk --dump
  std::string bootmgfw;       // the ESP's boot managers (UEFI)
  std::string bootx64;
  std::string outsideVolumes;  // digest of every sector outside the FAT volumes
  std::vector<std::map<std::string, std::string>> trees;  // per volume
};

DiskSnapshot TakeSnapshot(const std::filesystem::path& image, const DiskLayout& layout,
                          const std::filesystem::path& scratch);

// What fsck.fat may find on a volume after a power cut besides nothing: FAT keeps no journal,
// so a cut between a cluster's allocation and the directory entry that names it leaves the
// cluster allocated to no file (and the free-cluster hint stale, or the second FAT behind the
// first). Space is lost until a disk check reclaims it; no file is wrong.
enum class FsckVerdict { kClean, kLostClustersOnly };

// Records a failure for each part of the image that differs from `before`, and for each tool
// that finds the partition table or a volume damaged. `newFolders` may have appeared, empty.
void ExpectAsBefore(const DiskSnapshot& before, const std::filesystem::path& image, const DiskLayout& layout,
                    const std::filesystem::path& scratch, const std::set<std::string>& newFolders = {},
                    FsckVerdict accepted = FsckVerdict::kClean);
// sgdisk/sfdisk and fsck.fat -n of every volume find nothing (or only what `accepted` allows).
void ExpectToolsClean(const std::filesystem::path& image, const DiskLayout& layout,
                      const std::filesystem::path& scratch, FsckVerdict accepted = FsckVerdict::kClean);

}  // namespace compat_probe::e2e
